// Several real processes and threads on one log file and one lock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "logging/logging_test_support.h"
#include "support/json_check.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::ChildProcess;
using testing_support::siblingProgram;

namespace {

constexpr uint32_t kChildTimeoutMs = 240000;

class MultiProcessTest : public LogFolderTest {
 protected:
  // Every line of the files is a whole record of the form "child <id> record
  // <n>..."; answers how often each (id, n) was seen.
  std::map<std::pair<int, int>, int> countRecords(const std::vector<std::u16string>& paths) {
    std::map<std::pair<int, int>, int> seen;
    for (const auto& path : paths) {
      const auto log = readLog(path);
      EXPECT_TRUE(log.startsWithMark) << testing_support::u8(path);
      EXPECT_EQ(log.marks, 1u) << testing_support::u8(path);
      EXPECT_TRUE(log.tail.empty()) << "torn last line in " << testing_support::u8(path);
      for (const auto& line : log.lines) {
        const auto fields = recordFields(line);
        if (fields.size() != 10) {
          ADD_FAILURE() << "not a record: " << testing_support::u8(line);
          continue;
        }
        int id = -1, n = -1;
        const std::string message = testing_support::u8(fields[9]);
        if (std::sscanf(message.c_str(), "child %d record %d", &id, &n) == 2) {
          ++seen[{id, n}];
        } else if (message.find_first_not_of('*') != std::string::npos && message.find(": ") == std::string::npos) {
          ADD_FAILURE() << "unexpected message: " << message;
        }
      }
    }
    return seen;
  }

  void expectEachOnce(const std::map<std::pair<int, int>, int>& seen, int children, int count) {
    EXPECT_EQ(seen.size(), static_cast<size_t>(children * count));
    int duplicates = 0;
    for (const auto& entry : seen) duplicates += entry.second != 1;
    EXPECT_EQ(duplicates, 0);
    for (int id = 0; id < children; ++id) {
      EXPECT_EQ(seen.count({id, 0}), 1u) << id;
      EXPECT_EQ(seen.count({id, count - 1}), 1u) << id;
    }
  }

  std::vector<std::u16string> logAndBackups() {
    std::vector<std::u16string> paths;
    for (const auto& name : platform::listFolder(logs, u"Install")) {
      paths.push_back(logs + platform::pathSeparator() + name);
    }
    return paths;
  }
};

TEST_F(MultiProcessTest, FourProcessesAppendWholeLinesAndLoseNone) {
  constexpr int kChildren = 4;
  constexpr int kRecords = 2500;
  std::vector<ChildProcess> children(kChildren);
  for (int id = 0; id < kChildren; ++id) {
    ASSERT_TRUE(children[id].start(siblingProgram(u"logging_child"),
                                   {u"append", logs, testing_support::u16(std::to_string(id)),
                                    testing_support::u16(std::to_string(kRecords))}));
  }
  for (auto& child : children) EXPECT_EQ(child.wait(kChildTimeoutMs), 0);
  expectEachOnce(countRecords({logPath()}), kChildren, kRecords);
}

TEST_F(MultiProcessTest, RotationUnderLoadLosesNoRecord) {
  // Old logs stay, so that every record can be counted afterwards.
  ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"pym.trace", "keeplogs"));
  constexpr int kChildren = 4;
  constexpr int kRecords = 700;  // ~6 KB each: about 17 MB in all, past the 10 MB limit
  std::vector<ChildProcess> children(kChildren);
  for (int id = 0; id < kChildren; ++id) {
    ASSERT_TRUE(children[id].start(siblingProgram(u"logging_child"),
                                   {u"rotate", logs, testing_support::u16(std::to_string(id)),
                                    testing_support::u16(std::to_string(kRecords)), u"3000"}));
  }
  for (auto& child : children) EXPECT_EQ(child.wait(kChildTimeoutMs), 0);
  const auto paths = logAndBackups();
  EXPECT_GE(paths.size(), 2u) << "no rotation happened";
  expectEachOnce(countRecords(paths), kChildren, kRecords);
}

// Two processes write Install.log and Install.jsonl at once, both logs
// rotated again and again: in each log (the live file and its backups)
// every record stands once, and every line of the JSON log is one object.
TEST_F(MultiProcessTest, BothLogsOfTwoProcessesRotateAndKeepEveryRecordOnce) {
  ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"pym.trace", "keeplogs"));
  constexpr int kChildren = 2;
  constexpr int kRecords = 3000;  // some 500 KB in each log: several rotations of each at 64 KiB
  std::vector<ChildProcess> children(kChildren);
  for (int id = 0; id < kChildren; ++id) {
    ASSERT_TRUE(children[id].start(siblingProgram(u"logging_child"),
                                   {u"both", logs, testing_support::u16(std::to_string(id)),
                                    testing_support::u16(std::to_string(kRecords))}));
  }
  for (auto& child : children) EXPECT_EQ(child.wait(kChildTimeoutMs), 0);
  std::vector<std::u16string> logFiles;
  std::vector<std::u16string> jsonFiles;
  for (const auto& name : platform::listFolder(logs, u"Install")) {
    const std::u16string path = logs + platform::pathSeparator() + name;
    if (name.size() > 6 && name.compare(name.size() - 6, 6, u".jsonl") == 0) {
      jsonFiles.push_back(path);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, u".log") == 0) {
      logFiles.push_back(path);
    } else {
      ADD_FAILURE() << "left behind: " << testing_support::u8(name);
    }
  }
  EXPECT_GE(logFiles.size(), 3u) << "Install.log did not rotate";
  EXPECT_GE(jsonFiles.size(), 3u) << "Install.jsonl did not rotate";
  expectEachOnce(countRecords(logFiles), kChildren, kRecords);
  std::map<std::pair<int, int>, int> seen;
  for (const auto& path : jsonFiles) {
    const std::string bytes = testing_support::readBytes(path);
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = bytes.substr(start, end - start);
      EXPECT_TRUE(json_check::Checker(line).document()) << line;
      int id = -1, n = -1;
      const size_t at = line.find("\"message\":\"child ");
      if (at != std::string::npos && std::sscanf(line.c_str() + at, "\"message\":\"child %d record %d", &id, &n) == 2) {
        ++seen[{id, n}];
      } else {
        ADD_FAILURE() << "unexpected object: " << line;
      }
    }
    EXPECT_EQ(start, bytes.size()) << "torn last line in " << testing_support::u8(path);
  }
  expectEachOnce(seen, kChildren, kRecords);
}

TEST_F(MultiProcessTest, AbandonedLockCountsAsOwnership) {
  ostrel::LogTargetDefault target;
  target.filePath = logs + platform::pathSeparator() + u"Abandoned.log";
  target.fileName = u"Abandoned-test.log";
  ChildProcess holder;
  const std::u16string ready = root.file(u"ready");
  ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, target.fileName, ready}));
  ASSERT_TRUE(testing_support::waitForFile(ready));
  // It dies holding the lock.
  ASSERT_TRUE(holder.kill());

  ASSERT_TRUE(target.open());
  EXPECT_TRUE(target.useNamedLock());
  target.write(30, u"", u"", u"", u"", u"", u"", u"after the crash", nullptr, 0, true);
  EXPECT_TRUE(target.useNamedLock());
  ASSERT_TRUE(target.namedLock()->waitFor());
  target.namedLock()->release();
  const auto lines = readLog(target.filePath).lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(recordFields(lines[0]).back(), u"after the crash");
}

TEST_F(MultiProcessTest, TwoTargetsOfOneProcessOnOneFile) {
  constexpr int kRecords = 3000;
  auto first = makeTarget();
  auto second = makeTarget();
  ASSERT_TRUE(first->open());
  ASSERT_TRUE(second->open());
  auto run = [&](ostrel::LogTargetDefault* target, int id) {
    for (int n = 0; n < kRecords; ++n) logging_tests::writeAt(*target, 0, 30, u"child %d record %d", id, n);
  };
  std::thread a(run, first.get(), 0);
  std::thread b(run, second.get(), 1);
  a.join();
  b.join();
  EXPECT_TRUE(first->useNamedLock());
  EXPECT_TRUE(second->useNamedLock());
  expectEachOnce(countRecords({logPath()}), 2, kRecords);
}

// A peer that holds the lock past the wait (a slow copy, a debugger, Ctrl-Z)
// costs a moment, not the lock: the record that timed out still goes out,
// later records take the lock again and the size check runs again, so the
// log rotates at its limit.
TEST_F(MultiProcessTest, ALockThatTimedOutIsTakenAgainAndTheLogRotates) {
  ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"pym.trace", "keeplogs"));
  auto target = makeTarget();
  target->fileName = testing_support::uniqueName("Slow-peer") + u".log";
  ASSERT_TRUE(target->open());
  ChildProcess holder;
  const std::u16string ready = root.file(u"ready");
  const std::u16string release = root.file(u"release");
  ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, target->fileName, ready, release}));
  ASSERT_TRUE(testing_support::waitForFile(ready));

  const std::u16string padding(4000, u'x');
  uint64_t time = clock.millis();
  int n = 0;
  // Written while the peer holds the lock: waited for, then written anyway.
  logging_tests::writeAt(*target, time, 30, u"child 0 record %d %s", n++, padding.c_str());
  EXPECT_FALSE(target->useNamedLock());
  ASSERT_TRUE(testing_support::writeBytes(release, "release"));
  ASSERT_EQ(holder.wait(kChildTimeoutMs), 0);
  // About 8 KB each, a size check before each: past the 10 MB limit.
  for (; n < 1400; ++n) {
    time += 1000 * 1000;
    logging_tests::writeAt(*target, time, 30, u"child 0 record %d %s", n, padding.c_str());
  }
  EXPECT_TRUE(target->useNamedLock());
  target->close();
  const auto paths = logAndBackups();
  EXPECT_GE(paths.size(), 2u) << "no rotation after the lock came back";
  expectEachOnce(countRecords(paths), 1, 1400);
}

// A writer killed inside a record, holding the lock, leaves half a line with
// an odd byte count. Whoever takes the abandoned lock over ends that line
// first, so the next record starts whole, aligned, on a line of its own.
TEST_F(MultiProcessTest, AWriterKilledInsideARecordLeavesTheNextRecordWhole) {
  auto target = makeTarget();
  target->fileName = testing_support::uniqueName("Torn") + u".log";
  ASSERT_TRUE(target->open());
  logging_tests::writeAt(*target, 0, 30, u"child 0 record %d", 0);
  ChildProcess writer;
  const std::u16string ready = root.file(u"ready");
  ASSERT_TRUE(writer.start(siblingProgram(u"logging_child"), {u"torn", logs, target->fileName, logPath(), ready}));
  ASSERT_TRUE(testing_support::waitForFile(ready));
  ASSERT_TRUE(writer.kill());

  logging_tests::writeAt(*target, 0, 30, u"child 0 record %d", 1);
  EXPECT_TRUE(target->useNamedLock());
  EXPECT_EQ(testing_support::readBytes(logPath()).size() % 2, 0u) << "the log's UTF-16 text is shifted by a byte";
  const auto log = readLog(logPath());
  EXPECT_TRUE(log.tail.empty());
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1].rfind(u"12/18/26 09:05:07:042 | [INFO] | torn re", 0), 0u);
  EXPECT_EQ(recordFields(log.lines[0]).back(), u"child 0 record 0");
  const auto last = recordFields(log.lines[2]);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last[0], u"12/18/26 09:05:07:042");
  EXPECT_EQ(last.back(), u"child 0 record 1");
}

// Whoever renames, replaces or cuts the log says so through the lock's
// generation count; every holder of the lock, in every process, sees it.
TEST_F(MultiProcessTest, TheGenerationCountIsSharedByEveryHolderOfTheLock) {
  const std::u16string name = testing_support::uniqueName("Generation") + u".log";
  NamedLock mine;
  ASSERT_TRUE(mine.createOrOpen(logs, name));
  const uint32_t before = mine.generation();
  ASSERT_TRUE(mine.waitFor());
  mine.advanceGeneration();
  mine.release();
  EXPECT_EQ(mine.generation(), before + 1);
  NamedLock second;
  ASSERT_TRUE(second.createOrOpen(logs, name));
  EXPECT_EQ(second.generation(), before + 1);

  ChildProcess child;
  ASSERT_TRUE(child.start(siblingProgram(u"logging_child"), {u"advance", logs, name, u"3"}));
  ASSERT_EQ(child.wait(kChildTimeoutMs), 0);
  EXPECT_EQ(mine.generation(), before + 4);
  EXPECT_EQ(second.generation(), before + 4);
}

// Each line leaves in one append, so even writers that do not take the lock
// never split or overwrite one another's lines.
TEST_F(MultiProcessTest, WritersWithoutTheLockKeepLinesWhole) {
  // Wine places an append-only write at the end in two steps (size, then
  // write), so unlocked writers can overlap there; Windows and POSIX do not.
  if (testing_support::runningUnderWine()) GTEST_SKIP() << "Wine's append-only writes are not atomic";
  constexpr int kRecords = 3000;
  auto first = makeTarget();
  auto second = makeTarget();
  ASSERT_TRUE(first->open());
  ASSERT_TRUE(second->open());
  auto run = [&](ostrel::LogTargetDefault* target, int id) {
    for (int n = 0; n < kRecords; ++n) {
      const std::u16string message = u"child " + testing_support::u16(std::to_string(id)) + u" record " +
                                     testing_support::u16(std::to_string(n));
      target->write(30, u"", u"", u"", u"", u"", u"", message.c_str(), nullptr, 0, false);
    }
  };
  std::thread a(run, first.get(), 0);
  std::thread b(run, second.get(), 1);
  a.join();
  b.join();
  expectEachOnce(countRecords({logPath()}), 2, kRecords);
}

}  // namespace
