// The host's questions through tolv_GetInformation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_host.h"

namespace bridgetest {
namespace {

using QueryTest = BridgeTest;

// Only the address matters: cases compare the slot with it to see whether the query left the slot
// alone. It is not heap memory, so it must never reach std::free.
int marker;  // a value the host put in its slot before asking

// One query asked after a failed install. A null answer normally means that the slot still holds
// slotBefore; a script with "answer-null" is the exception, as there the worker itself sets the
// slot to null.
struct QueryCase {
  const char* name;
  const char16_t* query;
  const char16_t* payload;
  std::string script;
  void* slotBefore;
  int32_t result;
  const char16_t* answer;  // the text in the slot afterwards; null: the slot as before
  int exitCode;            // after an install that failed with 6
  bool called;
};

TEST_F(QueryTest, EachQueryAndItsResult) {
  const QueryCase cases[] = {
      {"updates listed", u"getAvailableUpdates", u"all", "updateInfo answer <updates n=\"1\"/>", nullptr, 0,
       u"<updates n=\"1\"/>", 6, true},
      {"no update resets the exit code", u"getAvailableUpdates", u"all", "", nullptr, 0, nullptr, 0, true},
      {"worker clears the slot", u"getAvailableUpdates", u"all", "updateInfo answer-null", &marker, 0, nullptr, 0,
       true},
      {"slot left set by the host", u"getAvailableUpdates", u"all", "", &marker, 0, nullptr, 6, true},
      {"failure", u"getAvailableUpdates", u"all", "updateInfo result 8", nullptr, 8, nullptr, 8, true},
      {"101", u"getAvailableUpdates", u"all", "updateInfo result 101", nullptr, 1, nullptr, 1, true},
      {"without query text", u"getAvailableUpdates", nullptr, "", &marker, 1, nullptr, 6, false},
      {"enabled", u"isProductUpdateEnabled", nullptr, "updatesEnabled flag 1", &marker, 0, u"true", 6, true},
      {"any non-zero flag", u"isProductUpdateEnabled", nullptr, "updatesEnabled flag 255", nullptr, 0, u"true", 6,
       true},
      {"disabled", u"isProductUpdateEnabled", nullptr, "updatesEnabled flag 0", &marker, 0, u"false", 6, true},
      {"enabled fails", u"isProductUpdateEnabled", nullptr, "updatesEnabled flag 1\nupdatesEnabled result 101",
       &marker, 1, nullptr, 1, true},
      {"lower-case name", u"getavailableupdates", u"all", "", &marker, 0, nullptr, 6, false},
      {"unknown name", u"whatever", nullptr, "", &marker, 0, nullptr, 6, false},
      {"empty name", u"", nullptr, "", &marker, 0, nullptr, 6, false},
      {"null name", nullptr, nullptr, "", &marker, 1, nullptr, 6, false},
  };
  placeWorker();
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start());
    // The failed install leaves exit code 6 behind, so the code read at the end shows what the
    // query did to it: 6 was kept, 0 was reset, 8 came from the query's own failure.
    script("install result 6\n");
    ASSERT_EQ(6, action(u"install", u"<DriverInfo/>"));
    script(c.script);
    // The install has already been recorded as a call, so the check compares against this count
    // instead of zero.
    const size_t callsBefore = calls().size();
    void* slot = c.slotBefore;
    EXPECT_EQ(c.result, query(c.query, c.payload, &slot));
    EXPECT_EQ(c.called, calls().size() > callsBefore);
    if (c.answer == nullptr) {
      EXPECT_EQ(c.script.find("answer-null") != std::string::npos ? nullptr : c.slotBefore, slot);
    } else {
      // These two checks must stop the test before the release below: neither null nor the address
      // of marker is an answer text.
      ASSERT_NE(nullptr, slot);
      ASSERT_NE(c.slotBefore, slot);
      EXPECT_EQ(std::u16string(c.answer), u(static_cast<const VeskinChar*>(slot)));
      std::free(slot);  // the host's to release
    }
    // Ending the workflow here also lets the next case call start() again.
    EXPECT_EQ(c.exitCode, endAndReadExitCode());
  }
}

TEST_F(QueryTest, EnabledAnswerIsANewTextEachTime) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("updatesEnabled flag 1\n");
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(0, query(u"isProductUpdateEnabled", nullptr, &first));
  // Both texts stay allocated until the comparison is done. Freeing the first one earlier would
  // let the allocator hand out the same address again and make the pointer check meaningless.
  ASSERT_EQ(0, query(u"isProductUpdateEnabled", nullptr, &second));
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(u"true", std::u16string(u(static_cast<const VeskinChar*>(first))));
  EXPECT_EQ(u"true", std::u16string(u(static_cast<const VeskinChar*>(second))));
  std::free(first);
  std::free(second);
  // The worker got a flag that starts out false, each time.
  ASSERT_EQ(2u, callsOf("updatesEnabled").size());
  // Index 1 is the second call. Had the first answer been carried over, this would read "true".
  EXPECT_EQ("false", callsOf("updatesEnabled")[1][1]);
}

TEST_F(QueryTest, NullRecordOrSlotIsRejected) {
  placeWorker();
  ASSERT_EQ(0, start());
  void* slot = nullptr;
  EXPECT_EQ(1, bridge_.getInformation(nullptr, &slot));
  VeskinRequestRecord record{};
  record.name = v(u"isProductUpdateEnabled");
  EXPECT_EQ(1, bridge_.getInformation(&record, nullptr));
  // Both calls are turned down before the worker is asked.
  EXPECT_TRUE(callsOf("updatesEnabled").empty());
}

}  // namespace
}  // namespace bridgetest
