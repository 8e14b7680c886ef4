// A workflow whose Install.log path stays blocked (a folder stands there)
// says so once on the debugger channel, however many records, targets and
// tries to open it there are. POSIX only: the channel is stderr of a forked
// child here; OutputDebugString cannot be read back by a test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "bridge_host.h"
#include "in_child.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {


using BlockedLogReportTest = BridgeTest;

TEST_F(BlockedLogReportTest, ALogPathBlockedForTheWholeWorkflowIsReportedOnce) {
  placeWorker();
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(installLog()));
  std::string text;
  for (int n = 0; n < 20; ++n) text += "install log 30 record " + std::to_string(n) + "\n";
  script(text);
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"stderr");
  std::string errors;
  const int code = inChild(
      [&] {
        if (start() != 0) return 10;
        // Records over three seconds and more: each new second of them
        // tries the open again.
        const std::time_t first = std::time(nullptr);
        do {
          if (action(u"install", u"<DriverInfo/>") != 0) return 11;
          testing_support::sleepMilliseconds(20);
        } while (std::time(nullptr) < first + 3);
        return end() == 0 ? 0 : 13;
      },
      &errors);
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
  EXPECT_EQ(0, code) << errors;
  EXPECT_NE(errors.find("record 19"), std::string::npos) << "the records went nowhere: " << errors;
  size_t reports = 0;
  const std::string path = testing_support::u8(installLog());
  for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = errors.substr(at, end - at);
    if (line.find("[ERROR]") != std::string::npos && line.find(path) != std::string::npos) ++reports;
  }
  EXPECT_EQ(1u, reports) << errors;
}

}  // namespace
}  // namespace bridgetest
