#include "logging/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "logging/log_targets.h"
#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

using LogFileTest = LogFolderTest;

// A failure of the log file is kept until it is cleared, as a stream keeps
// its error: records answer true whatever happened, and the owner can ask.
// A folder at the log's path holds no regular file: access denied.
TEST_F(LogFileTest, TheLastFailureOfTheLogIsKeptUntilCleared) {
  ASSERT_EQ(platform::createDirectoryTree(logPath()), platform::kErrorSuccess);
  ostrel::LogTargetDefault target;
  target.setLogFolder(logs.c_str());
  ASSERT_TRUE(target.open());
  EXPECT_EQ(target.lastError(), platform::kErrorAccessDenied);
  ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(logPath())));
  logging_tests::writeAt(target, clock.millis() + 2000, 30, u"record %d", 1);
  // The log made afresh: its header, then the record.
  ASSERT_FALSE(readLog(logPath()).lines.empty());
  EXPECT_EQ(recordFields(readLog(logPath()).lines.back()).back(), u"record 1");
  EXPECT_EQ(target.lastError(), platform::kErrorAccessDenied);
  target.clearError();
  logging_tests::writeAt(target, clock.millis() + 3000, 30, u"record %d", 2);
  EXPECT_EQ(target.lastError(), 0u);
  EXPECT_EQ(recordFields(readLog(logPath()).lines.back()).back(), u"record 2");
}

TEST_F(LogFileTest, MissingFileIsCreatedWithItsMarkAndLinesEndWithCrLf) {
  auto target = makeTarget();
  EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE"));
  ASSERT_TRUE(target->open());
  target->write(30, u"", u"", u"", u"", u"", u"", u"one", nullptr, 0, true);
  target->write(30, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);
  const std::string bytes = readBytes(logPath());
  // In UTF-16LE the line end takes four bytes, 0D 00 0A 00. The explicit length 4 is needed
  // because the literal holds zero bytes, at which a plain conversion to std::string would stop.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
  const auto log = readLog(logPath());
  EXPECT_TRUE(log.startsWithMark);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.tail.empty());
}

TEST_F(LogFileTest, ExistingUtf16LogIsAppendedToWithoutASecondMark) {
  {
    // The inner scope destroys the first target before the second one looks at the file, so the
    // second meets a finished log, as a later run would.
    auto first = makeTarget();
    ASSERT_TRUE(first->open());
    first->write(30, u"", u"", u"", u"", u"", u"", u"one", nullptr, 0, true);
  }
  auto second = makeTarget();
  ASSERT_TRUE(second->open());
  second->write(30, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);
  const auto log = readLog(logPath());
  // readLog() counts the mark anywhere in the text, so one written again before the second record
  // would raise this to 2.
  EXPECT_EQ(log.marks, 1u);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(recordFields(log.lines[1]).back(), u"two");
}

TEST_F(LogFileTest, FileOfAnotherEncodingIsMovedToADatedBackup) {
  ASSERT_TRUE(writeBytes(logPath(), "\xEF\xBB\xBFutf-8 text\r\n"));
  auto target = makeTarget();
  const std::u16string backup = logs + platform::pathSeparator() + u"Install 2026-12-18 09-05-07.log";
  EXPECT_EQ(target->lastBackupPath(), backup);
  EXPECT_EQ(readBytes(backup), "\xEF\xBB\xBFutf-8 text\r\n");
  EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE"));
}

// A target whose handle was lost (a reopen that failed for a moment) does
// not stay silent: the failed append reopens the log and the line is
// written there.
TEST_F(LogFileTest, AFailedAppendReopensTheLogAndWritesTheLine) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  target->write(30, u"", u"", u"", u"", u"", u"", u"one", nullptr, 0, true);
  // Closes the handle behind the target's back instead of through target->close(), so the next
  // write() runs into the dead handle.
  target->fileHandle.close();
  target->write(30, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);
  EXPECT_TRUE(target->fileHandle.valid());
  const auto lines = readLog(logPath()).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(recordFields(lines[1]).back(), u"two");
}

// A log that is gone when an append fails (deleted while the handle was
// lost) is made afresh: a new segment, whose header comes before the line
// that found it gone, as at the start of any segment.
TEST_F(LogFileTest, ALogMadeAfreshByAFailedAppendBeginsWithItsHeader) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  target->write(30, u"", u"", u"", u"", u"", u"", u"one", nullptr, 0, true);
  target->fileHandle.close();
  // The handle must be gone before the file is: with a live handle the next append might still
  // succeed, and the path under test would not be taken.
  ASSERT_TRUE(platform::removeFile(logPath()));
  target->write(30, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);
  target->write(30, u"", u"", u"", u"", u"", u"", u"three", nullptr, 0, true);
  const auto lines = readLog(logPath()).lines;
  // Two rules and two records make at least four lines, and the header's entries add to that.
  // Counting from the end keeps the checks independent of the number of entries: with five there
  // are nine lines, and the closing rule is at index 9 - 3 = 6.
  ASSERT_GE(lines.size(), 4u);
  const std::u16string rule(78, u'*');
  EXPECT_EQ(recordFields(lines.front()).back(), rule);
  EXPECT_EQ(recordFields(lines[lines.size() - 3]).back(), rule);
  EXPECT_EQ(recordFields(lines[lines.size() - 2]).back(), u"two");
  EXPECT_EQ(recordFields(lines.back()).back(), u"three");
}

TEST_F(LogFileTest, HeaderBlockIsWrittenAsInfoRecordsInLabelOrder) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  target->writeHeader(30, u"c1", u"c2", u"c3", u"c4", nullptr, true);
  const auto lines = readLog(logPath()).lines;
  const std::u16string rule(78, u'*');
  ASSERT_GE(lines.size(), 3u);
  std::vector<std::u16string> messages;
  for (const auto& line : lines) {
    const auto fields = recordFields(line);
    EXPECT_EQ(fields[1], u"[INFO]");
    EXPECT_EQ(fields[2], u"c1");
    EXPECT_EQ(fields[5], u"c4");
    messages.push_back(fields.back());
  }
  EXPECT_EQ(messages.front(), rule);
  EXPECT_EQ(messages.back(), rule);
  // The labels stand in sorted order, which is the order the records must follow between the two
  // rules.
  const char16_t* labels[] = {u"Bit: ", u"OS Build Version: ", u"OS Locale: ", u"OS Name: ", u"OS Version: "};
  size_t next = 1;
  for (const char16_t* label : labels) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(label)));
    // Stops short of the last message, which is the closing rule, so a missing entry fails here
    // and does not index past the end.
    ASSERT_LT(next, messages.size() - 1);
    EXPECT_EQ(messages[next].rfind(label, 0), 0u) << testing::PrintToString(messages[next]);
    ++next;
  }
  EXPECT_EQ(messages[1], u"Bit: " + target->header.entries[u"Bit: "]);
}

TEST_F(LogFileTest, GivenHeaderIsWrittenOrMergedIntoTheOwn) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  ostrel::LogHeader given;
  given.entries[u"Extra: "] = u"1";
  target->writeHeader(30, u"", u"", u"", u"", &given, true);
  // Without merge the given header is written as it stands and the target's own entries stay
  // untouched.
  EXPECT_EQ(target->header.entries.count(u"Extra: "), 0u);
  given.merge = true;
  given.firstLine = u"----";
  target->writeHeader(30, u"", u"", u"", u"", &given, true);
  EXPECT_EQ(target->header.entries[u"Extra: "], u"1");
  EXPECT_EQ(target->header.firstLine, u"----");
  const auto lines = readLog(logPath()).lines;
  ASSERT_FALSE(lines.empty());
  // The first call wrote a single line, the lone entry, so index 1 is already the start of the
  // merged header with its replaced first line.
  EXPECT_EQ(recordFields(lines[0]).back(), u"Extra: 1");
  EXPECT_EQ(recordFields(lines[1]).back(), u"----");
}

TEST_F(LogFileTest, TwoTargetsOfOneFileShareOneLock) {
  // A name of its own: holding the session's lock for two seconds would
  // stall the other suites running at the same time.
  auto first = makeTarget();
  auto second = makeTarget();
  first->fileName = second->fileName = u"Shared-lock-test.log";
  ASSERT_TRUE(first->open());
  ASSERT_TRUE(second->open());
  ASSERT_TRUE(first->namedLock()->waitFor());
  bool whileHeld = true;
  std::thread([&] { whileHeld = second->namedLock()->waitFor(); }).join();
  first->namedLock()->release();
  bool afterwards = false;
  std::thread([&] {
    afterwards = second->namedLock()->waitFor();
    if (afterwards) second->namedLock()->release();
  }).join();
  EXPECT_FALSE(whileHeld);
  EXPECT_TRUE(afterwards);
}

}  // namespace
