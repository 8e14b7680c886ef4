// Every record a target writes holds exactly the bytes of the plain way of
// making it: the general formatter over the whole message, masking, the
// token rule, indented record-like lines, the cut, then the layout. The
// records go through a real target into a real Install.log, one after the
// other, so that whatever a target keeps from one record to the next (the
// time stamp of the second, the fields in front of the message, the columns)
// is tested on the following record too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_target_registry.h"
#include "logging/log_targets.h"
#include "logging/logging_test_support.h"
#include "support/record_cases.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

using logging_tests::LogFolderTest;
using record_cases::MessageCase;
using record_reference::show;

namespace {

// The moment that the fixture pins, and record times around it.
constexpr uint64_t kPinned = 1797584707042ull;  // 2026-12-18 09:05:07.042 UTC
static_assert(kPinned % 1000 == 42, "the pinned milliseconds");

// Writes records through one target and keeps the lines they must add.
class TargetWriter : public record_cases::RecordWriter {
 public:
  explicit TargetWriter(ostrel::LogTargetDefault& target) : target_(target) {}

  // What the next record is made of, besides its message.
  uint64_t millis = kPinned;
  ostrel::LogLevel level = ostrel::kInfo;
  const char16_t* columns[6] = {u"", u"Brennet", u"Brennet", u"", u"", u""};

  void writeV(const char16_t* format, va_list args) override {
    lastText = record_reference::formatted(format, args);
    expect(lastText, ostrel::MessageCut::Units);
    va_list copy;
    va_copy(copy, args);
    target_.write(level, columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], format, &copy,
                  millis, true);
    va_end(copy);
  }

  // A finished message, with no argument list: taken as it stands, uncut.
  void writeFinished(const char16_t* message) {
    lastText = message;
    expect(lastText, ostrel::MessageCut::None);
    target_.write(level, columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], message, nullptr,
                  millis, true);
  }

  std::u16string lastText;
  std::vector<std::u16string> lines;

 private:
  void expect(const std::u16string& text, ostrel::MessageCut cut) {
    // Below the threshold nothing at all reaches the log.
    if (level < target_.threshold) return;
    std::u16string cells[6];
    for (int k = 0; k < 6; ++k) cells[k] = record_reference::column(columns[k]);
    lines.push_back(record_reference::line(millis, level, cells, target_.separator, text, cut));
  }

  ostrel::LogTargetDefault& target_;
};

// The log from byte offset on, held against the expected lines one by one.
void expectLines(const std::u16string& path, size_t offset, const std::vector<std::u16string>& lines) {
  const std::u16string written = record_reference::unitsOf(testing_support::readBytes(path), offset);
  const std::string difference = record_reference::firstDifference(written, lines);
  EXPECT_TRUE(difference.empty()) << difference;
}

class RecordPathsTest : public LogFolderTest {
 protected:
  void SetUp() override {
    target = makeTarget();
    ASSERT_TRUE(target->open());
    // The header of a new log is written when it opens; records follow.
    offset = testing_support::readBytes(logPath()).size();
    writer = std::make_unique<TargetWriter>(*target);
  }
  void expectLog() { expectLines(logPath(), offset, writer->lines); }

  std::unique_ptr<ostrel::LogTargetDefault> target;
  std::unique_ptr<TargetWriter> writer;
  size_t offset = 0;
};

class MessageThroughTarget : public RecordPathsTest, public ::testing::WithParamInterface<std::string> {};

// Each call of a group three times: with the usual columns, with other
// columns, a level and a time of another second, and its text as a finished
// message. The cases of a group follow one another in one log.
TEST_P(MessageThroughTarget, RecordsHoldTheBytesOfThePlainWay) {
  for (const MessageCase& c : record_cases::messagesOf(GetParam())) {
    SCOPED_TRACE(c.name);
    const size_t start = testing_support::readBytes(logPath()).size();
    TargetWriter w(*target);
    c.call(w, c.format.c_str());
    EXPECT_EQ(w.lastText, c.text) << "formatted:\n  " << show(w.lastText) << "\nexpected:\n  " << show(c.text);

    w.millis = kPinned + 1001;
    w.level = ostrel::kError;
    const char16_t* other[6] = {u"c1", nullptr, u"Module", u"Component-ABCDEFGHIJ", u"ctx5", u"x"};
    std::copy(std::begin(other), std::end(other), w.columns);
    c.call(w, c.format.c_str());

    w.millis = kPinned + 1001 + 5;
    w.level = ostrel::kWarn;
    w.writeFinished(c.text.c_str());
    expectLines(logPath(), start, w.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, MessageThroughTarget, ::testing::ValuesIn(record_cases::messageGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The narrow form of write: UTF-8 columns 5 and 6 and format, the message
// cut by the bytes of its UTF-8 form.
class NarrowTargetWriter : public record_cases::NarrowRecordWriter {
 public:
  NarrowTargetWriter(ostrel::LogTargetDefault& target, std::vector<std::u16string>& lines)
      : target_(target), lines_(lines) {}

  uint64_t millis = kPinned;
  ostrel::LogLevel level = ostrel::kInfo;
  const char16_t* wideColumns[4] = {u"", u"Brennet", u"Brennet", u""};
  const char* column5 = "";
  const char* column6 = "";

  void writeV(const char* format, va_list args) override {
    lastText = record_reference::formattedNarrow(format, args);
    expect(lastText, ostrel::MessageCut::Utf8Bytes);
    va_list copy;
    va_copy(copy, args);
    target_.write(level, wideColumns[0], wideColumns[1], wideColumns[2], wideColumns[3], column5, column6, format,
                  &copy, millis, true);
    va_end(copy);
  }
  void writeFinished(const char* message) {
    lastText = record_reference::widened(message);
    expect(lastText, ostrel::MessageCut::None);
    target_.write(level, wideColumns[0], wideColumns[1], wideColumns[2], wideColumns[3], column5, column6, message,
                  nullptr, millis, true);
  }

  std::u16string lastText;

 private:
  void expect(const std::u16string& text, ostrel::MessageCut cut) {
    if (level < target_.threshold) return;
    const std::u16string cells[6] = {
        record_reference::column(wideColumns[0]), record_reference::column(wideColumns[1]),
        record_reference::column(wideColumns[2]), record_reference::column(wideColumns[3]),
        record_reference::widened(column5 ? column5 : ""), record_reference::widened(column6 ? column6 : "")};
    lines_.push_back(record_reference::line(millis, level, cells, target_.separator, text, cut));
  }

  ostrel::LogTargetDefault& target_;
  std::vector<std::u16string>& lines_;
};

class NarrowMessageThroughTarget : public RecordPathsTest, public ::testing::WithParamInterface<std::string> {};

// As for wide formats: the usual columns, then others (UTF-8 ones among
// them) at another level and second, then the text as a finished message
// (in UTF-8).
TEST_P(NarrowMessageThroughTarget, RecordsHoldTheBytesOfThePlainWay) {
  for (const record_cases::NarrowCase& c : record_cases::narrowOf(GetParam())) {
    SCOPED_TRACE(c.name);
    const size_t start = testing_support::readBytes(logPath()).size();
    std::vector<std::u16string> lines;
    NarrowTargetWriter narrow(*target, lines);
    c.call(narrow, c.format.c_str());
    EXPECT_EQ(narrow.lastText, c.text) << "formatted:\n  " << show(narrow.lastText) << "\nexpected:\n  "
                                       << show(c.text);

    narrow.millis = kPinned + 1001;
    narrow.level = ostrel::kError;
    narrow.wideColumns[0] = u"c1";
    narrow.wideColumns[3] = nullptr;
    narrow.column5 = "f\xC3\xBCnf";
    narrow.column6 = nullptr;
    c.call(narrow, c.format.c_str());

    narrow.millis = kPinned + 1001 + 5;
    narrow.level = ostrel::kWarn;
    narrow.column5 = "";
    narrow.column6 = "six";
    narrow.writeFinished(testing_support::u8(c.text).c_str());
    expectLines(logPath(), start, lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, NarrowMessageThroughTarget, ::testing::ValuesIn(record_cases::narrowGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A target that writes UTF-8 lines: the same records, each line in UTF-8.
class Utf8OutputThroughTarget : public LogFolderTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    target = std::make_unique<ostrel::LogTargetDefault>();
    target->wideOutput = false;
    ASSERT_TRUE(target->setLogFolder(logs.c_str()));
    ASSERT_TRUE(target->open());
  }
  std::unique_ptr<ostrel::LogTargetDefault> target;
};

std::string utf8Of(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int bytes = platform::utf16ToUtf8(text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
  if (bytes > 0) platform::utf16ToUtf8(text.data(), static_cast<int>(text.size()), &out[0], bytes);
  return out;
}

void expectUtf8Records(ostrel::LogTargetDefault& target, const std::u16string& path, const std::string& group) {
  for (const MessageCase& c : record_cases::messagesOf(group)) {
    SCOPED_TRACE(c.name);
    const size_t start = testing_support::readBytes(path).size();
    TargetWriter w(target);
    c.call(w, c.format.c_str());
    w.level = ostrel::kError;
    w.writeFinished(c.text.c_str());
    std::string expected;
    for (const std::u16string& line : w.lines) expected += utf8Of(line);
    const std::string written = testing_support::readBytes(path).substr(start);
    if (written != expected) {
      size_t first = 0;
      while (first < written.size() && first < expected.size() && written[first] == expected[first]) ++first;
      ADD_FAILURE() << "differs from byte " << first << " on\n  written:  "
                    << show(testing_support::u16(written.substr(first, 300))) << "\n  expected: "
                    << show(testing_support::u16(expected.substr(first, 300)));
    }
  }
}

TEST_P(Utf8OutputThroughTarget, RecordsHoldTheUtf8BytesOfThePlainWay) { expectUtf8Records(*target, logPath(), GetParam()); }

std::vector<std::string> groupsUpToTheCut() {
  std::vector<std::string> groups = record_cases::messageGroups();
  groups.erase(std::remove(groups.begin(), groups.end(), "long_messages"), groups.end());
  return groups;
}

INSTANTIATE_TEST_SUITE_P(Groups, Utf8OutputThroughTarget, ::testing::ValuesIn(groupsUpToTheCut()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A UTF-8 target masks a long wide message in full and only then cuts it,
// as a UTF-16 one does: it used to cut at 4,094 units first and never after,
// so a lone high half at the cut became U+FFFD, the text after a long masked
// value was lost, and a mask or an indent took the record past the cut.
TEST_F(LogFolderTest, Utf8OutputMasksLongMessagesBeforeTheCut) {
  ostrel::LogTargetDefault target;
  target.wideOutput = false;
  ASSERT_TRUE(target.setLogFolder(logs.c_str()));
  ASSERT_TRUE(target.open());
  expectUtf8Records(target, logPath(), "long_messages");
}

// Columns of every length up to 20 change from record to record and change
// back, in buffers rewritten in place (the same address, new content); the
// level, the separator and the time change on their own steps.
TEST_F(RecordPathsTest, ColumnsLevelsAndSeparatorsChangingBetweenRecords) {
  std::u16string buffers[6];
  for (std::u16string& b : buffers) b.reserve(64);
  const char16_t* addresses[6];
  for (int k = 0; k < 6; ++k) addresses[k] = buffers[k].data();
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const ostrel::LogLevel levels[] = {ostrel::kInfo, ostrel::kInfo, ostrel::kWarn, ostrel::kDebug, ostrel::kError,
                                     ostrel::kFatal, ostrel::kNone, 35, 99, ostrel::kInfo};
  const char16_t* separators[] = {u" | ", u" | ", u"|", u"", u" :: ", u" | "};
  // The contents of each step: a length per column, and whether the step
  // repeats the one before it (the same texts again) or brings that of two
  // steps back.
  for (int step = 0; step < 64; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int base = step % 5 == 3 ? step - 2 : step % 5 == 4 ? step - 1 : step;
    for (int k = 0; k < 6; ++k) {
      const size_t length = static_cast<size_t>((base * 7 + k * 3) % 21);
      std::u16string text;
      for (size_t i = 0; i < length; ++i) text += kLetters[(base + k + i) % 52];
      buffers[k].assign(text);
      ASSERT_EQ(buffers[k].data(), addresses[k]) << "the buffer moved: the case needs a larger reserve";
      writer->columns[k] = buffers[k].c_str();
    }
    // Now and then a column left out, or two columns sharing one text.
    if (step % 7 == 5) writer->columns[step % 6] = nullptr;
    if (step % 9 == 2) writer->columns[1] = writer->columns[2];
    writer->level = levels[step % 10];
    target->separator = separators[(step / 4) % 6];
    // Seconds forwards and, once, backwards; milliseconds every step.
    writer->millis = kPinned + static_cast<uint64_t>(step / 3) * 1000 + static_cast<uint64_t>(step * 37 % 1000);
    if (step == 40) writer->millis = kPinned - 3000;
    if (step % 2 == 0) {
      writer->write(u"step %d of %s", step, u"the table");
    } else {
      writer->write(u"step %d", step);
    }
  }
  expectLog();
}

// Two threads take turns on one target (its caller serialises the calls, as
// the session does): each record carries the id of the thread that wrote it.
TEST_F(RecordPathsTest, TwoThreadsEachWithItsOwnThreadId) {
  std::mutex turn;
  auto run = [&](const char16_t* name) {
    for (int i = 0; i < 40; ++i) {
      std::lock_guard<std::mutex> hold(turn);
      writer->columns[3] = name;
      writer->millis = kPinned + static_cast<uint64_t>(i);
      writer->write(u"%s %d", name, i);
    }
  };
  std::thread first(run, u"first");
  std::thread second(run, u"second-thread");
  first.join();
  second.join();
  run(u"main");
  expectLog();
}


// A worker may pass a null format: the record is that of an empty message,
// in either width, with an argument list or without one, through the
// target's own write and through the registry; and the process goes on.
void writeWithList(ostrel::LogTargetDefault& target, bool narrow, uint64_t millis, ...) {
  va_list args;
  va_start(args, millis);
  if (narrow) {
    target.write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", "", "", static_cast<const char*>(nullptr), &args,
                 millis, true);
  } else {
    target.write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", u"", u"", static_cast<const char16_t*>(nullptr),
                 &args, millis, true);
  }
  va_end(args);
}

void dispatchWithList(bool narrow, ...) {
  va_list args;
  va_start(args, narrow);
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  if (narrow) {
    registry.dispatch(u"Brennet", ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", "", "",
                      static_cast<const char*>(nullptr), &args);
  } else {
    registry.dispatch(u"Brennet", ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", u"", u"",
                      static_cast<const char16_t*>(nullptr), &args);
  }
  va_end(args);
}

TEST_F(RecordPathsTest, NullFormatIsAnEmptyMessage) {
  struct Case {
    const char* name;
    bool narrow;
    bool withList;
    bool viaRegistry;
  };
  const Case cases[] = {
      {"wide, with a list", false, true, false},      {"wide, finished", false, false, false},
      {"narrow, with a list", true, true, false},     {"narrow, finished", true, false, false},
      {"wide, registry, with a list", false, true, true}, {"narrow, registry, with a list", true, true, true},
  };
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t start = testing_support::readBytes(logPath()).size();
    writer->lines.clear();
    // Twice: the second record finds whatever the first one left kept.
    for (int round = 0; round < 2; ++round) {
      uint64_t millis = kPinned + static_cast<uint64_t>(round);
      if (c.viaRegistry) {
        ASSERT_TRUE(registry.addTarget(target.get()));
        dispatchWithList(c.narrow, 7, u"unused");
        registry.removeTarget(target.get());
        millis = 0;
      } else if (c.withList) {
        writeWithList(*target, c.narrow, millis, 7, u"unused");
      } else if (c.narrow) {
        target->write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", "", "", static_cast<const char*>(nullptr),
                      nullptr, millis, true);
      } else {
        target->write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", u"", u"",
                      static_cast<const char16_t*>(nullptr), nullptr, millis, true);
      }
      if (millis == 0) continue;
      const std::u16string cells[6] = {u"", u"Brennet", u"Brennet", u"", u"", u""};
      writer->lines.push_back(
          record_reference::line(millis, ostrel::kInfo, cells, target->separator, u"", ostrel::MessageCut::None));
    }
    if (c.viaRegistry) {
      // The time is the target's own: the records are read back whole and
      // their messages held against the empty one.
      const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), start);
      size_t lines = 0;
      for (size_t at = 0; (at = written.find(u"\r\n", at)) != std::u16string::npos; at += 2) ++lines;
      EXPECT_EQ(lines, 2u);
      const std::u16string tail = target->separator + u"\r\n";
      EXPECT_EQ(written.compare(written.size() - tail.size(), tail.size(), tail), 0) << show(written);
    } else {
      expectLines(logPath(), start, writer->lines);
    }
  }
}

}  // namespace
