// A process running as root in a log folder that others may write (mode
// 1777, as a careless set-up leaves it) never writes a log that another
// user may change: owned by another user, or writable by its group or by
// others. It sets that file aside under a backup's name, says so in the
// log it begins, which is its own (owned by root, 0644 or tighter). POSIX
// only, and as root: the ownership of a file is given away with chown to
// an unused uid, which needs no user of that number.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "logging/log_rotation.h"
#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using logging_tests::writeAt;
using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

namespace {

constexpr uid_t kNobody = 65534;

using ForeignLogTest = LogFolderTest;

std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST_F(ForeignLogTest, RootSetsAsideALogAnotherUserMayChangeAndBeginsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool setAside;
  } cases[] = {
      {"another user's, 0666", kNobody, 0666, true},
      {"another user's, 0644", kNobody, 0644, true},
      {"another user's, empty", kNobody, 0600, true},
      {"root's, writable by others", 0, 0646, true},
      {"root's, writable by its group", 0, 0664, true},
      {"root's own, 0644", 0, 0644, false},
  };
  const std::u16string lockFile = logs + u"/.Install.log.lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(logs + u"/" + name);
    const std::string theirs =
        std::string(c.name).find("empty") != std::string::npos ? "" : "\xFF\xFE" + utf16le(u"their line\r\n");
    ASSERT_TRUE(writeBytes(logPath(), theirs));
    ASSERT_EQ(0, ::chown(u8(logPath()).c_str(), c.owner, c.owner));
    ASSERT_EQ(0, ::chmod(u8(logPath()).c_str(), c.mode));
    // Their lock file beside it, which root neither maps nor writes.
    const std::string lockBytes(64, 'L');
    ASSERT_TRUE(writeBytes(lockFile, lockBytes));
    ASSERT_EQ(0, ::chown(u8(lockFile).c_str(), kNobody, kNobody));

    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    writeAt(*target, clock.millis(), 30, u"root's record");
    target->close();

    struct stat st {};
    ASSERT_EQ(0, ::lstat(u8(logPath()).c_str(), &st));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(readBytes(lockFile), lockBytes);
    auto names = platform::listFolder(logs, u"Install ");
    const auto log = readLog(logPath());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(recordFields(log.lines.back()).back(), u"root's record");
    if (!c.setAside) {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(log.lines.front(), u"their line");
      EXPECT_EQ(log.lines.size(), 2u);
      continue;
    }
    // Theirs, whole and still theirs, under a backup's name.
    ASSERT_EQ(names.size(), 1u);
    const std::u16string backup = logs + u"/" + names[0];
    EXPECT_EQ(readBytes(backup), theirs);
    struct stat aside {};
    ASSERT_EQ(0, ::lstat(u8(backup).c_str(), &aside));
    EXPECT_EQ(aside.st_uid, c.owner);
    // Root's own log: said once, at its beginning, then its records.
    ASSERT_EQ(log.lines.size(), 2u);
    const auto said = recordFields(log.lines.front());
    EXPECT_EQ(said[1], u"[ERROR]");
    EXPECT_NE(said.back().find(u"set aside as " + backup), std::u16string::npos) << u8(said.back());
  }
}

// The journal of a rotation left half done tells root which backup to
// complete and that the log is to be cut. One that another user may have
// written (theirs, or root's but writable by others), or one naming a
// backup another user may change, is no word of root's: followed, root
// would move its records into a file of theirs and cut its own log. Such a
// journal is dropped; the log and that backup stay as they are. Root's own
// journal and backup are still finished (the last case).
TEST_F(ForeignLogTest, RootFinishesNoRotationThatAJournalOthersMayChangeNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const std::string segment = "\xFF\xFE" + utf16le(u"root's old record\r\n");
  const std::string gained = utf16le(u"root's later record\r\n");
  const std::u16string backup = logs + u"/Install 2026-12-18 09-00-00.log";
  const std::u16string journalPath = ostrel::rotationJournalPath(logPath());
  const struct {
    const char* name;
    uid_t journalOwner;
    mode_t journalMode;
    uid_t backupOwner;
    mode_t backupMode;
    bool finished;
  } cases[] = {
      {"their journal, their backup", kNobody, 0644, kNobody, 0644, false},
      {"their journal, root's backup", kNobody, 0644, 0, 0644, false},
      {"root's journal writable by others", 0, 0666, 0, 0644, false},
      {"root's journal, their backup", 0, 0644, kNobody, 0644, false},
      {"root's journal, a backup others may write", 0, 0644, 0, 0666, false},
      {"root's own journal and backup", 0, 0644, 0, 0644, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(logs + u"/" + name);
    ASSERT_TRUE(writeBytes(logPath(), segment + gained));
    ASSERT_TRUE(writeBytes(backup, segment));
    ASSERT_EQ(0, ::chown(u8(backup).c_str(), c.backupOwner, c.backupOwner));
    ASSERT_EQ(0, ::chmod(u8(backup).c_str(), c.backupMode));
    ostrel::RotationJournal journal;
    ASSERT_TRUE(platform::pathIdentity(logPath(), journal.log));
    ASSERT_TRUE(platform::pathIdentity(backup, journal.copy));
    journal.length = segment.size();
    {
      platform::File file = platform::File::open(backup, platform::Access::Read, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      ASSERT_TRUE(ostrel::rotationFingerprint(file, journal.length, journal.fingerprint));
    }
    journal.backup = backup;
    ASSERT_TRUE(writeBytes(journalPath, ostrel::encodeRotationJournal(journal)));
    ASSERT_EQ(0, ::chown(u8(journalPath).c_str(), c.journalOwner, c.journalOwner));
    ASSERT_EQ(0, ::chmod(u8(journalPath).c_str(), c.journalMode));

    auto target = makeTarget();
    target->finishRotation();
    EXPECT_FALSE(platform::exists(journalPath) && !readBytes(journalPath).empty());
    if (c.finished) {
      EXPECT_EQ(readBytes(backup), segment + gained);
      EXPECT_EQ(readBytes(logPath()), "");
    } else {
      EXPECT_EQ(readBytes(backup), segment);
      EXPECT_EQ(readBytes(logPath()), segment + gained);
    }
  }
}

// The clean-up after root's rotation keeps the last few of the log's own
// files. Files another user planted under backup names that sort last
// must not take those places: counted, they would have root delete its
// own backups (which that user may not delete). Such files are neither
// counted nor deleted by root's clean-up.
TEST_F(ForeignLogTest, RootsCleanUpKeepsItsBackupsWhateverOthersPlantBesideThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const std::u16string mine = logs + u"/Install 2026-12-18 02-00-00.log";
  const std::u16string older = logs + u"/Install 2026-12-18 01-00-00.log";
  ASSERT_TRUE(writeBytes(older, "\xFF\xFE"));
  ASSERT_TRUE(writeBytes(mine, "\xFF\xFE"));
  std::vector<std::u16string> theirs;
  for (const char16_t* name : {u"/Install 2026-12-18 23-59-57.log", u"/Install 2026-12-18 23-59-58.log",
                               u"/Install 2026-12-18 23-59-59.log"}) {
    theirs.push_back(logs + name);
    ASSERT_TRUE(writeBytes(theirs.back(), "theirs"));
    ASSERT_EQ(0, ::chown(u8(theirs.back()).c_str(), kNobody, kNobody));
  }
  ASSERT_TRUE(testing_support::makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());  // the size check rotates, then cleans up
  const std::u16string made = logs + u"/Install 2026-12-18 09-05-07.log";
  ASSERT_EQ(readBytes(made).size(), 10485760u) << "no rotation";
  // Root's three: the live log, the backup just made and the last before it.
  EXPECT_TRUE(platform::exists(mine));
  EXPECT_FALSE(platform::exists(older));
  for (const auto& path : theirs) EXPECT_EQ(readBytes(path), "theirs") << u8(path);
}

// A rotation's copy in use tells the other writers of the log that its
// maker is copying the log now, and they leave the rotation to it. Root's
// log has no writer but root: a file at a copy's name that another user
// holds in use (flock, for as long as they like) must not put root's
// rotation off for good, the log growing without bound.
TEST_F(ForeignLogTest, RootRotatesWhateverCopyAnotherUserHoldsInUse) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const std::u16string copy = ostrel::rotationCopyPath(logPath());
  ASSERT_TRUE(writeBytes(copy, "theirs"));
  ASSERT_EQ(0, ::chown(u8(copy).c_str(), kNobody, kNobody));
  const int held = ::open(u8(copy).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  ASSERT_TRUE(testing_support::makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());  // the size check
  EXPECT_EQ(readBytes(logs + u"/Install 2026-12-18 09-05-07.log").size(), 10485760u) << "no rotation";
  EXPECT_LT(readBytes(logPath()).size(), 10485760u);
  ::close(held);
}

}  // namespace
