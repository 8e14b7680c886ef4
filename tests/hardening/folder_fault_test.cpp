// The log folder cannot be written. Tests may run as root, where permission
// bits stop nothing, so a plain file stands where the folder "Installers"
// should be: no user, root included, can create the log there, on either
// platform.
#include <gtest/gtest.h>

#include <string>

#include "bridge_host.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

class LogFolderFaultTest : public BridgeTest {};

// The library runs without its log: the host gets every result and event,
// the worker its calls, and Summary.htm, which lives elsewhere, is written
// with the exit code. The failure shows where it is defined to: no log file
// (the targets are not registered), the folder still a file.
TEST_F(LogFolderFaultTest, WorkflowRunsWithoutALogFile) {
  const char16_t sep = platform::pathSeparator();
  const std::u16string corvane = root_.commonFiles() + sep + u"Corvane";
  platform::createDirectoryTree(corvane);
  const std::u16string blocker = corvane + sep + u"Installers";
  ASSERT_TRUE(testing_support::writeBytes(blocker, "a file, not a folder"));

  placeWorker();
  script("install event 8 7 0.5 0 0\ninstall result 7\n");
  ASSERT_EQ(0, start());
  EXPECT_EQ(7, action(u"install", u"<DriverInfo/>"));
  const auto events = HostEvents::take();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(4, events[0].kind);
  EXPECT_EQ(7, events[0].result);
  EXPECT_EQ(0, end());

  EXPECT_EQ(1u, callsOf("install").size());
  EXPECT_EQ(1u, callsOf("terminate").size());
  EXPECT_EQ("a file, not a folder", testing_support::readBytes(blocker));
  EXPECT_FALSE(platform::exists(installLog()));
  const std::string summary = testing_support::readBytes(summaryFile());
  EXPECT_EQ(0u, summary.find("<PRE>Exit Code: 7\r\n")) << summary;
}

}  // namespace
}  // namespace bridgetest
