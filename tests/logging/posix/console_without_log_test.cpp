// The debugger channel works when the log file cannot be opened. POSIX
// only: the channel is chosen once per process from VESKIN_DEBUG_OUTPUT, so
// the records come from a child; Windows' OutputDebugString cannot be read
// back by a test.
#include <gtest/gtest.h>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using testing_support::readBytes;

namespace {

using ConsoleWithoutLogTest = LogFolderTest;

TEST_F(ConsoleWithoutLogTest, RecordsReachTheChannelWhenTheLogCannotBeOpened) {
  // The console child logs into the temporary folder: a file stands where
  // that folder should be, so no log file can be made there.
  const std::u16string blocker = root.file(u"blocker");
  ASSERT_TRUE(testing_support::writeBytes(blocker, "not a folder"));
  const std::u16string channel = root.file(u"debug-output.txt");
  testing_support::ChildProcess child;
  bool started = false;
  {
    testing_support::ScopedTempFolder blocked(blocker + u"/tmp");
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", channel);
    started = child.start(testing_support::siblingProgram(u"logging_child"), {u"console", u"4", u"3"});
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
  }
  ASSERT_TRUE(started);
  ASSERT_EQ(child.wait(60000), 0);
  const std::string text = readBytes(channel);
  for (int n = 0; n < 3; ++n) {
    EXPECT_NE(text.find("child 4 record " + std::to_string(n) + "\n"), std::string::npos) << text;
  }
}

}  // namespace
