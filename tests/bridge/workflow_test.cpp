// The workflow through the real exports: the context's life, starting,
// binding the worker, ending.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge_host.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;

const char* kStart = "************************* START Corvane Setup *************************";
const char* kEnd = "*************************  END Corvane Setup  *************************";
const std::string kBridgeColumns = "TS | [INFO] |  | Brennet | Veskin | ApplicationContext |  | Veskin | TID | ";

using WorkflowTest = BridgeTest;

TEST_F(WorkflowTest, EndAsTheFirstCallCreatesNothing) {
  placeWorker();
  EXPECT_EQ(0, end());
  EXPECT_FALSE(platform::exists(installLog()));
  EXPECT_TRUE(calls().empty());
}

TEST_F(WorkflowTest, FirstActionCreatesTheContextAndIsRejectedWithoutAWorker) {
  placeWorker();
  EXPECT_EQ(1, action(u"install", u"<DriverInfo/>"));
  const std::vector<std::string> r = records();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(kBridgeColumns + kStart, r[0]);
  EXPECT_EQ(kBridgeColumns + "Corvane Setup Version: 4.4.1.298", r[1]);
  EXPECT_TRUE(calls().empty());
  void* answer = nullptr;
  EXPECT_EQ(1, query(u"isProductUpdateEnabled", nullptr, &answer));
  EXPECT_EQ(nullptr, answer);
}

TEST_F(WorkflowTest, RejectedStartRecordsLeaveTheContextWithoutAWorker) {
  placeWorker();
  VeskinStartRecord noCallback{nullptr};
  EXPECT_EQ(1, bridge_.startWorkflow(nullptr));
  EXPECT_EQ(1, bridge_.startWorkflowWithMode(&noCallback, 1));
  EXPECT_EQ(1, action(u"cancel", nullptr));
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(1u, countOf(logText(), kStart));
}

TEST_F(WorkflowTest, MissingWorkerFailsTheStartAndKeepsExitCodeZero) {
  EXPECT_EQ(1, start());
  EXPECT_EQ(1, action(u"install", u"<DriverInfo/>"));
  const std::string log = logText();
  const char sep = static_cast<char>(platform::pathSeparator());
  const std::string path = std::string("Corvane") + sep + "Corvane Desktop Common" + sep + "Orlith" + sep + WORKER_FILE;
  EXPECT_NE(std::string::npos, log.find("| OstrelUtils | NativeLibrary |")) << log;
  EXPECT_NE(std::string::npos, log.find(path)) << log;
  EXPECT_EQ(0, endAndReadExitCode());
}

TEST_F(WorkflowTest, BothStartFunctionsPassTheModeAndTheLogCallback) {
  struct Case {
    const char* name;
    int32_t mode;  // -1: tolv_startWorkflow
  };
  const Case cases[] = {{"startWorkflow", -1}, {"with mode 1", 1}, {"with mode 7", 7}, {"negative mode", -3}};
  placeWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, c.mode < 0 ? start() : startWithMode(c.mode));
    EXPECT_EQ(0, end());
    const std::vector<Call> created = callsOf("createSession");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ("log", created.back()[1]);
    EXPECT_EQ(std::to_string(c.mode < 0 ? 1 : c.mode), created.back()[2]);
  }
  // Each workflow terminated its own session.
  EXPECT_EQ(4u, callsOf("terminate").size());
  for (const Call& call : callsOf("terminate")) EXPECT_EQ("session", call[1]);
}

TEST_F(WorkflowTest, FailedSessionIsTheExitCodeAndASecondStartBindsAgain) {
  placeWorker();
  script("createSession result 101\n");
  EXPECT_EQ(1, start());
  script("createSession result 0\n");
  EXPECT_EQ(0, start());
  EXPECT_EQ(2u, callsOf("createSession").size());
  EXPECT_EQ(0, action(u"cancel", nullptr));
  ASSERT_EQ(1u, callsOf("control").size());
  EXPECT_EQ("session", callsOf("control")[0][1]);
  // Success neither clears nor overwrites the failure stored before it.
  EXPECT_EQ(1, endAndReadExitCode());
  EXPECT_EQ(1u, callsOf("terminate").size());
}

TEST_F(WorkflowTest, EndWritesTheSummaryReleasesTheWorkerAndANewWorkflowStartsAfresh) {
  placeWorker();
  script("install result 5\n");
  ASSERT_EQ(0, start());
  EXPECT_TRUE(libraryLoaded(workerPath()));
  EXPECT_EQ(5, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(5, endAndReadExitCode());

  // The order of the end: exit summary, session terminated, END banner.
  std::vector<std::string> r = records();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(0u, r[r.size() - 2].find(kBridgeColumns + "Exit Code: 5\r\n")) << r[r.size() - 2];
  EXPECT_EQ(kBridgeColumns + kEnd, r.back());
  EXPECT_EQ("terminate", calls().back()[0]);

  // The library was released, and a different worker file now takes its
  // place and binds only half way.
  EXPECT_FALSE(libraryLoaded(workerPath()));
  placeWorker(SCRIPTED_WORKER_PARTIAL_FILE);
  EXPECT_EQ(1, start());
  EXPECT_EQ(0, end());
  placeWorker();
  script("");
  EXPECT_EQ(0, start());
  EXPECT_EQ(0, endAndReadExitCode());
  const std::string log = logText();
  EXPECT_EQ(3u, countOf(log, kStart));
  EXPECT_EQ(3u, countOf(log, kEnd));
}

TEST_F(WorkflowTest, SecondStartOpensAnotherSessionAndReplacesTheCallback) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("check event 2 0 0 0 0\n");
  ASSERT_EQ(0, action(u"checkForUpdate", u"product"));
  EXPECT_EQ(1u, HostEvents::take().size());
  // The host starts again without a callback of its own: refused, nothing
  // changes; then with one, a second session replaces the first.
  VeskinStartRecord noCallback{nullptr};
  EXPECT_EQ(1, bridge_.startWorkflow(&noCallback));
  ASSERT_EQ(0, action(u"checkForUpdate", u"product"));
  EXPECT_EQ(1u, HostEvents::take().size());
  EXPECT_EQ(0, startWithMode(3));
  ASSERT_EQ(2u, callsOf("createSession").size());
  EXPECT_EQ("3", callsOf("createSession")[1][2]);
  EXPECT_EQ(0, end());
  // Only the newest session is terminated.
  EXPECT_EQ(1u, callsOf("terminate").size());
}

// A worker that lacks one of its eleven functions fails the start and is
// never called: not the functions bound before the missing one, which have
// no session to work on, nor those after it. Every action and query answers
// 1 and the exit code stays as it was; the library stays loaded until the
// end. Each function is scripted to answer 7, which a call would make the
// exit code.
TEST_F(WorkflowTest, WorkerMissingAFunctionIsNeverCalled) {
  struct Worker {
    const char* name;
    const char* file;
  };
  const Worker workers[] = {
      {"missing draxelLaunchProduct (half way)", SCRIPTED_WORKER_PARTIAL_FILE},
      {"missing draxelTerminateSession (the last)", SCRIPTED_WORKER_NO_TERMINATE_FILE},
  };
  struct Request {
    const char16_t* name;
    const char16_t* payload;
    bool query;
  };
  const Request requests[] = {
      {u"install", u"<DriverInfo/>", false},   {u"update", u"<DriverInfo/>", false},
      {u"uninstall", u"product", false},       {u"retry", nullptr, false},
      {u"retryv2", u"text", false},            {u"cancel", nullptr, false},
      {u"launchApp", u"product", false},       {u"checkForUpdate", u"product", false},
      {u"getAvailableUpdates", u"q", true},    {u"isProductUpdateEnabled", nullptr, true},
  };
  for (const Worker& w : workers) {
    SCOPED_TRACE(w.name);
    placeWorker(w.file);
    script(
        "createSession result 7\ninstall result 7\nuninstall result 7\ncontrol result 7\nlaunch result 7\n"
        "check result 7\nupdateInfo result 7\nupdateInfo answer x\nupdatesEnabled result 7\n"
        "updatesEnabled flag 1\n");
    EXPECT_EQ(1, start());
    EXPECT_TRUE(libraryLoaded(workerPath()));
    // A second start finds the library held and the same function missing.
    EXPECT_EQ(1, startWithMode(2));
    for (const Request& r : requests) {
      SCOPED_TRACE(testing_support::u8(r.name));
      if (r.query) {
        void* answer = nullptr;
        EXPECT_EQ(1, query(r.name, r.payload, &answer));
        EXPECT_EQ(nullptr, answer);
      } else {
        EXPECT_EQ(1, action(r.name, r.payload));
      }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(0, endAndReadExitCode());
    EXPECT_FALSE(libraryLoaded(workerPath()));
    EXPECT_TRUE(calls().empty());
  }
}

TEST_F(WorkflowTest, LogCallbackHandedToTheWorkerIsSilentAfterTheEnd) {
  placeWorker();
  script("createSession log 40 from the worker\n");
  ASSERT_EQ(0, start());
  const std::vector<Call> created = callsOf("createSession");
  ASSERT_EQ(1u, created.size());
  EXPECT_EQ(0, end());
  const std::string log = readBytes(installLog());
  EXPECT_NE(std::string::npos, logText().find("| [WARN] |  | Brennet | Draxel | ScriptedWorker |  | Draxel | "));
  EXPECT_NE(std::string::npos, logText().find("WARN: from the worker"));

  const auto callback = reinterpret_cast<VeskinLogCallback>(std::strtoull(created[0][3].c_str(), nullptr, 16));
  ASSERT_NE(nullptr, callback);
  EXPECT_EQ(1, callback(40, v(u"Draxel"), v(u"Late"), v(u""), v(u""), v(u"%s"), v(u"after the end")));
  EXPECT_EQ(log, readBytes(installLog()));
}

}  // namespace
}  // namespace bridgetest
