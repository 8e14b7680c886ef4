// The record path as a hostile caller and a hostile clock would drive it: a
// clock that repeats a millisecond or goes back, across a switch of columns,
// a longer column that makes the line buffer grow, a level change, a record
// that takes the general path, and a log cut by another writer (whose
// new segment gets its header under the lock, between a line laid out and
// its stamp). After every step the bytes the step appended are held against
// the record built the plain way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "logging/logging_test_support.h"
#include "logging/named_lock.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

namespace {

using logging_tests::LogFolderTest;

constexpr uint64_t kStart = 1797584707042ull;  // the fixture's moment

struct Step {
  const char* what;
  int64_t clockStep;   // ms added to the clock before the record (may be < 0 or 0)
  const char16_t* c2;  // the logger's second column
  const char16_t* c5;  // the call's fifth column
  ostrel::LogLevel level;
  const char16_t* text;  // the message, logged through "%s" (or verbatim below)
  bool plainFormat;      // "%s %d" (the one-pass line) or "%s %x" (the general way)
  bool cutLog;           // another writer cuts the log under the lock first
};

const std::u16string kLong(300, u'L');

std::vector<Step> steps() {
  return {
      {"first", 0, u"Brennet", u"", ostrel::kInfo, u"one", true, false},
      {"same millisecond", 0, u"Brennet", u"", ostrel::kInfo, u"two", true, false},
      {"clock back", -250, u"Brennet", u"", ostrel::kInfo, u"three", true, false},
      {"same ms, columns switched", 0, u"Other", u"five", ostrel::kInfo, u"four", true, false},
      {"same ms, level changed", 0, u"Other", u"five", ostrel::kWarn, u"five", true, false},
      {"same ms, general way", 0, u"Other", u"five", ostrel::kWarn, u"six", false, false},
      {"same ms after the general way", 0, u"Other", u"five", ostrel::kWarn, u"seven", true, false},
      {"same ms, buffer grows", 0, kLong.c_str(), u"", ostrel::kInfo, u"eight", true, false},
      {"clock back a second, long column", -1000, kLong.c_str(), u"", ostrel::kInfo, u"nine", true, false},
      {"forward, back to short", 1, u"Brennet", u"", ostrel::kInfo, u"ten", true, false},
      {"same ms, log cut", 0, u"Brennet", u"", ostrel::kInfo, u"eleven", true, true},
      {"same ms after the header", 0, u"Brennet", u"", ostrel::kInfo, u"twelve", true, false},
      {"back, log cut, columns switched", -7, u"Other", u"x", ostrel::kError, u"thirteen", true, true},
      {"same ms, general way after a header", 0, u"Other", u"x", ostrel::kError, u"fourteen", false, true},
      {"same ms", 0, u"Other", u"x", ostrel::kError, u"fifteen", true, false},
  };
}

class LogPathAttackTest : public LogFolderTest {};

TEST_F(LogPathAttackTest, EveryStepAppendsTheBytesOfThePlainWay) {
  LogTargetRegistry registry;
  std::unique_ptr<ostrel::LogTargetDefault> target = makeTarget();
  target->threshold = ostrel::kDebug;
  ASSERT_TRUE(registry.addTarget(target.get()));
  ostrel::Logger logger;
  logger.registry = &registry;
  logger.context1 = u"";
  logger.context3 = u"Draxel";
  logger.context4 = u"Engine";

  uint64_t now = kStart;
  clock.setMillis(now);
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.what);
    now = static_cast<uint64_t>(static_cast<int64_t>(now) + step.clockStep);
    clock.setMillis(now);
    if (step.cutLog) {
      // Another writer, under the lock, cuts the log (as its rotation does)
      // and says so through the count.
      NamedLock other;
      ASSERT_TRUE(other.createOrOpen(logs, u"Install.log"));
      ASSERT_TRUE(other.waitFor());
      {
        platform::File cut = platform::File::openRegular(logPath(), platform::Access::Write, platform::Share::ReadWrite,
                                                         platform::Disposition::OpenExisting);
        ASSERT_TRUE(cut.valid());
        ASSERT_TRUE(cut.truncate(0));
      }
      other.advanceGeneration();
      other.release();
    }
    const std::string before = step.cutLog ? std::string() : testing_support::readBytes(logPath());
    logger.context2 = step.c2;
    if (step.plainFormat) {
      logger.log(step.level, step.c5, u"", u"%s %d", step.text, 7);
    } else {
      logger.log(step.level, step.c5, u"", u"%s %x", step.text, 255);
    }

    std::u16string expected;
    const std::u16string cells[6] = {u"", step.c2, u"Draxel", u"Engine", step.c5, u""};
    if (step.cutLog) {
      // The new segment: its mark, the header at the call's columns, the record.
      expected += u"\xFEFF";
      const std::u16string headerCells[6] = {u"", step.c2, u"Draxel", u"Engine", u"", u""};
      auto headerLine = [&](const std::u16string& text) {
        expected += record_reference::line(now, ostrel::kInfo, headerCells, u" | ", text);
      };
      if (!target->header.firstLine.empty()) headerLine(target->header.firstLine);
      for (const auto& entry : target->header.entries) headerLine(entry.first + entry.second);
      if (!target->header.lastLine.empty()) headerLine(target->header.lastLine);
    }
    const std::u16string message =
        std::u16string(step.text) + (step.plainFormat ? std::u16string(u" 7") : std::u16string(u" ff"));
    expected += record_reference::line(now, step.level, cells, u" | ", message);
    const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), before.size());
    EXPECT_EQ(record_reference::show(written, 4000), record_reference::show(expected, 4000));
  }
  registry.removeTarget(target.get());
}

}  // namespace
