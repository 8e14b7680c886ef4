// A writer whose file stops being the live log (renamed, deleted or
// replaced while it holds it open) reopens before its next record, so that
// no record goes into a file nobody reads. POSIX only: on Windows the
// sharing mode of every open handle forbids renaming or deleting the log.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::siblingProgram;
using testing_support::u16;
using testing_support::writeBytes;

namespace {

constexpr uint32_t kChildTimeoutMs = 240000;

// (record number -> times seen) of "child <id> record <n>" in one file.
std::map<int, int> childRecords(const std::u16string& path) {
  std::map<int, int> seen;
  for (const auto& line : readLog(path).lines) {
    int id = -1, n = -1;
    if (std::sscanf(testing_support::u8(recordFields(line).back()).c_str(), "child %d record %d", &id, &n) == 2) {
      ++seen[n];
    }
  }
  return seen;
}

class ReopenTest : public LogFolderTest {
 protected:
  std::u16string inLogs(const std::u16string& name) const { return logs + platform::pathSeparator() + name; }
};

// Another process renames, deletes or replaces the log while a writer runs;
// it does so under the lock, as a session start or a careful logrotate would.
// Every record after that is in the live log, whole, once.
TEST_F(ReopenTest, AWriterFollowsTheLiveLogWhenItIsMovedFromOutside) {
  const std::string utf8Log = "\xEF\xBB\xBF" "a log of another encoding\r\n";
  const struct {
    const char* name;
    bool keepOld;          // the old file stays under another name
    bool replace;          // a new file takes the log's name
    std::string content;   // of that new file
  } cases[] = {
      {"renamed away", true, false, ""},
      {"deleted", false, false, ""},
      {"replaced by a new log", true, true, "\xFF\xFE"},
      {"replaced by a file without a byte-order mark", true, true, utf8Log},
  };
  constexpr int kRecords = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    ChildProcess child;
    ASSERT_TRUE(child.start(siblingProgram(u"logging_child"),
                            {u"paced", logs, u"7", u16(std::to_string(kRecords)), u"2"}));
    // The move happens once the writer is well under way.
    while (childRecords(logPath()).size() < 50) testing_support::sleepMilliseconds(5);
    NamedLock lock;
    ASSERT_TRUE(lock.createOrOpen(logs, u"Install.log"));
    ASSERT_TRUE(lock.waitFor());
    const size_t before = childRecords(logPath()).size();
    const std::u16string old = inLogs(u"old.log");
    if (c.keepOld) {
      ASSERT_TRUE(platform::renameFile(logPath(), old));
    } else {
      ASSERT_TRUE(platform::removeFile(logPath()));
    }
    if (c.replace) {
      ASSERT_TRUE(writeBytes(logPath(), c.content));
    }
    lock.release();
    ASSERT_EQ(child.wait(kChildTimeoutMs), 0);

    if (c.keepOld) {
      EXPECT_EQ(childRecords(old).size(), before) << "records went into the moved file";
    }
    const auto live = childRecords(logPath());
    EXPECT_EQ(live.size(), kRecords - before);
    for (int n = static_cast<int>(before); n < kRecords; ++n) EXPECT_EQ(live.count(n), 1u) << n;
    const auto content = readLog(logPath());
    EXPECT_TRUE(content.startsWithMark);
    EXPECT_EQ(content.marks, 1u);
    EXPECT_TRUE(content.tail.empty());
    if (c.content == utf8Log) {
      // The file of another encoding went to a dated backup of its own.
      bool kept = false;
      for (const auto& name : platform::listFolder(logs, u"Install ")) kept |= readBytes(inLogs(name)) == utf8Log;
      EXPECT_TRUE(kept);
    }
  }
}

// A log renamed, deleted or replaced from outside without the lock's
// generation count (by hand, by a clean-up tool), while records come a
// fraction of a second apart: the writer finds it out within a second or
// two of record time, not at its next size check a quarter of an hour on.
TEST_F(ReopenTest, ALogMovedFromOutsideIsFollowedWithinSeconds) {
  const struct {
    const char* name;
    bool keepOld;
    bool replace;
  } cases[] = {{"renamed away", true, false}, {"deleted", false, false}, {"replaced by a new log", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    const uint64_t t = clock.millis();
    logging_tests::writeAt(*target, t, 30, u"child %d record %d", 1, 0);
    const std::u16string old = inLogs(u"old.log");
    if (c.keepOld) {
      ASSERT_TRUE(platform::renameFile(logPath(), old));
    } else {
      ASSERT_TRUE(platform::removeFile(logPath()));
    }
    if (c.replace) {
      ASSERT_TRUE(writeBytes(logPath(), "\xFF\xFE"));
    }
    // Ten records a second for five seconds.
    constexpr int kRecords = 50;
    for (int n = 1; n <= kRecords; ++n) {
      logging_tests::writeAt(*target, t + 100u * static_cast<uint64_t>(n), 30, u"child %d record %d", 1, n);
    }
    const auto live = childRecords(logPath());
    ASSERT_FALSE(live.empty()) << "no record reached the live log";
    const int first = live.begin()->first;
    EXPECT_LE(first, 21) << "the live log was found only after " << first << " records";
    for (int n = first; n <= kRecords; ++n) EXPECT_EQ(live.count(n), 1u) << n;
    const auto content = readLog(logPath());
    EXPECT_TRUE(content.startsWithMark);
    EXPECT_EQ(content.marks, 1u);
    target->close();
  }
}

// A folder that cannot be looked into for a while (its search permission
// taken away, as a tool that locks a folder down would) hides the log but
// does not move it: the writer keeps the file it has open, every record
// goes into it, and nobody is told the log moved. Run by a user the
// permission applies to: when the suite runs as root, the writer is a child
// that gives root up first.
TEST_F(ReopenTest, ALogInAFolderThatCannotBeLookedIntoIsNoMove) {
  const std::u16string folder = root.file(u"locked");
  ASSERT_EQ(platform::createDirectoryTree(folder), platform::kErrorSuccess);
  const uid_t nobody = 65534;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(testing_support::u8(folder).c_str(), nobody, nobody), 0);
  }
  const std::u16string log = folder + u"/Install.log";
  constexpr int kRecords = 50;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(2);
    ostrel::LogTargetDefault target;
    if (!target.setLogFolder(folder.c_str()) || !target.open()) ::_exit(3);
    const uint32_t generation = target.namedLock()->generation();
    const uint64_t t = clock.millis();
    logging_tests::writeAt(target, t, 30, u"child %d record %d", 1, 0);
    const std::string path = testing_support::u8(folder);
    if (::chmod(path.c_str(), 0) != 0) ::_exit(4);
    // Ten records a second for five seconds, then two a quarter of an hour
    // on, the second of which runs the size check.
    for (int n = 1; n <= kRecords; ++n) {
      const uint64_t at = n < kRecords - 1 ? t + 100u * static_cast<uint64_t>(n)
                                           : t + 1000u * (ostrel::kRotationCheckSeconds + n - kRecords + 2);
      logging_tests::writeAt(target, at, 30, u"child %d record %d", 1, n);
    }
    const bool told = target.namedLock()->generation() != generation;
    if (::chmod(path.c_str(), 0755) != 0) ::_exit(5);
    ::_exit(told ? 6 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(testing_support::u8(folder).c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2-5: the child could not run; 6: the others were told the log moved";
  const auto records = childRecords(log);
  EXPECT_EQ(records.size(), static_cast<size_t>(kRecords) + 1);
  for (int n = 0; n <= kRecords; ++n) EXPECT_EQ(records.count(n), 1u) << n;
}

// Within one process the generation count carries the news: a writer that
// renames or cuts the log advances it, and a writer that finds it advanced
// reopens before its record, with no size check due.
TEST_F(ReopenTest, AnAdvancedGenerationReopensBeforeTheNextRecord) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  const uint64_t t = clock.millis();
  logging_tests::writeAt(*target, t, 30, u"child %d record %d", 1, 0);
  const std::u16string moved = inLogs(u"moved.log");
  ASSERT_TRUE(target->namedLock()->waitFor());
  ASSERT_TRUE(platform::renameFile(logPath(), moved));
  target->namedLock()->advanceGeneration();
  target->namedLock()->release();
  logging_tests::writeAt(*target, t + 1000, 30, u"child %d record %d", 1, 1);
  EXPECT_EQ(childRecords(moved), (std::map<int, int>{{0, 1}}));
  EXPECT_EQ(childRecords(logPath()), (std::map<int, int>{{1, 1}}));
  // A fresh file: its mark, the header, then the record.
  const auto log = readLog(logPath());
  EXPECT_TRUE(log.startsWithMark);
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(recordFields(log.lines.front()).back(), std::u16string(78, u'*'));
}

// Renaming a log without its mark away advances the count, so that every
// writer that holds the renamed file leaves it; so does the first writer
// that finds the log deleted or replaced from outside, for the others that
// hold the same old file.
TEST_F(ReopenTest, RenamingOrFindingTheLogMovedAdvancesTheGeneration) {
  const struct {
    const char* name;
    bool deleted;
  } cases[] = {{"a log without its mark renamed away", false}, {"a log deleted from outside", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    const uint32_t before = target->namedLock()->generation();
    if (c.deleted) {
      ASSERT_TRUE(platform::removeFile(logPath()));
      EXPECT_TRUE(target->checkRotation());
      EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE"));
    } else {
      ASSERT_TRUE(writeBytes(logPath(), "no mark"));
      ASSERT_TRUE(target->reopenLog());
      EXPECT_EQ(readBytes(inLogs(u"Install 2026-12-18 09-05-07.log")), "no mark");
    }
    EXPECT_NE(target->namedLock()->generation(), before);
  }
}

}  // namespace
