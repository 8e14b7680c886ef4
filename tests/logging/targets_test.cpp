/*
 * Writes records through real log targets and checks them by reading the log back from disk,
 * taking the last field of a record as its message. Tests on the TargetTest fixture start with one
 * target already open; the two on the plain folder fixture build their own, so they control the
 * steps before opening. In a write call, a null argument list makes the text the message itself,
 * while a pointer to a va_list makes it a format.
 */
#include "logging/log_targets.h"

#include <gtest/gtest.h>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using logging_tests::writeAt;

namespace {

class TargetTest : public LogFolderTest {
 protected:
  // A failed assertion here makes gtest skip the test body, so the tests use the target without
  // checking that it opened.
  void SetUp() override {
    target = makeTarget();
    ASSERT_TRUE(target->open());
  }
  // Rereads the file on each call, so it shows what has reached the disk while the target is still
  // open. A line must yield at least one field, since back() on an empty vector is undefined.
  std::vector<std::u16string> messages() {
    std::vector<std::u16string> out;
    for (const auto& line : readLog(logPath()).lines) out.push_back(recordFields(line).back());
    return out;
  }
  std::unique_ptr<ostrel::LogTargetDefault> target;
};

TEST_F(TargetTest, ThresholdDropsLowerLevelsWithoutTouchingTheTarget) {
  EXPECT_EQ(target->threshold, 30);
  const int64_t before = target->lastRecordTime;
  // A dropped record still returns true: being below the threshold is no failure. Its time is far
  // ahead of the clock, so a drop made only after the time was taken would show in lastRecordTime.
  EXPECT_TRUE(target->write(20, u"", u"", u"", u"", u"", u"", u"debug", nullptr, clock.millis() + 5000000, true));
  target->write(10, u"", u"", u"", u"", u"", u"", u"trace", nullptr, 0, true);
  EXPECT_EQ(target->lastRecordTime, before);
  // The threshold itself passes: with 30 set, levels 10 and 20 are dropped, while 30 and 60 are
  // written.
  target->write(30, u"", u"", u"", u"", u"", u"", u"info", nullptr, 0, true);
  target->write(60, u"", u"", u"", u"", "", "", "fatal", nullptr, 0, true);
  EXPECT_EQ(messages(), (std::vector<std::u16string>{u"info", u"fatal"}));
}

TEST_F(TargetTest, WithoutArgumentsTheFormatIsTheMessage) {
  target->write(30, u"", u"", u"", u"", u"", u"", u"100%s done %d", nullptr, 0, true);
  target->write(30, u"", u"", u"", u"", "", "", "50%s", nullptr, 0, true);
  EXPECT_EQ(messages(), (std::vector<std::u16string>{u"100%s done %d", u"50%s"}));
}

// Both forms share the limit: of 5000 units the first 4094 stay and the last 906 are lost, with no
// mark of the cut in the message.
TEST_F(TargetTest, LongMessagesAreCutTo4094Units) {
  const std::u16string wide(5000, u'w');
  const std::string narrow(5000, 'n');
  writeAt(*target, 0, 30, u"%s", wide.c_str());
  struct Narrow {
    static void write(ostrel::LogTargetDefault& t, const char* format, ...) {
      va_list args;
      va_start(args, format);
      t.write(30, u"", u"", u"", u"", "", "", format, &args, 0, true);
      va_end(args);
    }
  };
  Narrow::write(*target, "%s", narrow.c_str());
  const auto got = messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::u16string(4094, u'w'));
  EXPECT_EQ(got[1], std::u16string(4094, u'n'));
}

TEST_F(TargetTest, NarrowAndWideFormsGiveTheSameRecord) {
  target->write(30, u"a", u"b", u"c", u"d", u"e\u00e9", u"f", u"same text", nullptr, clock.millis(), true);
  // The bytes C3 A9 are UTF-8 for U+00E9, so the lines match only if narrow text is decoded as
  // UTF-8. Whole lines are compared, so a difference in any field fails.
  target->write(30, u"a", u"b", u"c", u"d", "e\xC3\xA9", "f", "same text", nullptr, clock.millis(), true);
  const auto lines = readLog(logPath()).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
}

TEST_F(TargetTest, EveryTargetFormatsTheSameArgumentList) {
  auto second = makeTarget();
  ASSERT_TRUE(second->open());
  struct Both {
    static void write(ostrel::LogTargetDefault& a, ostrel::LogTargetDefault& b, const char16_t* format, ...) {
      va_list args;
      va_start(args, format);
      a.write(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
      // The same list is passed a second time without a new va_start. A write that consumed the
      // caller's list would leave this one reading past the 7, so each must format from a copy.
      b.write(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
      va_end(args);
    }
  };
  Both::write(*target, *second, u"%s %d", u"n", 7);
  EXPECT_EQ(messages(), (std::vector<std::u16string>{u"n 7", u"n 7"}));
}

TEST_F(TargetTest, CloseOfANeverOpenedTargetSucceeds) {
  ostrel::LogTargetDefault fresh;
  EXPECT_TRUE(fresh.close());
  EXPECT_FALSE(fresh.isOpen);
  EXPECT_TRUE(target->close());
  EXPECT_FALSE(target->isOpen);
  EXPECT_FALSE(target->namedLock());
}

// A lock that does not answer within 2000 ms loses no record: they go out
// without it while it is held.
TEST_F(TargetTest, RecordsContinueWithoutALockThatTimedOut) {
  ostrel::LogTargetDefault held;
  // The two names differ on purpose: records go to Held.log, which is read back below, while the
  // child is given Held-timeout.log, the name whose lock it holds.
  held.filePath = logs + platform::pathSeparator() + u"Held.log";
  held.fileName = u"Held-timeout.log";
  ASSERT_TRUE(held.open());
  ASSERT_TRUE(held.useNamedLock());

  testing_support::ChildProcess holder;
  const std::u16string ready = root.file(u"ready");
  ASSERT_TRUE(holder.start(testing_support::siblingProgram(u"logging_child"), {u"hold", logs, u"Held-timeout.log", ready}));
  // Without this wait the first write could take the lock before the child has it, and no timeout
  // would happen.
  ASSERT_TRUE(testing_support::waitForFile(ready));

  EXPECT_TRUE(held.write(30, u"", u"", u"", u"", u"", u"", u"first", nullptr, 0, true));
  // It was true before the write, so the timeout itself turned the lock off; the second record
  // then goes out without asking for it.
  EXPECT_FALSE(held.useNamedLock());
  EXPECT_TRUE(held.write(30, u"", u"", u"", u"", u"", u"", u"second", nullptr, 0, true));
  const auto lines = readLog(held.filePath).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(recordFields(lines[0]).back(), u"first");
  EXPECT_EQ(recordFields(lines[1]).back(), u"second");
}

// The debugger target writes no file, its channel on (always so on
// Windows) or off: pointed at a folder and opened, it makes no log there
// and no lock object beside it, nor a default log in the temporary folder
// when opened without a folder.
TEST_F(LogFolderTest, ConsoleTargetTouchesNoFileWhateverItsChannel) {
  {
    LogTargetConsole console;
    EXPECT_TRUE(console.setLogFolder(logs.c_str()));
    ASSERT_TRUE(console.open());
    EXPECT_TRUE(console.write(30, u"", u"", u"", u"", u"", u"", u"x", nullptr, 0, true));
    EXPECT_TRUE(console.close());
  }
  {
    LogTargetConsole console;
    ASSERT_TRUE(console.open());
    EXPECT_TRUE(console.write(30, u"", u"", u"", u"", u"", u"", u"x", nullptr, 0, true));
  }
  // Listed after both targets are destroyed, so a file left behind by opening, writing, closing or
  // destruction would show.
  EXPECT_EQ(platform::listFolder(logs, u""), std::vector<std::u16string>{});
  EXPECT_EQ(platform::listFolder(temp, u""), std::vector<std::u16string>{});
}

// A file target of another name, derived from the file target, takes its
// folder under its own name: its log, its lock and its clean-up are its
// own, and Install.log beside it is never made or touched.
class NamedFileTarget : public ostrel::LogTargetDefault {
 protected:
  // setLogFolder takes the name from this override, so it must run before open for the log to land
  // under that name.
  const char16_t* logFileName() const override { return u"Setup-notes.log"; }
};

TEST_F(LogFolderTest, ADerivedFileTargetTakesTheFolderUnderItsOwnName) {
  NamedFileTarget target;
  ASSERT_TRUE(target.setLogFolder(logs.c_str()));
  EXPECT_EQ(target.fileName, u"Setup-notes.log");
  ASSERT_TRUE(target.open());
  writeAt(target, clock.millis(), 30, u"record %d", 1);
  EXPECT_TRUE(target.close());
  const auto own = readLog(logs + platform::pathSeparator() + u"Setup-notes.log");
  ASSERT_TRUE(own.exists);
  ASSERT_FALSE(own.lines.empty());
  EXPECT_EQ(recordFields(own.lines.back()).back(), u"record 1");
  EXPECT_FALSE(platform::exists(logPath()));
}

}  // namespace
