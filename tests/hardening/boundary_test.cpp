// Hostile input at the exported boundary: null and partly filled records,
// names that are almost action names, unpaired surrogates in every text
// slot, a 10 MB payload and a request nested 100,000 levels deep. Each gets
// its defined result and the host keeps running.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bridge_host.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::u16;

class BoundaryTest : public BridgeTest {
 protected:
  void SetUp() override {
    placeWorker();
    script("");
    ASSERT_EQ(0, start());
  }
};

TEST_F(BoundaryTest, NullAndPartlyFilledRecordsAreRejectedWithoutACall) {
  EXPECT_EQ(1, bridge_.userAction(nullptr));
  void* answer = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(1, bridge_.getInformation(nullptr, &answer));
  EXPECT_EQ(reinterpret_cast<void*>(0x1), answer);
  VeskinRequestRecord empty{};
  EXPECT_EQ(1, bridge_.userAction(&empty));
  EXPECT_EQ(1, bridge_.getInformation(&empty, nullptr));
  // Only the name: the actions that read their payload without a test
  // reject the call rather than hand the worker a null text.
  for (const char16_t* name : {u"install", u"update", u"uninstall", u"launchApp", u"checkForUpdate"}) {
    SCOPED_TRACE(testing_support::u8(name));
    VeskinRequestRecord onlyName{};
    onlyName.name = v(name);
    EXPECT_EQ(1, bridge_.userAction(&onlyName));
  }
  // A start record without a callback.
  VeskinStartRecord noCallback{nullptr};
  EXPECT_EQ(1, bridge_.startWorkflow(&noCallback));
  EXPECT_EQ(1, bridge_.startWorkflow(nullptr));
  EXPECT_EQ(1, bridge_.startWorkflowWithMode(nullptr, 7));
  EXPECT_TRUE(callsOf("install").empty());
  EXPECT_TRUE(callsOf("uninstall").empty());
  EXPECT_TRUE(callsOf("launch").empty());
  EXPECT_TRUE(callsOf("check").empty());
  // The workflow is still alive and answers.
  EXPECT_EQ(0, action(u"cancel", nullptr));
  EXPECT_EQ(0, endAndReadExitCode());
}

TEST_F(BoundaryTest, NamesThatDifferInCaseOrLengthAreNoActions) {
  const char16_t* names[] = {u"Install", u"INSTALL", u"install ", u" install", u"instal", u"installx", u"updat",
                             u"retryV2", u"retryv", u"retryv22", u"Cancel", u"cancel\u0301", u"launchapp",
                             u"checkforupdate", u"", u"\xD800install"};
  for (const char16_t* name : names) {
    SCOPED_TRACE(testing_support::u8(name));
    EXPECT_EQ(1, action(name, u"<DriverInfo/>"));
    void* answer = nullptr;
    // An unknown query answers 0 and leaves the slot alone.
    EXPECT_EQ(0, query(name, u"q", &answer));
    EXPECT_EQ(nullptr, answer);
  }
  // Near misses of the two query names: unknown queries, answered 0.
  for (const char16_t* name : {u"IsProductUpdateEnabled", u"isProductUpdateEnabled ", u"isProductUpdateEnable",
                               u"getavailableupdates", u"getAvailableUpdatesX", u"getAvailableUpdate"}) {
    SCOPED_TRACE(testing_support::u8(name));
    void* answer = nullptr;
    EXPECT_EQ(0, query(name, u"q", &answer));
    EXPECT_EQ(nullptr, answer);
  }
  // Only the session was created: no worker call for any of the names.
  ASSERT_EQ(1u, calls().size());
  EXPECT_EQ(0, endAndReadExitCode());
}

// Lone high and low surrogates, reversed pairs, and U+FFFF in the payload,
// the install folder and the language: the document still goes to the
// worker, the log takes the texts, and nothing fails.
TEST_F(BoundaryTest, UnpairedSurrogatesInEveryTextSlot) {
  const std::u16string odd = u"a\xD800" u"b\xDC00" u"c\xDC00\xD800\xFFFF";
  const std::u16string payload = u"<DriverInfo><RequestInfo><Note>" + odd + u"</Note></RequestInfo></DriverInfo>";
  script("install log 40 " + std::string("\xEF\xBF\xBD") + "\n");
  EXPECT_EQ(0, action(u"install", payload.c_str(), odd.c_str(), odd.c_str()));
  EXPECT_EQ(0, action(u"uninstall", odd.c_str()));
  EXPECT_EQ(0, action(u"launchApp", odd.c_str()));
  EXPECT_EQ(0, action(u"retryv2", odd.c_str()));
  void* answer = nullptr;
  EXPECT_EQ(0, query(u"getAvailableUpdates", odd.c_str(), &answer));
  ASSERT_EQ(1u, callsOf("install").size());
  // A payload holding them is no XML: it goes on as the host sent it, and
  // the slots, which would have had to go into it, are not needed.
  EXPECT_EQ(testing_support::u8(payload), callsOf("install")[0][2]);
  ASSERT_EQ(1u, callsOf("uninstall").size());
  EXPECT_EQ(0, endAndReadExitCode());
}

TEST_F(BoundaryTest, TenMegabytePayloads) {
  const size_t kSize = 10u << 20;
  // An XML request with one 10 MB text: built and handed on whole.
  std::u16string big = u"<DriverInfo><RequestInfo><Blob>";
  big.append(kSize, u'x');
  big += u"</Blob></RequestInfo></DriverInfo>";
  EXPECT_EQ(0, action(u"install", big.c_str(), u"C:\\target"));
  // A product text of 10 MB that is no XML at all.
  const std::u16string text(kSize, u'p');
  EXPECT_EQ(0, action(u"uninstall", text.c_str()));
  // Completed, or, where the DOM refuses a text node this long (libxml2
  // under Wine's msxml3 stops at 10,000,000 bytes), passed on as it came.
  const auto installs = callsOf("install");
  ASSERT_EQ(1u, installs.size());
  const std::string& document = installs[0][2];
  const bool completed = document.size() > kSize && document.find("<InstallDir>") != std::string::npos;
  EXPECT_TRUE(completed || document == testing_support::u8(big)) << document.size();
  const auto uninstalls = callsOf("uninstall");
  ASSERT_EQ(1u, uninstalls.size());
  EXPECT_EQ(kSize, uninstalls[0][2].size());
  EXPECT_EQ(0, endAndReadExitCode());
}

// 100,000 nested elements: the request builder must not run out of stack
// on either DOM. Whether the document is taken (and completed) or refused
// (and passed on as it came), the worker gets it and the host goes on.
TEST_F(BoundaryTest, RequestNestedOneHundredThousandLevels) {
  constexpr int kDepth = 100000;
  std::u16string deep = u"<DriverInfo>";
  for (int i = 0; i < kDepth; ++i) deep += u"<a>";
  for (int i = 0; i < kDepth; ++i) deep += u"</a>";
  deep += u"</DriverInfo>";
  EXPECT_EQ(0, action(u"install", deep.c_str(), u"dir", u"en"));
  const auto installs = callsOf("install");
  ASSERT_EQ(1u, installs.size());
  const std::string& document = installs[0][2];
  const bool completed = document.find("<deleteUserPreferences>false</deleteUserPreferences>") != std::string::npos;
  const bool passedOn = document == testing_support::u8(deep);
  EXPECT_TRUE(completed || passedOn) << document.substr(0, 200);
  // The same depth without a matching end: not XML, passed on unchanged.
  std::u16string unclosed = u"<DriverInfo>";
  for (int i = 0; i < kDepth; ++i) unclosed += u"<a>";
  EXPECT_EQ(0, action(u"update", unclosed.c_str()));
  ASSERT_EQ(2u, callsOf("install").size());
  EXPECT_EQ(testing_support::u8(unclosed), callsOf("install")[1][2]);
  EXPECT_EQ(0, endAndReadExitCode());
}

// The worker's log lines are formats with arguments, handed to the log
// callback that the worker got with its session. A "%n" in one consumes its
// argument and writes nothing through it; the record is still written.
TEST_F(BoundaryTest, CountConversionInAWorkerFormatWritesNothing) {
  const auto sessions = callsOf("createSession");
  ASSERT_EQ(1u, sessions.size());
  ASSERT_EQ(4u, sessions[0].size());
  const VeskinLogCallback log =
      reinterpret_cast<VeskinLogCallback>(static_cast<uintptr_t>(std::stoull(sessions[0][3], nullptr, 16)));
  ASSERT_NE(nullptr, log);
  int canary = 0x5A5A5A5A;
  short shortCanary = 0x5A5A;
  EXPECT_EQ(0, log(30, v(u"Draxel"), v(u"ScriptedWorker"), v(u""), v(u""), v(u"before %n after %hn %d"),
                   &canary, &shortCanary, 42));
  EXPECT_EQ(0x5A5A5A5A, canary);
  EXPECT_EQ(0x5A5A, shortCanary);
  EXPECT_EQ(0, end());
  EXPECT_NE(logText().find("before  after  42"), std::string::npos);
}

}  // namespace
}  // namespace bridgetest
