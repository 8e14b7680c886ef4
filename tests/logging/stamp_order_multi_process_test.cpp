// Several processes writing one log at once, each on the real clock: a
// record's line is laid out before the named lock is taken, but its time is
// read under the lock, so the stamps in the file never go down from one
// record to the next, whichever process wrote them, and each line is one
// whole record.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/logging_test_support.h"
#include "support/child_process.h"

namespace {

using logging_tests::LogFolderTest;
using testing_support::ChildProcess;
using testing_support::siblingProgram;

constexpr uint32_t kChildTimeoutMs = 240000;

// "MM/DD/YY HH:MM:SS:mmm" as a key that orders like the moment (within a
// century); false when the field is no stamp.
bool stampKey(const std::u16string& field, std::array<int, 7>& key) {
  const std::string text = testing_support::u8(field);
  int month, day, year, hour, minute, second, ms;
  char end = 0;
  if (text.size() != 21 ||
      std::sscanf(text.c_str(), "%2d/%2d/%2d %2d:%2d:%2d:%3d%c", &month, &day, &year, &hour, &minute, &second, &ms,
                  &end) != 7) {
    return false;
  }
  key = {year, month, day, hour, minute, second, ms};
  return true;
}

class StampOrderTest : public LogFolderTest {};

TEST_F(StampOrderTest, StampsNeverGoDownBetweenTheRecordsOfProcessesWritingAtOnce) {
  constexpr int kChildren = 4;
  constexpr int kRecords = 3000;
  std::vector<ChildProcess> children(kChildren);
  for (int id = 0; id < kChildren; ++id) {
    ASSERT_TRUE(children[id].start(siblingProgram(u"logging_child"),
                                   {u"append", logs, testing_support::u16(std::to_string(id)),
                                    testing_support::u16(std::to_string(kRecords))}));
  }
  for (auto& child : children) EXPECT_EQ(child.wait(kChildTimeoutMs), 0);

  const auto log = logging_tests::readLog(logPath());
  ASSERT_TRUE(log.exists);
  EXPECT_TRUE(log.tail.empty()) << "torn last line";
  std::array<int, 7> last{};
  bool haveLast = false;
  int records = 0;
  int downs = 0;
  std::string firstDown;
  for (size_t k = 0; k < log.lines.size(); ++k) {
    const auto fields = logging_tests::recordFields(log.lines[k]);
    ASSERT_EQ(fields.size(), 10u) << "not a record: " << testing_support::u8(log.lines[k]);
    std::array<int, 7> key{};
    ASSERT_TRUE(stampKey(fields[0], key)) << "no stamp: " << testing_support::u8(log.lines[k]);
    if (haveLast && key < last) {
      if (downs++ == 0) {
        firstDown = testing_support::u8(log.lines[k - 1]) + "\n" + testing_support::u8(log.lines[k]);
      }
    }
    last = key;
    haveLast = true;
    int id = -1, n = -1;
    if (std::sscanf(testing_support::u8(fields[9]).c_str(), "child %d record %d", &id, &n) == 2) ++records;
  }
  EXPECT_EQ(records, kChildren * kRecords);
  EXPECT_EQ(downs, 0) << "first time the stamp went down:\n" << firstDown;
}

}  // namespace
