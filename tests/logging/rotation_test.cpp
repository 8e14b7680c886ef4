#include "logging/log_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::makeSizedFile;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

const std::string kMark("\xFF\xFE");

TEST(BackupNameTest, PathWithoutExtensionBlankDateTimeExtension) {
  const std::u16string sep(1, platform::pathSeparator());
  EXPECT_EQ(ostrel::backupNameAt(sep + u"logs" + sep + u"Install.log", u"2026-12-18 23-59-10"),
            sep + u"logs" + sep + u"Install 2026-12-18 23-59-10.log");
  EXPECT_EQ(ostrel::backupNameAt(sep + u"logs" + sep + u"plain", u"2026-1-2 03-04-05"),
            sep + u"logs" + sep + u"plain 2026-1-2 03-04-05");
}

// A second backup in the same second takes a sequence number that sorts
// after the first backup of that second and before the next second.
TEST(BackupNameTest, SequenceNumbersOfTheSameSecond) {
  const std::u16string sep(1, platform::pathSeparator());
  const std::u16string log = sep + u"logs" + sep + u"Install.log";
  const struct {
    unsigned sequence;
    const char16_t* name;
  } cases[] = {{1, u"Install 2026-12-18 09-05-07.log"},
               {2, u"Install 2026-12-18 09-05-07_02.log"},
               {10, u"Install 2026-12-18 09-05-07_10.log"},
               {99, u"Install 2026-12-18 09-05-07_99.log"}};
  std::vector<std::u16string> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    names.push_back(ostrel::backupNameAt(log, u"2026-12-18 09-05-07", c.sequence));
    EXPECT_EQ(names.back(), sep + u"logs" + sep + c.name);
  }
  names.push_back(ostrel::backupNameAt(log, u"2026-12-18 09-05-08"));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// The trigger of a rotation policy: the size check once checkSeconds of
// record time have passed since the last (not when the clock went back),
// and a rotation at the limit, which is the threshold's unless one is set.
TEST(RotationPolicyTest, TriggerTable) {
  const ostrel::RotationPolicy standard;
  ostrel::RotationPolicy small;
  small.sizeLimit = 4096;
  small.checkSeconds = 60;
  const struct {
    const ostrel::RotationPolicy* policy;
    int64_t lastCheck, now;
    bool checkDue;
  } checks[] = {{&standard, 1000, 1000, false}, {&standard, 1000, 1899, false}, {&standard, 1000, 1900, true},
                {&standard, 1000, 100, false},  {&small, 1000, 1059, false},    {&small, 1000, 1060, true}};
  for (const auto& c : checks) {
    SCOPED_TRACE(testing::Message() << c.lastCheck << " " << c.now);
    EXPECT_EQ(ostrel::sizeCheckDue(*c.policy, c.lastCheck, c.now), c.checkDue);
  }
  const struct {
    const ostrel::RotationPolicy* policy;
    ostrel::LogLevel threshold;
    uint64_t size;
    bool due;
  } sizes[] = {{&standard, 30, 10485759, false}, {&standard, 30, 10485760, true}, {&standard, 10, 20971520, false},
               {&standard, 20, 20971520, true},  {&small, 30, 4095, false},       {&small, 10, 4096, true}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.size);
    EXPECT_EQ(ostrel::rotationDue(*c.policy, c.threshold, c.size), c.due);
  }
}

// Which names are a log's own files, for two logs that share a base name.
TEST(RotationPolicyTest, OwnFilesOfALogTable) {
  const struct {
    const char16_t* name;
    bool ofLog, ofJson;
  } cases[] = {{u"Install.log", true, false},
               {u"Install.jsonl", false, true},
               {u"Install 2026-12-18 09-05-07.log", true, false},
               {u"Install 2026-12-18 09-05-07_02.jsonl", false, true},
               {u"Install_old.txt", true, true},
               {u"Installer.exe", false, false},
               {u"Install", false, false},
               {u"Install.log.rotating", false, false},
               {u"Install .log", true, false},
               // Another extension behind the log's, another letter case
               // (the same file on Windows, yet not taken for the log's),
               // a second dot before the extension, the bare underscore.
               {u"Install 2026.log.bak", false, false},
               {u"install 2026-01-01 00-00-00.LOG", false, false},
               {u"INSTALL.LOG", false, false},
               {u"Install 2026-12-18.x.log", true, false},
               {u"Install 2026-12-18 09-05-07.log.jsonl", false, true},
               {u"Install_", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing_support::u8(c.name));
    EXPECT_EQ(ostrel::isOwnLogFile(c.name, u"Install", u".log"), c.ofLog);
    EXPECT_EQ(ostrel::isOwnLogFile(c.name, u"Install", u".jsonl"), c.ofJson);
  }
}

TEST(CleanUpPlanTest, KeepsTheThreeLastSortingOfTodayAndYesterday) {
  const std::vector<std::u16string> names = {u"Install.log",
                                             u"Install 2026-12-9 23-00-00.log",
                                             u"Install 2026-12-10 08-00-00.log",
                                             u"Install 2026-12-10 07-00-00.log",
                                             u"Install 2026-12-8 12-00-00.log",
                                             u"Install_old.txt",
                                             u"Installer.exe"};
  const auto plan = ostrel::planCleanUp(u"F", names, u"Install", u".log", u"2026-12-10", u"2026-12-9");
  const std::u16string s(1, platform::pathSeparator());
  // Undated names go at once, the live log never does; another program's
  // file that begins with the name is none of the log's.
  EXPECT_EQ(plan.deleteNow, (std::vector<std::u16string>{u"F" + s + u"Install 2026-12-8 12-00-00.log",
                                                         u"F" + s + u"Install_old.txt"}));
  // Text order: the 9th sorts after the 10th, so the 9th's backup stays.
  EXPECT_EQ(plan.deleteOld, (std::vector<std::u16string>{u"F" + s + u"Install 2026-12-10 07-00-00.log"}));
}

// Which names of the folder belong to the log: the log itself and its
// backups (the name, a blank, anything, the log's extension), and what was
// set aside by hand (the name and an underscore). Nothing else is counted
// or deleted, however it begins.
TEST(CleanUpPlanTest, OnlyTheLogsOwnNamesAreCountedOrDeleted) {
  const struct {
    const char16_t* name;
    bool deleted;
  } cases[] = {{u"Install 2026-12-8 12-00-00.log", true},    {u"Install_old.txt", true},
               {u"Install undated.log", true},                {u"Install 2026-12-8 12-00-00.jsonl", false},
               {u"Install 2026-12-10 09-00-00.jsonl", false}, {u"Install.jsonl", false},
               {u"Installer.exe", false},                     {u"Installer-notes.txt", false},
               {u"Install notes.txt", false},                 {u"Install.log.rotating", false},
               {u"Install-archive", false}};
  std::vector<std::u16string> names = {u"Install.log", u"Install 2026-12-10 07-00-00.log",
                                       u"Install 2026-12-10 08-00-00.log"};
  for (const auto& c : cases) names.push_back(c.name);
  const auto plan = ostrel::planCleanUp(u"F", names, u"Install", u".log", u"2026-12-10", u"2026-12-9");
  const std::u16string s(1, platform::pathSeparator());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << testing_support::u8(c.name));
    const bool now = std::find(plan.deleteNow.begin(), plan.deleteNow.end(), u"F" + s + c.name) != plan.deleteNow.end();
    const bool old = std::find(plan.deleteOld.begin(), plan.deleteOld.end(), u"F" + s + c.name) != plan.deleteOld.end();
    EXPECT_EQ(now || old, c.deleted);
  }
  // Three of the log's own stay: the live log and its two dated backups.
  EXPECT_TRUE(plan.deleteOld.empty());
}

TEST(CleanUpPlanTest, ThreeOrFewerCandidatesStay) {
  const auto plan = ostrel::planCleanUp(u"F", {u"Install.log", u"Install 2026-12-10 08-00-00.log"}, u"Install",
                                        u".log", u"2026-12-10", u"2026-12-9");
  EXPECT_TRUE(plan.deleteNow.empty());
  EXPECT_TRUE(plan.deleteOld.empty());
}

// The backup just made stays whatever the clock did since its name was
// taken: set back across midnight, it names neither today nor yesterday.
TEST(CleanUpPlanTest, TheBackupJustMadeIsKeptWhateverItsDate) {
  const std::u16string s(1, platform::pathSeparator());
  const auto plan = ostrel::planCleanUp(
      u"F",
      {u"Install.log", u"Install 2026-12-11 00-00-01.log", u"Install 2026-12-10 22-00-00.log",
       u"Install 2026-12-10 23-00-00.log"},
      u"Install", u".log", u"2026-12-10", u"2026-12-9", u"Install 2026-12-11 00-00-01.log");
  EXPECT_TRUE(plan.deleteNow.empty());
  EXPECT_EQ(plan.deleteOld, (std::vector<std::u16string>{u"F" + s + u"Install 2026-12-10 22-00-00.log"}));
}

class RotationTest : public LogFolderTest {
 protected:
  std::u16string inLogs(const std::u16string& name) const { return logs + platform::pathSeparator() + name; }
  // The backup that a rotation at the pinned clock makes.
  std::u16string backupPath() const { return inLogs(u"Install 2026-12-18 09-05-07.log"); }
  std::vector<std::u16string> files() const {
    auto names = platform::listFolder(logs, u"");
    // The log's lock object lives beside it on POSIX; it is no log.
    names.erase(std::remove(names.begin(), names.end(), u".Install.log.lock"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(CleanUpPlanTest, BackupsOfTheSameSecondAreDatedCandidates) {
  const auto plan = ostrel::planCleanUp(u"F",
                                        {u"Install.log", u"Install 2026-12-10 08-00-00_02.log",
                                         u"Install 2026-12-10 08-00-00.log", u"Install 2026-12-10 07-00-00.log"},
                                        u"Install", u".log", u"2026-12-10", u"2026-12-9");
  const std::u16string s(1, platform::pathSeparator());
  EXPECT_TRUE(plan.deleteNow.empty());
  EXPECT_EQ(plan.deleteOld, (std::vector<std::u16string>{u"F" + s + u"Install 2026-12-10 07-00-00.log"}));
}

TEST_F(RotationTest, SizeLimitDependsOnTheThreshold) {
  const struct {
    ostrel::LogLevel threshold;
    uint64_t size;
    bool rotated;
  } cases[] = {{30, 10485759, false}, {30, 10485760, true}, {10, 20971520, false}, {20, 20971520, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.size);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    ASSERT_TRUE(makeSizedFile(logPath(), c.size, kMark));
    auto target = makeTarget();
    target->threshold = c.threshold;
    ASSERT_TRUE(target->open());  // opening runs the size check
    EXPECT_EQ(platform::exists(backupPath()), c.rotated);
    uint64_t size = 0;
    platform::File log = platform::File::open(logPath(), platform::Access::Read, platform::Share::ReadWrite,
                                              platform::Disposition::OpenExisting);
    ASSERT_TRUE(log.size(size));
    if (c.rotated) {
      // The new segment: its mark and the header block, nothing else yet.
      const auto content = readLog(logPath());
      EXPECT_TRUE(content.startsWithMark);
      ASSERT_FALSE(content.lines.empty());
      EXPECT_EQ(recordFields(content.lines.front()).back(), std::u16string(78, u'*'));
      EXPECT_EQ(recordFields(content.lines.back()).back(), std::u16string(78, u'*'));
    } else {
      EXPECT_EQ(size, c.size);
    }
    EXPECT_FALSE(target->headerPending());
  }
}

TEST_F(RotationTest, BackupHoldsEveryByteAndTheNewSegmentStartsWithMarkAndHeader) {
  std::string old = kMark;
  {
    auto writer = makeTarget();
    ASSERT_TRUE(writer->open());
    writer->write(30, u"", u"", u"", u"", u"", u"", u"before", nullptr, 0, true);
    old = readBytes(logPath());
  }
  // Grow the log to the limit, keeping its first record.
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, old));
  const std::string full = readBytes(logPath());
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_EQ(readBytes(backupPath()), full);
  // Same second as the backup: the segment still begins with its mark.
  EXPECT_EQ(readBytes(logPath()).substr(0, 2), kMark);
  EXPECT_TRUE(target->lastBackupPath().empty());
  // The rotating process wrote the header before it let go of the lock.
  EXPECT_FALSE(target->headerPending());
  EXPECT_GE(readLog(logPath()).lines.size(), 3u);

  target->write(40, u"", u"", u"", u"", u"", u"", u"after", nullptr, 0, true);
  const auto log = readLog(logPath());
  EXPECT_TRUE(log.startsWithMark);
  EXPECT_EQ(log.marks, 1u);
  ASSERT_GE(log.lines.size(), 4u);
  EXPECT_EQ(recordFields(log.lines.front()).back(), std::u16string(78, u'*'));
  EXPECT_EQ(recordFields(log.lines.front())[1], u"[INFO]");
  EXPECT_EQ(recordFields(log.lines[log.lines.size() - 2]).back(), std::u16string(78, u'*'));
  EXPECT_EQ(recordFields(log.lines.back()).back(), u"after");
  EXPECT_FALSE(target->headerPending());
}

// What stands at the backup's name stays as it is, and the log rotates
// into the next free name of that second.
TEST_F(RotationTest, ATakenBackupNameIsKeptAndTheLogRotatesIntoAFreeOne) {
  const struct {
    const char* name;
    bool folder;        // a folder at the name instead of a file
    int rotations;      // rotations within the same second
    const char16_t* last;
  } cases[] = {
      {"leftover file", false, 1, u"Install 2026-12-18 09-05-07_02.log"},
      {"folder of that name", true, 1, u"Install 2026-12-18 09-05-07_02.log"},
      {"three rotations in one second", false, 3, u"Install 2026-12-18 09-05-07_04.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) {
      if (!platform::removeFile(inLogs(name))) {
        platform::removeFile(inLogs(name) + platform::pathSeparator() + u"x");
        platform::removeFile(inLogs(name));
      }
    }
    // Every backup stays, so that each can be seen afterwards.
    ASSERT_TRUE(writeBytes(inLogs(u"pym.trace"), "keeplogs"));
    if (c.folder) {
      platform::createDirectoryTree(backupPath());
      ASSERT_TRUE(writeBytes(backupPath() + platform::pathSeparator() + u"x", "inside"));
    } else {
      ASSERT_TRUE(writeBytes(backupPath(), "older backup"));
    }
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    for (int r = 0; r < c.rotations; ++r) {
      ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark + std::string("rotation ") + char('0' + r)));
      ASSERT_TRUE(target->checkRotation());
      EXPECT_LT(readBytes(logPath()).size(), 10485760u) << r;
    }
    if (c.folder) {
      EXPECT_EQ(readBytes(backupPath() + platform::pathSeparator() + u"x"), "inside");
    } else {
      EXPECT_EQ(readBytes(backupPath()), "older backup");
    }
    const std::string last = readBytes(inLogs(c.last));
    EXPECT_EQ(last.size(), 10485760u);
    EXPECT_EQ(last.substr(0, 12), kMark + "rotation " + char('0' + c.rotations - 1));
    EXPECT_EQ(files().size(), static_cast<size_t>(c.rotations + 3)) << testing::PrintToString(files());
  }
}

TEST_F(RotationTest, ChecksRunAtMostOnceIn900SecondsOfRecordTime) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  const uint64_t t = clock.millis();
  auto record = [&](int64_t seconds) {
    target->write(30, u"", u"", u"", u"", u"", u"", u"r", nullptr, t + static_cast<uint64_t>(seconds) * 1000, true);
  };
  record(100);
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  record(1000);  // the previous record was 100 s after the check at open
  EXPECT_FALSE(platform::exists(backupPath()));
  record(1001);  // previous record 1000 s after the check: check, rotate
  EXPECT_TRUE(platform::exists(backupPath()));
  EXPECT_EQ(target->lastCheckTime(), static_cast<int64_t>(t / 1000) + 1000);

  clock.advanceSeconds(5);
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  record(1500);
  record(1899);  // previous record 500 s after the last check
  EXPECT_EQ(files().size(), 2u);
  record(1900);  // previous record 899 s after it
  EXPECT_EQ(files().size(), 2u);
  record(1901);  // previous 900 s after it
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(RotationTest, CleanUpKeepsTheLiveLogAndTheTwoLastBackups) {
  for (const char16_t* name : {u"Install 2026-12-16 10-00-00.log", u"Install 2026-12-17 10-00-00.log",
                               u"Install 2026-12-18 01-00-00.log", u"Install 2026-12-18 02-00-00.log",
                               u"Install_old.txt", u"Other.txt"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-18 02-00-00.log",
                                                   u"Install 2026-12-18 09-05-07.log", u"Install.log", u"Other.txt"}));
}

// The backup a rotation has just made holds the newest records: the
// clean-up keeps it even where it sorts before the others of today and
// yesterday (the clock set back, or the 10th after the 9th, whose dates
// are not zero-padded), and keeps the live log and the last other one.
TEST_F(RotationTest, CleanUpNeverDeletesTheBackupJustMade) {
  const struct {
    const char* why;
    int day, hour;
    std::vector<std::u16string> planted;
    std::vector<std::u16string> kept;
  } cases[] = {
      {"clock set back an hour", 18, 9,
       {u"Install 2026-12-18 10-00-00.log", u"Install 2026-12-18 11-00-00.log"},
       {u"Install 2026-12-18 09-05-07.log", u"Install 2026-12-18 11-00-00.log", u"Install.log"}},
      {"the 10th after the 9th", 10, 9,
       {u"Install 2026-12-9 20-00-00.log", u"Install 2026-12-9 21-00-00.log"},
       {u"Install 2026-12-10 09-05-07.log", u"Install 2026-12-9 21-00-00.log", u"Install.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    clock.set(2026, 12, c.day, c.hour, 5, 7, 42);
    for (const auto& name : c.planted) ASSERT_TRUE(writeBytes(inLogs(name), "x"));
    ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    EXPECT_EQ(files(), c.kept);
    EXPECT_EQ(readBytes(inLogs(c.kept.front())).size(), 10485760u);
  }
}

// A clock that moves on by a millisecond at each read, from the last
// millisecond of 2026-12-18.
uint64_t g_tick = 0;
uint64_t tickingMillis() { return g_tick++; }

// Midnight passes while the clean-up looks at the date: yesterday's backups
// are still yesterday's of the day it went by, not deleted at once.
TEST_F(RotationTest, MidnightDuringTheCleanUpKeepsYesterdaysBackups) {
  for (const char16_t* name : {u"Install 2026-12-17 10-00-00.log", u"Install 2026-12-18 10-00-00.log"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  auto target = makeTarget();
  target->filePath = logPath();
  g_tick = static_cast<uint64_t>(daysFromCivil(2026, 12, 19) * 86400) * 1000 - 1;
  Clock::set(&tickingMillis, &utcCivilTime);
  target->cleanUpBackups();
  clock.set(2026, 12, 18, 9, 5, 7, 42);
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-17 10-00-00.log",
                                                   u"Install 2026-12-18 10-00-00.log", u"Install.log"}));
}

// Folders are never deleted, and a folder with a backup's name does not
// take the place of a kept backup.
TEST_F(RotationTest, CleanUpDeletesFilesOnly) {
  for (const char16_t* name : {u"Install 2026-12-18 01-00-00.log", u"Install 2026-12-18 02-00-00.log",
                               u"Install_old.txt"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  for (const char16_t* name : {u"Install-archive", u"Install 2026-12-18 03-00-00.log"}) {
    platform::createDirectoryTree(inLogs(name));
  }
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-18 02-00-00.log",
                                                   u"Install 2026-12-18 03-00-00.log",
                                                   u"Install 2026-12-18 09-05-07.log", u"Install-archive",
                                                   u"Install.log"}));
  EXPECT_TRUE(platform::isDirectory(inLogs(u"Install-archive")));
  EXPECT_TRUE(platform::isDirectory(inLogs(u"Install 2026-12-18 03-00-00.log")));
}

// The copy is written under a name of its own and takes the backup's name
// only once it is whole; one left behind by a rotation that did not finish
// is removed by the next, and is never taken for a backup.
TEST_F(RotationTest, ALeftoverCopyIsRemovedByTheNextRotation) {
  const std::u16string leftover = ostrel::rotationCopyPath(logPath());
  EXPECT_EQ(leftover.substr(0, logs.size() + 1), logs + platform::pathSeparator());
  ASSERT_TRUE(writeBytes(leftover, std::string(1000, 'p')));
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  const std::string full = readBytes(logPath());
  ASSERT_TRUE(writeBytes(inLogs(u"pym.trace"), "keeplogs"));  // no clean-up: the rotation itself removes it
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_FALSE(platform::exists(leftover));
  EXPECT_EQ(readBytes(backupPath()), full);
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-18 09-05-07.log", u"Install.log", u"pym.trace"}));
}

// Something at the copy's name that no rotation may remove (a folder) does
// not stop rotations for good: the copy goes under another name of its own,
// and what was there is left as it is.
TEST_F(RotationTest, AFolderAtTheCopysNameDoesNotStopTheRotation) {
  const std::u16string copy = ostrel::rotationCopyPath(logPath());
  platform::createDirectoryTree(copy);
  ASSERT_TRUE(platform::isDirectory(copy));
  ASSERT_TRUE(writeBytes(inLogs(u"pym.trace"), "keeplogs"));
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  const std::string full = readBytes(logPath());
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_TRUE(readBytes(backupPath()) == full) << "the backup does not hold the log";
  EXPECT_TRUE(platform::isDirectory(copy));
  const std::u16string copyName = copy.substr(logs.size() + 1);
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-18 09-05-07.log", u"Install.log", copyName,
                                                   u"pym.trace"}));
}

TEST_F(RotationTest, KeepLogsSwitchKeepsEveryFileButStillRotates) {
  ASSERT_TRUE(writeBytes(inLogs(u"pym.trace"), "keeplogs"));
  for (const char16_t* name : {u"Install 2026-12-16 10-00-00.log", u"Install_old.txt"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-16 10-00-00.log",
                                                   u"Install 2026-12-18 09-05-07.log", u"Install.log",
                                                   u"Install_old.txt", u"pym.trace"}));
}

// The clean-up deletes the files of its own log only: its backups ("Install
// <date>.log") and what was set aside by hand ("Install_old.txt"). Another
// log of the folder that shares the first letters of the name, its
// backups among them, is no business of Install.log's.
TEST_F(RotationTest, CleanUpLeavesTheFilesOfOtherLogsAlone) {
  const std::vector<std::u16string> others = {u"Install.jsonl", u"Install 2026-12-10 08-00-00.jsonl",
                                              u"Install 2026-12-18 01-00-00.jsonl", u"Installer-notes.txt",
                                              u"Install notes.txt"};
  for (const std::u16string& name : others) ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  for (const char16_t* name : {u"Install 2026-12-10 08-00-00.log", u"Install_old.txt"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  std::vector<std::u16string> expected = others;
  expected.push_back(u"Install 2026-12-18 09-05-07.log");
  expected.push_back(u"Install.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
}

// A target given a policy of its own rotates at its limit and keeps as
// many of its files as it says.
TEST_F(RotationTest, ATargetFollowsThePolicyItIsGiven) {
  for (const char16_t* name : {u"Install 2026-12-18 01-00-00.log", u"Install 2026-12-18 02-00-00.log"}) {
    ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  }
  ASSERT_TRUE(makeSizedFile(logPath(), 4096, kMark));
  auto target = makeTarget();
  ostrel::RotationPolicy policy;
  policy.sizeLimit = 4096;
  policy.keptFiles = 2;
  target->setRotationPolicy(policy);
  ASSERT_TRUE(target->open());
  EXPECT_EQ(readBytes(backupPath()).size(), 4096u);
  EXPECT_EQ(files(), (std::vector<std::u16string>{u"Install 2026-12-18 09-05-07.log", u"Install.log"}));
}

TEST_F(RotationTest, MissingLogEndsTheCheckWithoutRotation) {
  auto target = makeTarget();
  platform::removeFile(logPath());
  EXPECT_FALSE(target->checkRotation());
}

}  // namespace

// The journal of a rotation is read back only whole: any part of it, or a
// byte changed, is no journal.
TEST(RotationJournalTest, OnlyAWholeJournalDecodes) {
  ostrel::RotationJournal journal;
  journal.log = {7, 123456789012345ull};
  journal.copy = {7, 42};
  journal.length = 10485762;
  journal.fingerprint = 0x0123456789ABCDEFull;
  journal.backup = u"logs" + std::u16string(1, platform::pathSeparator()) + u"Install 2026-12-18 09-05-07_02.log";
  const std::string bytes = ostrel::encodeRotationJournal(journal);
  ostrel::RotationJournal back;
  ASSERT_TRUE(ostrel::decodeRotationJournal(bytes, back));
  EXPECT_EQ(back.log, journal.log);
  EXPECT_EQ(back.copy, journal.copy);
  EXPECT_EQ(back.length, journal.length);
  EXPECT_EQ(back.fingerprint, journal.fingerprint);
  EXPECT_EQ(back.backup, journal.backup);
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ostrel::decodeRotationJournal(bytes.substr(0, size), back)) << size;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_FALSE(ostrel::decodeRotationJournal(changed, back)) << at;
  }
  EXPECT_FALSE(ostrel::decodeRotationJournal(bytes + "x", back));
}

// A rotation whose process died, as the journal and the files it left
// show: the size check of the next writer finishes it, so that every line
// is stored exactly once, or undoes what cannot be finished.
TEST_F(RotationTest, ARotationLeftHalfDoneIsFinishedByTheNextSizeCheck) {
  auto linesOf = [](const char16_t* word, int count) {
    std::u16string text;
    for (int n = 1; n <= count; ++n) text += std::u16string(word) + u" " + testing_support::u16(std::to_string(n)) + u"\r\n";
    std::string bytes;
    for (char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  };
  const std::string segment = kMark + linesOf(u"old", 200);
  const std::string gained = linesOf(u"late", 3);
  enum class Outcome { Finished, Undone, Dropped, AsItWas };
  const struct {
    const char* name;
    std::string backup;      // what stands at the backup's name (none when empty)
    std::string log;         // the log at the path
    bool copyLeft;           // the copy still at its temporary name
    bool logReplaced;        // the journal names another file as the log
    Outcome outcome;
  } cases[] = {
      {"renamed, not caught up", segment, segment + gained, false, false, Outcome::Finished},
      {"partly caught up", segment + gained.substr(0, 20), segment + gained, false, false, Outcome::Finished},
      {"cut, journal left", segment + gained, kMark + linesOf(u"new", 1), false, false, Outcome::AsItWas},
      {"not renamed yet", "", segment + gained, true, false, Outcome::Undone},
      {"backup shorter than the copy was", segment.substr(0, 1000), segment + gained, false, false, Outcome::Dropped},
      {"log replaced from outside", segment, segment + gained, false, true, Outcome::AsItWas},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    const std::u16string copy = ostrel::rotationCopyPath(logPath());
    ASSERT_TRUE(writeBytes(copy, segment));
    ostrel::RotationJournal journal;
    ASSERT_TRUE(platform::pathIdentity(copy, journal.copy));
    {
      platform::File file = platform::File::open(copy, platform::Access::Read, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      journal.length = segment.size();
      ASSERT_TRUE(ostrel::rotationFingerprint(file, journal.length, journal.fingerprint));
    }
    journal.backup = backupPath();
    if (!c.backup.empty()) {
      ASSERT_EQ(platform::renameNoReplace(copy, backupPath()), platform::kErrorSuccess);
      // Written in place: the backup keeps the copy's identity.
      platform::File file = platform::File::open(backupPath(), platform::Access::Write, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      ASSERT_TRUE(file.truncate(0));
      ASSERT_TRUE(file.write(c.backup.data(), c.backup.size()));
    }
    ASSERT_TRUE(writeBytes(logPath(), c.log));
    ASSERT_TRUE(platform::pathIdentity(logPath(), journal.log));
    if (c.logReplaced) journal.log.index += 1;
    ASSERT_TRUE(writeBytes(ostrel::rotationJournalPath(logPath()), ostrel::encodeRotationJournal(journal)));

    auto target = makeTarget();
    ASSERT_TRUE(target->open());  // opening runs the size check
    EXPECT_FALSE(platform::exists(ostrel::rotationJournalPath(logPath())) &&
                 !readBytes(ostrel::rotationJournalPath(logPath())).empty());
    switch (c.outcome) {
      case Outcome::Finished: {
        EXPECT_EQ(readBytes(backupPath()), segment + gained);
        // The new segment: its mark and header only.
        const auto content = readLog(logPath());
        EXPECT_TRUE(content.startsWithMark);
        ASSERT_FALSE(content.lines.empty());
        EXPECT_EQ(recordFields(content.lines.front()).back(), std::u16string(78, u'*'));
        for (const auto& line : content.lines) EXPECT_EQ(line.find(u"old "), std::u16string::npos);
        break;
      }
      case Outcome::Undone:
        EXPECT_FALSE(platform::exists(backupPath()));
        EXPECT_EQ(readBytes(logPath()), segment + gained);
        break;
      case Outcome::Dropped:
        EXPECT_FALSE(platform::exists(backupPath()));
        EXPECT_EQ(readBytes(logPath()), c.log);
        break;
      case Outcome::AsItWas:
        EXPECT_EQ(readBytes(backupPath()), c.backup);
        EXPECT_EQ(readBytes(logPath()), c.log);
        break;
    }
    target->close();
  }
}

// A rotation's copy is in use while its maker holds it: another rotation
// leaves it alone (and waits for its next size check), and deletes it only
// once the maker let go of it (a process that died).
TEST_F(RotationTest, ACopyInTheMakingIsLeftAloneAndALeftOverOneDeleted) {
  const std::u16string copy = ostrel::rotationCopyPath(logPath());
  platform::File making = platform::File::openRegular(copy, platform::Access::ReadWrite, platform::Share::None,
                                                      platform::Disposition::CreateNew);
  ASSERT_TRUE(making);
  ASSERT_TRUE(making.markInUse());
  ASSERT_TRUE(making.write("in the making", 13));
  EXPECT_TRUE(platform::fileInUse(copy));
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, kMark));
  {
    auto target = makeTarget();
    ASSERT_TRUE(target->open());  // its size check finds the rotation under way
    target->close();
  }
  EXPECT_FALSE(platform::exists(backupPath()));
  making.close();
  EXPECT_EQ(readBytes(copy), "in the making");
  EXPECT_FALSE(platform::fileInUse(copy));
  {
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    target->close();
  }
  EXPECT_TRUE(platform::exists(backupPath()));
  EXPECT_FALSE(platform::exists(copy));
}
