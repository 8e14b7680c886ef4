// POSIX stand-ins of the Windows services: the debugger channel, and a log
// path that is a symbolic link.
#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using testing_support::readBytes;

namespace {

using PosixLoggingTest = LogFolderTest;

// Without a debugger or VESKIN_DEBUG_OUTPUT the channel is off, and the
// console target does no work at all: not even a record is built.
TEST_F(PosixLoggingTest, ConsoleTargetWithTheChannelOffDoesNothing) {
  if (platform::debugOutputEnabled()) GTEST_SKIP() << "a debugger or VESKIN_DEBUG_OUTPUT is active";
  LogTargetConsole console;
  ASSERT_TRUE(console.setLogFolder(logs.c_str()));
  ASSERT_TRUE(console.open());
  const int64_t before = console.lastRecordTime;
  console.write(30, u"", u"", u"", u"", u"", u"", u"x", nullptr, clock.millis() + 3600000, true);
  EXPECT_EQ(console.lastRecordTime, before);
  // Not even the log is made, nor the lock object beside it.
  EXPECT_EQ(platform::listFolder(logs, u""), std::vector<std::u16string>{});
}

// The channel is chosen once per process, so a child gets it by its
// environment: records then arrive one per line, ended by LF alone.
TEST_F(PosixLoggingTest, ConsoleTargetWritesRecordsEndedByLineFeedOnly) {
  const std::u16string channel = root.file(u"debug-output.txt");
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", channel);
  testing_support::ChildProcess child;
  const bool started = child.start(testing_support::siblingProgram(u"logging_child"), {u"console", u"3", u"50"});
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
  ASSERT_TRUE(started);
  ASSERT_EQ(child.wait(60000), 0);
  const std::string text = readBytes(channel);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  size_t lines = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = text.substr(start, end - start);
    EXPECT_NE(line.find(" | [INFO] | "), std::string::npos) << line;
    EXPECT_NE(line.find("child 3 record " + std::to_string(lines)), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 50u);
  EXPECT_EQ(text.back(), '\n');
}

// With the channel on, the console target writes to the channel alone: it
// makes no log file (not even the default one in the temporary folder) and
// no lock object, for nothing it writes goes to a file.
TEST_F(PosixLoggingTest, ConsoleTargetWithTheChannelOnMakesNoLogAndNoLock) {
  const std::u16string channel = root.file(u"debug-output.txt");
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", channel);
  testing_support::ChildProcess child;
  const bool started = child.start(testing_support::siblingProgram(u"logging_child"), {u"console", u"1", u"3"});
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
  ASSERT_TRUE(started);
  ASSERT_EQ(child.wait(60000), 0);
  EXPECT_NE(readBytes(channel).find("child 1 record 2"), std::string::npos);
  EXPECT_EQ(platform::listFolder(temp, u""), std::vector<std::u16string>{});
}

TEST_F(PosixLoggingTest, SymbolicLinkAtTheLogPathIsRefused) {
  const std::u16string victim = root.file(u"victim.txt");
  ASSERT_TRUE(testing_support::writeBytes(victim, "keep me"));
  ASSERT_EQ(::symlink(testing_support::u8(victim).c_str(), testing_support::u8(logPath()).c_str()), 0);
  ostrel::LogTargetDefault target;
  target.setLogFolder(logs.c_str());
  target.open();
  target.write(30, u"", u"", u"", u"", u"", u"", u"through the link?", nullptr, 0, true);
  EXPECT_EQ(readBytes(victim), "keep me");
}

}  // namespace
