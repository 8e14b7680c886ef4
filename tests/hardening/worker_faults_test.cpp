// Broken worker libraries at the worker path: not a library at all, a
// library without the worker's functions, and a worker that answers every
// result code from -1 to 200. The host gets its defined results and keeps
// running; the library never calls what it could not bind.
#include <gtest/gtest.h>

#include <string>

#include "bridge_host.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

class WorkerFaultTest : public BridgeTest {};

struct BrokenWorker {
  const char* name;
  std::string content;  // written at the worker path
};

// Each broken file fails the start with 1, leaves the exit code 0, and every
// action and query after it is rejected without a call. The loader's failure
// is in the log.
TEST_F(WorkerFaultTest, FileThatIsNoWorkerFailsTheStartAndNothingIsCalled) {
  const std::string library = testing_support::readBytes(testFolder() + u"" VESKIN_BRIDGE_FILE);
  ASSERT_FALSE(library.empty());
  const BrokenWorker cases[] = {
      {"text", "this is not a library\n"},
      {"empty", ""},
      {"cut short", library.substr(0, 512)},
      // A real library, but not the worker: the bridge itself exports none
      // of the draxel functions.
      {"other library", library},
  };
  for (const BrokenWorker& c : cases) {
    SCOPED_TRACE(c.name);
    workerFile(WORKER_FILE, c.content);
    EXPECT_EQ(1, start());
    EXPECT_EQ(1, action(u"install", u"<DriverInfo/>"));
    EXPECT_EQ(1, action(u"uninstall", u"product"));
    void* answer = nullptr;
    EXPECT_EQ(1, query(u"isProductUpdateEnabled", nullptr, &answer));
    EXPECT_EQ(nullptr, answer);
    EXPECT_EQ(0, endAndReadExitCode());
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(logText().find("[WARN]"), std::string::npos) << "the failed loads are not in the log";
}

// Every result from -1 to 200, in one workflow: each action answers the
// result with 101 folded into 1; the exit code follows the last non-zero
// one, and a 0 leaves it as it was.
TEST_F(WorkerFaultTest, EveryResultCodeIsFoldedAndStored) {
  placeWorker();
  ASSERT_EQ(0, start());
  int lastNonZero = 0;
  for (int code = -1; code <= 200; ++code) {
    script("install result " + std::to_string(code) + "\ncontrol result " + std::to_string(code) + "\n");
    const int folded = code == 101 ? 1 : code;
    ASSERT_EQ(folded, action(u"install", u"<DriverInfo/>")) << code;
    ASSERT_EQ(folded, action(u"cancel", nullptr)) << code;
    if (folded != 0) lastNonZero = folded;
  }
  script("install result 0\n");
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(lastNonZero, endAndReadExitCode());
  EXPECT_EQ(200, lastNonZero);
}

// A session that fails with each code of the range: the start answers the
// folded code and the workflow ends with it as the exit code.
TEST_F(WorkerFaultTest, FailedSessionCodesReachTheHostFolded) {
  placeWorker();
  for (int code : {-1, 1, 2, 100, 101, 102, 131, 199, 200}) {
    SCOPED_TRACE(code);
    script("createSession result " + std::to_string(code) + "\n");
    const int folded = code == 101 ? 1 : code;
    EXPECT_EQ(folded, start());
    EXPECT_EQ(folded, endAndReadExitCode());
  }
}

}  // namespace
}  // namespace bridgetest
