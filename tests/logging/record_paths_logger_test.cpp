// The records of the logger front end hold exactly the bytes of the plain
// way of making them, in every log its name reaches and in no other, while
// targets are registered and removed, the logger's name changes, and its
// context texts change between calls (also rewritten in place). Real
// targets, real Install.log files in three folders.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_target_registry.h"
#include "logging/log_targets.h"
#include "logging/logger.h"
#include "logging/logging_test_support.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

using logging_tests::LogFolderTest;
using record_reference::show;

namespace {

// One log file: the lines expected since offset.
struct LogWatch {
  std::u16string path;
  size_t offset = 0;
  std::vector<std::u16string> lines;

  // Holds the file against the lines, then starts over at its end (a
  // target that opens may write lines of its own: a new log's header).
  void checkAndRestart() {
    const std::u16string written = record_reference::unitsOf(testing_support::readBytes(path), offset);
    std::u16string expected;
    for (const std::u16string& line : lines) expected += line;
    if (written != expected) {
      size_t first = 0;
      while (first < written.size() && first < expected.size() && written[first] == expected[first]) ++first;
      ADD_FAILURE() << "log " << testing_support::u8(path) << " differs from unit " << first << " on\n  written:  "
                    << show(std::u16string_view(written).substr(first)) << "\n  expected: "
                    << show(std::u16string_view(expected).substr(first));
    }
    restart();
  }
  void restart() {
    offset = testing_support::readBytes(path).size();
    lines.clear();
  }
};

class LoggerRecordPaths : public LogFolderTest {
 protected:
  void SetUp() override {
    const std::u16string folders[] = {logs, root.file(u"second"), root.file(u"third")};
    for (int k = 0; k < 3; ++k) {
      platform::createDirectoryTree(folders[k]);
      targets[k] = std::make_unique<ostrel::LogTargetDefault>();
      ASSERT_TRUE(targets[k]->setLogFolder(folders[k].c_str()));
      watches[k].path = targets[k]->filePath;
    }
    targets[2]->name = u"Other";
    restartAll();
  }
  void TearDown() override {
    for (auto& target : targets) {
      while (!registry().targets(target->name).empty() && registry().removeTarget(target.get())) {
      }
    }
  }
  static LogTargetRegistry& registry() { return LogTargetRegistry::instance(); }

  void add(int k) {
    checkAll();
    ASSERT_TRUE(registry().addTarget(targets[k].get()));
    restartAll();
  }
  void remove(int k) {
    checkAll();
    ASSERT_TRUE(registry().removeTarget(targets[k].get()));
    restartAll();
  }
  void checkAll() {
    for (LogWatch& watch : watches) watch.checkAndRestart();
  }
  void restartAll() {
    for (LogWatch& watch : watches) watch.restart();
  }

  // The line that one call must add to each log of the logger's name that
  // is registered now; columns 5 and 6 and column 4 as the call gives them.
  void expect(ostrel::LogLevel level, const std::u16string& column4, const std::u16string& column5,
              const std::u16string& column6, const std::u16string& text, ostrel::MessageCut cut) {
    for (int k = 0; k < 3; ++k) {
      const auto& listed = registry().targets(logger.targetName);
      bool reached = false;
      for (ostrel::LogTargetBase* t : listed) reached = reached || t == targets[k].get();
      if (!reached || level < targets[k]->threshold) continue;
      const std::u16string cells[6] = {logger.context1, logger.context2, logger.context3, column4, column5, column6};
      watches[k].lines.push_back(
          record_reference::line(clock.millis(), level, cells, targets[k]->separator, text, cut));
    }
  }
  void expectWide(ostrel::LogLevel level, const std::u16string& c5, const std::u16string& c6, const char16_t* format,
                  ...) {
    va_list args;
    va_start(args, format);
    expect(level, logger.context4, c5, c6, record_reference::formatted(format, args), ostrel::MessageCut::Units);
    va_end(args);
  }
  void expectNarrow(ostrel::LogLevel level, const std::u16string& c4, const char* format, ...) {
    va_list args;
    va_start(args, format);
    expect(level, c4, u"", u"", record_reference::formattedNarrow(format, args), ostrel::MessageCut::Utf8Bytes);
    va_end(args);
  }
  void tick(uint64_t ms) { clock.setMillis(clock.millis() + ms); }
  // The logger's call with columns 5 and 6 as column texts (the session's).
  void logStamped(ostrel::LogLevel level, const ostrel::ColumnText& c5, const ostrel::ColumnText& c6,
                  const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    logger.logV(level, c5, c6, format, &args);
    va_end(args);
  }

  std::unique_ptr<ostrel::LogTargetDefault> targets[3];
  LogWatch watches[3];
  ostrel::Logger logger;
};

TEST_F(LoggerRecordPaths, RecordsReachTheTargetsOfTheNameAsTheyAreNow) {
  add(0);
  expectWide(ostrel::kInfo, u"", u"", u"one %d", 1);
  logger.info(u"one %d", 1);

  add(1);
  tick(1001);
  expectWide(ostrel::kWarn, u"ctx", u"", u"two %s", u"x");
  logger.warn(u"ctx", u"two %s", u"x");

  // Context texts changed between calls; one assigned anew into the same
  // storage each time (a text no longer than its room keeps its buffer).
  logger.context1 = std::u16string(64, u'r');
  const char16_t* const address = logger.context1.c_str();
  for (int step = 0; step < 24; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::u16string text(static_cast<size_t>(step % 21), static_cast<char16_t>(u'a' + step % 26));
    logger.context1 = text;
    ASSERT_EQ(logger.context1.c_str(), address);
    logger.context3 = step % 3 == 0 ? u"Brennet" : u"Module" + std::u16string(static_cast<size_t>(step), u'm');
    logger.context4 = step % 2 == 0 ? u"" : u"Component";
    tick(37);
    expectWide(ostrel::kError, u"five", u"six", u"step %d", step);
    logger.log(ostrel::kError, u"five", u"six", u"step %d", step);
    // A component call puts its own column 4 in for one record only.
    expect(ostrel::kInfo, u"Only this once", u"", u"", u"component", ostrel::MessageCut::Units);
    logger.infoComponent(u"Only this once", u"component");
  }

  remove(0);
  expectWide(ostrel::kFatal, u"gone", u"", u"only the second log %u", 2u);
  logger.fatal(u"gone", u"only the second log %u", 2u);

  // Another name: another log, and none of the first two.
  logger.targetName = u"Other";
  tick(1000);
  expectWide(ostrel::kInfo, u"", u"", u"to nobody");
  logger.info(u"to nobody");
  add(2);
  expectWide(ostrel::kInfo, u"", u"", u"to the third log");
  logger.info(u"to the third log");

  logger.targetName = u"Brennet";
  expectWide(ostrel::kInfo, u"", u"", u"back %s", u"home");
  logger.info(u"back %s", u"home");
  add(0);
  expectWide(ostrel::kWarn, u"", u"", u"both again %d", 3);
  logger.warn(u"", u"both again %d", 3);

  // The narrow forms, through the same targets.
  expectNarrow(ostrel::kInfo, logger.context4, "narrow %s %d", "caf\xC3\xA9", 4);
  logger.info("narrow %s %d", "caf\xC3\xA9", 4);
  expectNarrow(ostrel::kWarn, u"narrow component", "<password>%s</password>", "hidden");
  logger.warnComponent("narrow component", "", "<password>%s</password>", "hidden");
  checkAll();
}

// The session's form of a call (columns 5 and 6 kept as column texts, so
// that every column carries a stamp) while the target's separator is
// rewritten in place between records: the same length with another first
// or last unit, shorter, longer, empty; the level changes on its own steps.
// Each record at least twice, the second on the fields kept from the first.
TEST_F(LoggerRecordPaths, StampedCallsFollowTheSeparatorRewrittenInPlace) {
  add(0);
  ostrel::ColumnText column5;
  ostrel::ColumnText column6;
  column5 = u"Draxel";
  column6 = u"FileCopier";
  const char16_t* const separators[] = {u" | ", u" : ", u": |", u" |  ", u"|", u"", u"ab", u"ac",  u"abc",
                                        u"bbc", u"abcd", u"abce", u"xbcd", u"abcde", u"abcdf", u" | "};
  const char16_t* const address = targets[0]->separator.data();
  int n = 0;
  for (const char16_t* separator : separators) {
    targets[0]->separator.assign(separator);
    ASSERT_EQ(targets[0]->separator.data(), address);
    // Every separator comes after a record at INFO; the level changes
    // under one separator, not with it.
    const ostrel::LogLevel levels[] = {ostrel::kInfo, ostrel::kInfo, ostrel::kWarn, ostrel::kInfo};
    const int rounds = n % 3 == 0 ? 4 : 2;
    for (int round = 0; round < rounds; ++round) {
      const ostrel::LogLevel level = levels[round];
      SCOPED_TRACE("separator \"" + show(separator) + "\", round " + std::to_string(round));
      expectWide(level, column5, column6, u"record %d of %s", n, u"them");
      logStamped(level, column5, column6, u"record %d of %s", n, u"them");
      ++n;
    }
    checkAll();
  }
}

}  // namespace
