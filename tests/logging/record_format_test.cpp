// The record formatter alone, without a target, a file or a lock: for every
// call of the record table, wide and narrow, formatted or finished, its
// record is the line of the plain way. What any target may build on.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "logging/log_call.h"
#include "logging/record_format.h"
#include "support/record_cases.h"
#include "support/record_reference.h"
#include "support/fake_clock.h"

using record_reference::show;

namespace {

constexpr uint64_t kPinned = 1797584707042ull;  // 2026-12-18 09:05:07.042 UTC
const std::u16string kSeparator = u" | ";
// The last two cells repeat, as wide text, the "five" and "six" that NarrowFormatterWriter passes
// as narrow strings, so one expected line serves both writers. Change them together.
const std::u16string kCells[6] = {u"", u"Brennet", u"Brennet", u"Setup", u"five", u"six"};

// Each write makes the same record twice, once through the formatter and once through
// record_reference, and leaves the pair in got and expected for the test to compare.
class FormatterWriter : public record_cases::RecordWriter {
 public:
  explicit FormatterWriter(ostrel::RecordFormatter& formatter) : formatter_(formatter) {}
  void writeV(const char16_t* format, va_list args) override {
    // The arguments are read twice, and a va_list that has been walked cannot be read again: the
    // formatter takes the copy, the reference takes args itself.
    va_list copy;
    va_copy(copy, args);
    const ostrel::LogCall call = ostrel::wideCall(ostrel::kInfo, columns(), format, &copy, kPinned);
    // The formatter's record comes without its line end, while the reference line has one, so it
    // is added here before the two are compared.
    got = std::u16string(formatter_.record(call, kPinned, kSeparator)) + u"\r\n";
    va_end(copy);
    expected = record_reference::line(kPinned, ostrel::kInfo, kCells, kSeparator,
                                      record_reference::formatted(format, args));
  }
  // A null argument list marks the text as finished: a "%d" in it stays as it is, and the
  // reference takes the text unformatted and uncut. The stamp passed to record() is 1001 ms past
  // the pinned one, 09:05:08.043 after 09:05:07.042, so seconds and milliseconds both change under
  // the same date.
  void writeFinished(const char16_t* text) {
    const ostrel::LogCall call = ostrel::wideCall(ostrel::kError, columns(), text, nullptr, kPinned);
    got = std::u16string(formatter_.record(call, kPinned + 1001, kSeparator)) + u"\r\n";
    expected = record_reference::line(kPinned + 1001, ostrel::kError, kCells, kSeparator, text,
                                      ostrel::MessageCut::None);
  }
  // The pointers lead into kCells, which lives as long as the program, so they stay good after the
  // return.
  static ostrel::RecordColumns columns() {
    return {{kCells[0].c_str(), kCells[1].c_str(), kCells[2].c_str(), kCells[3].c_str(), kCells[4].c_str(),
             kCells[5].c_str()},
            {},
            false};
  }
  // Both strings are overwritten by the next write, so compare them before it.
  std::u16string got;
  std::u16string expected;

 private:
  ostrel::RecordFormatter& formatter_;
};

class NarrowFormatterWriter : public record_cases::NarrowRecordWriter {
 public:
  explicit NarrowFormatterWriter(ostrel::RecordFormatter& formatter) : formatter_(formatter) {}
  void writeV(const char* format, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    const ostrel::NarrowColumns narrow("five", "six");
    const ostrel::LogCall call = narrow.call(ostrel::kInfo, kCells[0].c_str(), kCells[1].c_str(),
                                             kCells[2].c_str(), kCells[3].c_str(), format, &copy, kPinned);
    got = std::u16string(formatter_.record(call, kPinned, kSeparator)) + u"\r\n";
    va_end(copy);
    // Narrow messages are cut by the Utf8Bytes rule, so the reference has to be told; the wide
    // writeV leaves that argument at its default.
    expected = record_reference::line(kPinned, ostrel::kInfo, kCells, kSeparator,
                                      record_reference::formattedNarrow(format, args), ostrel::MessageCut::Utf8Bytes);
  }
  std::u16string got;
  std::u16string expected;

 private:
  ostrel::RecordFormatter& formatter_;
};

class RecordFormatterTest : public ::testing::Test {
 protected:
  // The stamps read as UTC, as the reference writes them.
  testing_support::FakeClock clock{2026, 12, 18, 9, 5, 7, 42};
  // GoogleTest builds a new fixture for each test, so what the formatter keeps passes between the
  // cases of one table but not from the wide test to the narrow one.
  ostrel::RecordFormatter formatter;
};

TEST_F(RecordFormatterTest, EveryWideCallGivesTheLineOfThePlainWay) {
  // One formatter for the whole table: what it keeps from one record to the
  // next (the date text, its buffers) is tested on the following one.
  for (const record_cases::MessageCase& c : record_cases::messageCases()) {
    SCOPED_TRACE(c.group + "/" + c.name);
    FormatterWriter w(formatter);
    c.call(w, c.format.c_str());
    EXPECT_EQ(w.got, w.expected) << show(w.got) << "\n" << show(w.expected);
    w.writeFinished(c.text.c_str());
    EXPECT_EQ(w.got, w.expected) << show(w.got) << "\n" << show(w.expected);
  }
}

TEST_F(RecordFormatterTest, EveryNarrowCallGivesTheLineOfThePlainWay) {
  for (const record_cases::NarrowCase& c : record_cases::narrowCases()) {
    SCOPED_TRACE(c.group + "/" + c.name);
    NarrowFormatterWriter w(formatter);
    c.call(w, c.format.c_str());
    EXPECT_EQ(w.got, w.expected) << show(w.got) << "\n" << show(w.expected);
  }
}

TEST_F(RecordFormatterTest, AUtf8RecordIsTheConversionOfTheWideOne) {
  std::string out;
  // The emoji is two UTF-16 units, D83D DE00, and must become one four-byte sequence, not three
  // bytes for each half.
  EXPECT_EQ(ostrel::recordUtf8(u"caf\u00e9 \U0001F600", out), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The same out string is passed again, so an empty record must not bring back the bytes of the
  // one before.
  EXPECT_EQ(ostrel::recordUtf8(u"", out), "");
}

}  // namespace
