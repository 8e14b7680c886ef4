// A log that cannot be opened when its target opens: the target is ready
// all the same, keeps its records, and tries the open again once a second
// of record time until it has the log. The same code on both platforms; a
// log held by another handle without write sharing is a Windows case
// (win32/held_log_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>

#include "logging/log_target_registry.h"
#include "logging/logging_test_support.h"
#include "support/temp_dir.h"
#include "utils/string_utils.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using logging_tests::writeAt;

namespace {

// Under Wine every process's log of one file name shares one named lock and
// its generation count (the lock is named by the file), so a test of
// another suite running beside these may move the count on, and the log is
// then reopened within the second for that reason. These targets log
// under a name of this process's own.
const std::u16string& ownLogName() {
  static const std::u16string name =
      u"LateOpen-" + testing_support::u16(std::to_string(platform::currentProcessId())) + u".log";
  return name;
}

class OwnLogTarget : public ostrel::LogTargetDefault {
 protected:
  const char16_t* logFileName() const override { return ownLogName().c_str(); }
};

class LateOpenTest : public LogFolderTest {
 protected:
  std::u16string logPath() const { return logs + platform::pathSeparator() + ownLogName(); }
  std::unique_ptr<ostrel::LogTargetDefault> makeTarget() {
    auto target = std::make_unique<OwnLogTarget>();
    EXPECT_TRUE(target->setLogFolder(logs.c_str()));
    return target;
  }
};

std::vector<std::u16string> headerLines(const ostrel::LogTargetDefault& target) {
  std::vector<std::u16string> lines{target.header.firstLine};
  for (const auto& entry : target.header.entries) lines.push_back(entry.first + entry.second);
  lines.push_back(target.header.lastLine);
  return lines;
}

// The numbers of the "record %d" messages of a log, in file order.
std::vector<int> recordNumbers(const logging_tests::LogContent& log) {
  std::vector<int> numbers;
  for (const auto& line : log.lines) {
    int n = -1;
    if (std::sscanf(testing_support::u8(recordFields(line).back()).c_str(), "record %d", &n) == 1) numbers.push_back(n);
  }
  return numbers;
}

std::vector<int> upTo(int last) {
  std::vector<int> numbers;
  for (int n = 0; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// A folder stands at the log's path when the target is set on its folder
// and opened: the probe fails, yet the target is enabled and opens, and the
// registry takes it. Records of that second are kept; the folder goes; the
// first record of the next second of record time opens the log, which
// begins with its mark and header, then every record kept, in order, once.
TEST_F(LateOpenTest, ALogPathBlockedAtTheStartIsTakenWithinASecondAndNoRecordIsLost) {
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(logPath()));
  OwnLogTarget target;
  EXPECT_FALSE(target.setLogFolder(logs.c_str())) << "the probe found the folder";
  EXPECT_TRUE(target.enabled) << "a folder that may go is no reason to stay closed";
  ASSERT_TRUE(target.open());
  LogTargetRegistry registry;
  ASSERT_TRUE(registry.addTarget(&target));
  const uint64_t t = clock.millis();
  int n = 0;
  for (; n < 10; ++n) writeAt(target, t + 50u * static_cast<uint64_t>(n), 30, u"record %d", n);
  ASSERT_TRUE(platform::removeFile(logPath()));
  // The same second of record time: the open is not tried again yet.
  writeAt(target, t + 900, 30, u"record %d", n++);
  EXPECT_FALSE(platform::exists(logPath())) << "tried again within the second";
  for (; n < 15; ++n) writeAt(target, t + 1000u + 10u * static_cast<uint64_t>(n), 30, u"record %d", n);
  ASSERT_TRUE(registry.removeTarget(&target));

  const auto log = readLog(logPath());
  ASSERT_TRUE(log.exists);
  EXPECT_TRUE(log.startsWithMark);
  EXPECT_EQ(log.marks, 1u);
  EXPECT_TRUE(log.tail.empty());
  const std::vector<std::u16string> header = headerLines(target);
  ASSERT_GT(log.lines.size(), header.size());
  for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(recordFields(log.lines[i]).back(), header[i]) << i;
  EXPECT_EQ(recordNumbers(log), upTo(14));
  EXPECT_EQ(log.lines.size(), header.size() + 15);
}

// The first record that finds the log there may reopen it for another
// reason: another writer of the log advanced the generation count (it
// renamed or cut the log) meanwhile. The kept records come all the same,
// behind the other writer's.
TEST_F(LateOpenTest, AGenerationMovedOnByAnotherWriterCostsNoKeptRecord) {
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(logPath()));
  OwnLogTarget target;
  target.setLogFolder(logs.c_str());
  ASSERT_TRUE(target.open());
  const uint64_t t = clock.millis();
  int n = 0;
  for (; n < 5; ++n) writeAt(target, t + 10u * static_cast<uint64_t>(n), 30, u"record %d", n);
  ASSERT_TRUE(platform::removeFile(logPath()));
  auto other = makeTarget();
  ASSERT_TRUE(other->open());
  writeAt(*other, t + 100, 30, u"the other writer's record");
  other->namedLock()->advanceGeneration();
  for (; n < 8; ++n) writeAt(target, t + 1000u + 10u * static_cast<uint64_t>(n), 30, u"record %d", n);
  target.close();
  other->close();

  const auto log = readLog(logPath());
  EXPECT_EQ(recordNumbers(log), upTo(7));
  EXPECT_EQ(log.marks, 1u);
}

// While the path stays blocked the target tries once a second of record
// time and no more: a second of records costs one try. The records wait
// in memory up to a bound; the records past it are counted, and once the
// log opens an ERROR record says how many are missing.
TEST_F(LateOpenTest, RecordsPastTheKeptAmountAreCountedInTheLog) {
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(logPath()));
  auto target = std::make_unique<OwnLogTarget>();
  target->setLogFolder(logs.c_str());
  ASSERT_TRUE(target->open());
  const uint64_t t = clock.millis();
  // Records of about 600 bytes each, far more than are kept.
  const std::u16string filler(280, u'x');
  const int total = 4000;
  for (int n = 0; n < total; ++n) {
    writeAt(*target, t + static_cast<uint64_t>(n), 30, u"record %d %s", n, filler.c_str());
  }
  ASSERT_TRUE(platform::removeFile(logPath()));
  writeAt(*target, t + 10000, 30, u"record %d after", total);
  target->close();

  const auto log = readLog(logPath());
  ASSERT_TRUE(log.exists);
  const std::vector<int> numbers = recordNumbers(log);
  ASSERT_GE(numbers.size(), 2u);
  // The first records kept, in order, then the record that opened the log.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
  EXPECT_EQ(numbers.back(), total);
  const int missing = total - static_cast<int>(numbers.size() - 1);
  ASSERT_GT(missing, 0) << "every record was kept: the bound is not met by this case";
  size_t reports = 0;
  for (const auto& line : log.lines) {
    const auto fields = recordFields(line);
    if (fields[1] == u"[ERROR]" &&
        fields.back().find(u"; " + intToWString(missing) + u" records ") != std::u16string::npos) {
      ++reports;
    }
  }
  EXPECT_EQ(reports, 1u) << missing << " records missing, not said once";
}

}  // namespace
