// The common record as a hostile caller would feed it: texts that end on
// the last readable unit before an inaccessible page, texts rewritten in
// place between records, messages at the length where a record is cut.
// Every record goes through a real target into a real Install.log and must
// hold exactly the bytes of the plain way of making it (record_reference.h).
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_targets.h"
#include "logging/logging_test_support.h"
#include "support/guarded_page.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

using logging_tests::LogFolderTest;
using record_reference::show;
using testing_support::GuardedPage;

namespace {

constexpr uint64_t kPinned = 1797584707042ull;  // the fixture's moment

class RecordEdgesTest : public LogFolderTest {
 protected:
  void SetUp() override {
    target = makeTarget();
    ASSERT_TRUE(target->open());
    offset = testing_support::readBytes(logPath()).size();
  }

  // One record with the columns and level of the fixture, and the line it
  // must add.
  void write(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string cells[6];
    for (int k = 0; k < 6; ++k) cells[k] = record_reference::column(columns[k]);
    lines.push_back(record_reference::line(millis, level, cells, target->separator,
                                           record_reference::formatted(format, args)));
    va_end(args);
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    target->write(level, columns[0], columns[1], columns[2], columns[3], columns[4], columns[5], format, &copy,
                  millis, true);
    va_end(copy);
    va_end(args);
  }

  // The log since SetUp against the expected lines; the first difference
  // is told with the step that made it.
  void expectLog() {
    const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
    size_t at = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      const std::u16string got = written.substr(at, lines[k].size());
      if (got != lines[k]) {
        ADD_FAILURE() << "record " << k << " (" << (k < steps.size() ? steps[k] : std::string()) << ")\n  written:  "
                      << show(got) << "\n  expected: " << show(lines[k]);
        return;
      }
      at += lines[k].size();
    }
    EXPECT_EQ(written.size(), at) << "more than the expected records";
  }

  // What each record was about, for the failure message.
  void step(std::string what) {
    while (steps.size() < lines.size()) steps.emplace_back();
    steps.push_back(std::move(what));
  }

  std::unique_ptr<ostrel::LogTargetDefault> target;
  size_t offset = 0;
  uint64_t millis = kPinned;
  ostrel::LogLevel level = ostrel::kInfo;
  const char16_t* columns[6] = {u"", u"Brennet", u"Brennet", u"Setup", u"", u""};
  std::vector<std::u16string> lines;
  std::vector<std::string> steps;
};

std::u16string letters(size_t length, size_t seed = 0) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'a' + (i * 5 + seed) % 26);
  return text;
}

std::string placement(size_t length, size_t gapBytes) {
  return std::to_string(length) + " units, " + std::to_string(gapBytes) + " bytes before the edge";
}

// ---- Texts ending at the edge of readable memory ----------------------------

// Each column in turn ends at the page edge, 0 to 20 units from it, at even
// and odd addresses, after a record whose column was longer (kept in two
// steps, or at full length) and again after one with the same text.
TEST_F(RecordEdgesTest, ColumnsEndingAtThePageEdge) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  const size_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 20};
  const std::u16string before[] = {letters(12, 3), letters(20, 4), letters(2, 5)};
  for (int k = 0; k < 6; ++k) {
    for (size_t length : lengths) {
      const std::u16string text = letters(length, static_cast<size_t>(k));
      for (size_t gapBytes : testing_support::edgeGaps()) {
        const char16_t* placed = page.place(text, gapBytes);
        ASSERT_NE(placed, nullptr);
        const std::u16string& kept = before[gapBytes % 3];
        columns[k] = kept.c_str();
        step("column " + std::to_string(k) + " kept before");
        write(u"column %d", k);
        columns[k] = placed;
        step("column " + std::to_string(k) + " at " + placement(length, gapBytes));
        write(u"column %d at the edge", k);
        step("the same again");
        write(u"column %d at the edge again", k);
      }
    }
    columns[k] = u"";
  }
  expectLog();
}

// The format itself ends at the page edge: plain formats of every short
// length, and ones that the general path takes.
TEST_F(RecordEdgesTest, FormatsEndingAtThePageEdge) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  // Each takes (at most) an int and then a string.
  std::vector<std::u16string> formats = {u"",         u"%d",         u"%d %s",       u"[%d|%s]",  u"%d%%%s",
                                         u"%d %s %",  u"%d <%s>",    u"%d%s\n",      u"%5d %s",   u"%%",
                                         u"%d %s J"};
  for (size_t n = 1; n <= 20; ++n) formats.push_back(letters(n) + u"%d");
  for (size_t n = 1; n <= 20; ++n) formats.push_back(letters(n));
  for (const std::u16string& format : formats) {
    for (size_t gapBytes : testing_support::edgeGaps()) {
      const char16_t* placed = page.place(format, gapBytes);
      ASSERT_NE(placed, nullptr);
      step("format \"" + show(format) + "\" at " + placement(format.size(), gapBytes));
      write(placed, 42, u"arg");
      step("the same again");
      write(placed, -7, u"other");
    }
  }
  expectLog();
}

// A "%s" argument ends at the page edge, plain or carrying a mark.
TEST_F(RecordEdgesTest, ArgumentsEndingAtThePageEdge) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  for (size_t length = 0; length <= 40; ++length) {
    for (int variant = 0; variant < 3; ++variant) {
      std::u16string text = letters(length, length);
      if (variant == 1 && length > 0) text.back() = u'<';
      if (variant == 2 && length > 0) text.back() = u'\n';
      for (size_t gapBytes : testing_support::edgeGaps()) {
        const char16_t* placed = page.place(text, gapBytes);
        ASSERT_NE(placed, nullptr);
        step("argument \"" + show(text) + "\" at " + placement(length, gapBytes));
        write(u"[%s]", placed);
        write(u"%s", placed);
      }
    }
  }
  expectLog();
}

// Longer "%s" arguments at the page edge: the copy goes thirty-two units a
// step while they lie in the page, then sixteen, eight and one by one, so
// lengths around each of those (a mark last, or a 'J' half way, or none).
TEST_F(RecordEdgesTest, LongArgumentsEndingAtThePageEdge) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  for (size_t length : {31, 32, 33, 39, 47, 48, 49, 56, 63, 64, 65, 71, 72, 95, 96, 97}) {
    for (int variant = 0; variant < 3; ++variant) {
      std::u16string text = letters(length, length);
      if (variant == 1) text.back() = u'<';
      if (variant == 2) text[length / 2] = u'J';
      for (size_t gapBytes : testing_support::edgeGaps()) {
        const char16_t* placed = page.place(text, gapBytes);
        ASSERT_NE(placed, nullptr);
        step("argument \"" + show(text) + "\" at " + placement(length, gapBytes));
        write(u"%d: %s (%d)", 7, placed, 123456);
      }
    }
  }
  expectLog();
}

// ---- Texts rewritten in place between records -------------------------------

// One format buffer, rewritten between records: longer (beyond what the
// kept copy has room for), shorter, plain to not plain and back, the same
// length with other text; and formats that are the tail of another.
TEST_F(RecordEdgesTest, AFormatRewrittenInPlace) {
  std::u16string buffer;
  buffer.reserve(256);
  const char16_t* const address = buffer.data();
  const char16_t* texts[] = {u"%d of %s",
                             u"%d of %s",
                             u"%d af %s",
                             u"%d",
                             u"%d of %s, a much longer format than before, past the copy that was kept %d %d",
                             u"%d of %s",
                             u"%d of <%s>",
                             u"%d of %s",
                             u"%x of %s",
                             u"%d of %s",
                             u"%d of %s %",
                             u"%d of %s",
                             u"%d J %s",
                             u"",
                             u"%d of %s"};
  int n = 0;
  for (const char16_t* text : texts) {
    buffer.assign(text);
    ASSERT_EQ(buffer.data(), address);
    step("format \"" + show(text) + "\"");
    write(buffer.c_str(), n, u"pieces", n + 1, n + 2);
    ++n;
  }
  // The tail of a format, at its own address, as a format of its own; then
  // the whole buffer rewritten under both.
  buffer.assign(u"ab %d cd %s");
  write(buffer.c_str() + 3, 1, u"tail");
  write(buffer.c_str(), 2, u"whole");
  buffer.assign(u"ab %s cd %d");
  step("tail rewritten");
  write(buffer.c_str() + 3, u"tail", 3);
  write(buffer.c_str(), u"whole", 4);
  expectLog();
}

// Formats sixteen bytes apart (and two apart, overlapping), more of them
// than the table of kept formats holds, each rewritten in turn.
TEST_F(RecordEdgesTest, FormatsSharingTableEntriesRewrittenInTurn) {
  char16_t block[12 * 8 + 8] = {};
  auto put = [&](int k, const std::u16string& text) {
    text.copy(block + 8 * k, 7);
    block[8 * k + std::min<size_t>(text.size(), 7)] = 0;
  };
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 12; ++k) {
      const std::u16string text = round % 2 == 0 ? u"f" + letters(1, k) + u"%d" : u"%d" + letters(2, k) + u"%s";
      put(k, text);
      step("slot " + std::to_string(k) + " round " + std::to_string(round));
      write(block + 8 * k, k, u"s");
    }
    // Two bytes apart: a format and its own tail.
    put(0, u"%d%d%s");
    write(block, 1, 2, u"x");
    write(block + 2, 3, u"y");
  }
  expectLog();
}

// The separator rewritten in place (same length, other text), made longer,
// emptied; a column rewritten shorter, longer and empty, across 8 and 16
// units.
TEST_F(RecordEdgesTest, SeparatorAndColumnsRewrittenInPlace) {
  std::u16string column;
  column.reserve(64);
  const char16_t* const address = column.data();
  const char16_t* separators[] = {u" | ", u" : ", u" |  ", u"", u"|", u"!", u" | "};
  const size_t lengths[] = {5, 5, 8, 7, 9, 16, 15, 17, 0, 8, 16, 3, 24, 23};
  int n = 0;
  for (const char16_t* sep : separators) {
    for (size_t length : lengths) {
      target->separator.assign(sep);
      const std::u16string text = letters(length, static_cast<size_t>(n % 3));
      column.assign(text.data(), text.size());
      ASSERT_EQ(column.data(), address);
      for (int k = 0; k < 6; k += 3) columns[k] = column.c_str();
      step("separator \"" + show(sep) + "\", column of " + std::to_string(length));
      write(u"record %d", n++);
    }
  }
  expectLog();
}

// ---- Messages where a record is cut -----------------------------------------

TEST_F(RecordEdgesTest, MessagesAroundTheCut) {
  const size_t kept = ostrel::kMessageKept;
  for (size_t length = kept - 12; length <= kept + 3; ++length) {
    const std::u16string text = letters(length, length);
    step("a string of " + std::to_string(length));
    write(u"%s", text.c_str());
    step("text only of " + std::to_string(length));
    write(text.c_str());
    // The text and a conversion after it: an integer of up to 11 units.
    const std::u16string shorter = letters(length - 11, length);
    step("a string of " + std::to_string(length - 11) + " and INT_MIN");
    write(u"%s%d", shorter.c_str(), INT_MIN);
    write(u"%s%u", shorter.c_str(), UINT_MAX);
    write(u"%s%d", shorter.c_str(), 0);
    const std::u16string percentFormat = letters(length - 1, 1) + u"%%";
    step("text and %% to " + std::to_string(length));
    write(percentFormat.c_str());
    const std::u16string afterText = letters(length - 3, 2) + u"%s";
    step("text then a string to " + std::to_string(length));
    write(afterText.c_str(), u"xyz");
  }
  // The high half of a pair on the last unit a record keeps.
  std::u16string pair = letters(kept - 1) + u"\U0001F600";
  write(u"%s", pair.c_str());
  pair = letters(kept - 2) + u"\U0001F600";
  write(u"%s", pair.c_str());
  expectLog();
}

TEST_F(RecordEdgesTest, ConversionCountsAndOddFormats) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"16 conversions", [&] { write(u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }},
      {"15 conversions and text", [&] { write(u"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d.", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }},
      {"16 conversions and text", [&] { write(u"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d.", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }},
      {"17 conversions", [&] { write(u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17); }},
      {"17 strings", [&] { write(u"%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j", u"k", u"l", u"m", u"n", u"o", u"p", u"q"); }},
      {"percent at the end", [&] { write(u"100%"); }},
      {"percent at the end after a conversion", [&] { write(u"%d%", 5); }},
      {"percent runs", [&] { write(u"%%%%%%%d%%%%", 7); }},
      {"percent runs only", [&] { write(u"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%"); }},
      {"INT_MIN", [&] { write(u"%d|%i", INT_MIN, INT_MIN); }},
      {"INT_MAX and UINT_MAX", [&] { write(u"%d|%u|%u", INT_MAX, UINT_MAX, 0u); }},
      {"null string", [&] { write(u"[%s]", static_cast<const char16_t*>(nullptr)); }},
      {"null and empty strings", [&] { write(u"%s%s%s", u"", static_cast<const char16_t*>(nullptr), u""); }},
      {"percent before the terminator of a string", [&] { write(u"%s%", u"x"); }},
      {"conversions inside a string argument", [&] { write(u"%s|%d", u"%d %s %% %", 9); }},
      {"units that are not characters", [&] { write(u"[%s]", u"\xD800x\xDFFF\xFFFF\xFEFF\xFFFE\x7F\x01"); }},
      {"units that are not characters in the format", [&] { write(u"\xD800|%d|\xDC00\xFFFF", 1); }},
      {"a carriage return alone", [&] { write(u"one\rtwo %s\r", u"three\r"); }},
      {"a tab and other controls", [&] { write(u"\t%s\x1B[0m", u"\x0B\x0C"); }},
      {"a J only in the argument", [&] { write(u"%s", u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc"); }},
  };
  for (const Case& c : cases) {
    step(c.name);
    c.call();
    step(std::string(c.name) + " again");
    c.call();
  }
  expectLog();
}

}  // namespace
