// The plain formatter of the one-pass record: the text of the general
// formatter for every format it takes, kNotPlain for every other, and a
// format rewritten at the same address read afresh.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include "logging/log_record.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "logging/logging_test_support.h"
#include "logging/record_line.h"
#include "support/guarded_page.h"
#include "utils/wide_format.h"

namespace {

using ostrel::PlainFormatter;

constexpr size_t kRoom = ostrel::kMessageKept;

// Both answers for one call: the plain formatter's (nullopt-like flag when
// it declines) and the general formatter's.
struct Both {
  bool plain;
  std::u16string fast;
  std::u16string general;
};

Both formatBoth(PlainFormatter& formatter, size_t room, const char16_t* format, ...) {
  std::u16string out(room + 16, u'#');
  va_list args;
  va_start(args, format);
  const size_t n = formatter.format(&out[0], room, format, args);
  va_end(args);
  // Nothing past the room and the eight units of slack it may write over.
  EXPECT_EQ(out.substr(room + 8), std::u16string(8, u'#'));
  va_start(args, format);
  std::u16string general = formatWideStringV(ostrel::kMessageFormatLimit, format, args);
  va_end(args);
  Both both{n != PlainFormatter::kNotPlain, {}, general};
  if (both.plain) both.fast = out.substr(0, n);
  return both;
}

TEST(PlainFormatterTest, WritesTheTextOfTheGeneralFormatter) {
  PlainFormatter formatter;
  const std::u16string path(70, u'p');
  struct Case {
    const char* name;
    Both both;
  } cases[] = {
      {"empty", formatBoth(formatter, kRoom, u"")},
      {"text only", formatBoth(formatter, kRoom, u"Copying files")},
      {"zero", formatBoth(formatter, kRoom, u"%d", 0)},
      {"int min", formatBoth(formatter, kRoom, u"%d", INT_MIN)},
      {"int max", formatBoth(formatter, kRoom, u"%i", INT_MAX)},
      {"minus one", formatBoth(formatter, kRoom, u"[%d]", -1)},
      {"digit edges", formatBoth(formatter, kRoom, u"%d %d %d %d %d %d", 9, 10, 99, 100, 999999999, 1000000000)},
      {"unsigned max", formatBoth(formatter, kRoom, u"%u", UINT_MAX)},
      // A single leading digit is written with a unit behind it that what
      // follows must write over: every kind of piece after one, and none.
      {"single digits before every piece",
       formatBoth(formatter, kRoom, u"%d%d%u%s%d%%%d|%u", 1, 2, 3u, u"s", 4, 5, 6u)},
      {"single digit after a pair", formatBoth(formatter, kRoom, u"%d %d %d", 10, 7, -3)},
      {"unsigned edges", formatBoth(formatter, kRoom, u"%u/%u/%u", 0u, 4294967295u, 65536u)},
      {"string", formatBoth(formatter, kRoom, u"file %s done", path.c_str())},
      {"empty string", formatBoth(formatter, kRoom, u"[%s]", u"")},
      {"null string", formatBoth(formatter, kRoom, u"%s!", static_cast<const char16_t*>(nullptr))},
      {"percent", formatBoth(formatter, kRoom, u"100%% of %d", 7)},
      {"percent alone", formatBoth(formatter, kRoom, u"%%")},
      {"all together", formatBoth(formatter, kRoom, u"Copying file %d of %d: %s (%u bytes)", 12, 200, path.c_str(),
                                  4096u)},
      {"string of every length",
       formatBoth(formatter, kRoom, u"%s|%s|%s|%s|%s|%s|%s|%s|%s", u"a", u"ab", u"abc", u"abcdefg", u"abcdefgh",
                  u"abcdefghi", u"abcdefghijklmno", u"abcdefghijklmnop", u"abcdefghijklmnopq")},
      {"pairs and high units", formatBoth(formatter, kRoom, u"\U0001F600 %s \u00E9", u"\U0001F601\uFFFF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.both.plain);
    EXPECT_EQ(c.both.general, c.both.fast);
  }
}

TEST(PlainFormatterTest, DeclinesWhatItCannotTellIsPlain) {
  PlainFormatter formatter;
  const std::u16string atRoom(kRoom, u'x');
  const std::u16string pastRoom(kRoom + 1, u'x');
  struct Case {
    const char* name;
    Both both;
    bool plain;
  } cases[] = {
      {"hexadecimal", formatBoth(formatter, kRoom, u"%x", 255), false},
      {"width", formatBoth(formatter, kRoom, u"%5d", 1), false},
      {"flag", formatBoth(formatter, kRoom, u"%-d", 1), false},
      {"long", formatBoth(formatter, kRoom, u"%ld", 1L), false},
      {"narrow string", formatBoth(formatter, kRoom, u"%hs", "a"), false},
      {"character", formatBoth(formatter, kRoom, u"%c", 'a'), false},
      {"percent at the end", formatBoth(formatter, kRoom, u"50%"), false},
      {"markup in the text", formatBoth(formatter, kRoom, u"<user>%s</user>", u"a"), false},
      {"markup in an argument", formatBoth(formatter, kRoom, u"%s", u"<password>x</password>"), false},
      {"a J in the text", formatBoth(formatter, kRoom, u"Job %d", 1), false},
      {"a J in an argument", formatBoth(formatter, kRoom, u"%s", u"eyJhbGciOi"), false},
      {"a line feed", formatBoth(formatter, kRoom, u"%s", u"one\ntwo"), false},
      {"a line feed in the text", formatBoth(formatter, kRoom, u"one\n%d", 2), false},
      {"exactly the room", formatBoth(formatter, kRoom, u"%s", atRoom.c_str()), true},
      {"one past the room", formatBoth(formatter, kRoom, u"%s", pastRoom.c_str()), false},
      {"text past the room", formatBoth(formatter, 4, u"abcde"), false},
      {"integer past the room", formatBoth(formatter, 12, u"ab%d", INT_MIN), false},
      {"more conversions than pieces",
       formatBoth(formatter, kRoom, u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                  14, 15, 16, 17),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plain, c.both.plain);
    if (c.both.plain) {
      EXPECT_EQ(c.both.general, c.both.fast);
    }
  }
}

TEST(PlainFormatterTest, AFormatRewrittenAtItsAddressIsReadAfresh) {
  PlainFormatter formatter;
  char16_t format[32] = u"%d items";
  EXPECT_EQ(u"5 items", formatBoth(formatter, kRoom, format, 5).fast);
  // The same address, other text: a string now, then a shorter text, then
  // one that is no longer plain.
  std::u16string(u"%s items").copy(format, 8);
  EXPECT_EQ(u"many items", formatBoth(formatter, kRoom, format, u"many").fast);
  format[2] = 0;
  EXPECT_EQ(u"few", formatBoth(formatter, kRoom, format, u"few").fast);
  std::u16string(u"%x").copy(format, 2);
  EXPECT_FALSE(formatBoth(formatter, kRoom, format, 10).plain);
  std::u16string(u"%%%d").copy(format, 4);
  format[4] = 0;
  EXPECT_EQ(u"%3", formatBoth(formatter, kRoom, format, 3).fast);
}

// Every integer where its digit count changes, both signs, and the ends of
// both types, alone and between text and other conversions: a digit lost,
// doubled or shifted at any length shows here.
TEST(PlainFormatterTest, IntegersAtEveryDigitEdge) {
  PlainFormatter formatter;
  std::vector<unsigned> values = {0u, 1u, 2147483647u, 2147483648u, 2147483649u, 4000000000u, 4294967294u,
                                  4294967295u};
  for (uint64_t power = 10; power <= 1000000000u; power *= 10) {
    for (uint64_t value : {power - 1, power, power + 1, 2 * power - 1, 5 * power}) {
      if (value <= UINT_MAX) values.push_back(static_cast<unsigned>(value));
    }
  }
  for (unsigned value : values) {
    const int signedValue = static_cast<int>(value);
    const int negated = static_cast<int>(0u - value);
    SCOPED_TRACE(std::to_string(value));
    const Both both[] = {
        formatBoth(formatter, kRoom, u"%u", value),
        formatBoth(formatter, kRoom, u"%d", signedValue),
        formatBoth(formatter, kRoom, u"%i", negated),
        formatBoth(formatter, kRoom, u"(%d)", signedValue),
        formatBoth(formatter, kRoom, u"a %d b %u c %i d", negated, value, signedValue),
        formatBoth(formatter, kRoom, u"%d%u%d%s", signedValue, value, negated, u"tail"),
    };
    for (const Both& b : both) {
      EXPECT_TRUE(b.plain);
      EXPECT_EQ(b.general, b.fast);
    }
  }
}

// One format buffer that ends at the page edge, rewritten in place between
// calls: shorter and longer texts than the copy kept of the last, so that
// the kept copy reaches past the page where the text now ends (or the text
// reaches past where the kept copy ended); at every gap, both parities.
TEST(PlainFormatterTest, AFormatRewrittenInPlaceAtThePageEdge) {
  testing_support::GuardedPage page;
  ASSERT_TRUE(page.ready());
  std::vector<std::u16string> texts;
  for (size_t n : {40, 0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 3, 38, 12}) {
    std::u16string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char16_t>(u'a' + (i * 3 + n) % 26);
    if (n >= 4) text.replace(n / 2, 2, u"%d");
    texts.push_back(text);
  }
  for (size_t gapBytes : testing_support::edgeGaps()) {
    PlainFormatter formatter;
    char16_t* at = const_cast<char16_t*>(page.place(texts[0], gapBytes));
    ASSERT_NE(at, nullptr);
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(std::to_string(text.size()) + " units, " + std::to_string(gapBytes) + " bytes before the edge");
      text.copy(at, text.size());
      at[text.size()] = 0;
      const Both both = formatBoth(formatter, kRoom, at, 12345);
      EXPECT_TRUE(both.plain);
      EXPECT_EQ(both.general, both.fast);
      // The same tail again: the kept copy now matches.
      EXPECT_EQ(both.general, formatBoth(formatter, kRoom, at, 12345).fast);
    }
  }
}

// Formats that cross from one readable page into the next, at every unit
// offset around the page boundary: compared and copied as a whole.
TEST(PlainFormatterTest, FormatsAcrossAPageBoundary) {
  std::vector<char16_t> buffer(3 * 4096 / 2);
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.data());
  char16_t* boundary = reinterpret_cast<char16_t*>((start + 4095) / 4096 * 4096 + 4096);
  const std::u16string texts[] = {u"Copying file %d of %d: %s (%d bytes)", u"%d", u"abcdefghijklmnopq %d"};
  PlainFormatter formatter;
  for (const std::u16string& text : texts) {
    for (size_t before = 0; before <= text.size() + 9; ++before) {
      SCOPED_TRACE(std::to_string(before) + " units before the boundary");
      char16_t* at = boundary - before;
      text.copy(at, text.size());
      at[text.size()] = 0;
      for (int round = 0; round < 2; ++round) {
        const Both both = formatBoth(formatter, kRoom, at, 7, 20000, u"a path", 123456);
        EXPECT_TRUE(both.plain);
        EXPECT_EQ(both.general, both.fast);
      }
      // Rewritten at the same place, one unit of text (not of a
      // conversion) changed past the boundary.
      if (text.size() > before && text[before] != u'%' && (before == 0 || text[before - 1] != u'%')) {
        at[before] = at[before] == u'x' ? u'y' : u'x';
        const Both both = formatBoth(formatter, kRoom, at, 7, 20000, u"a path", 123456);
        EXPECT_TRUE(both.plain);
        EXPECT_EQ(both.general, both.fast);
      }
    }
  }
}

// Messages at the edge of the room, a string before and after other
// pieces: a message is taken when every piece fits as it comes (an integer
// counting at its widest, eleven units), declined when one does not.
TEST(PlainFormatterTest, MessagesAtTheEdgeOfTheRoom) {
  PlainFormatter formatter;
  for (size_t room : {11, 12, 13, 20, 24, 31}) {
    for (size_t length = 0; length <= 32; ++length) {
      const std::u16string string(length, u's');
      struct Case {
        const char* name;
        Both both;
        bool plain;
      } cases[] = {
          {"string, integer", formatBoth(formatter, room, u"%s %d", string.c_str(), 5), length + 1 + 11 <= room},
          {"integer, string", formatBoth(formatter, room, u"%u %s", 123u, string.c_str()),
           room >= 11 && 3 + 1 + length <= room},
          {"string between", formatBoth(formatter, room, u"[%s]%%", string.c_str()), length + 3 <= room},
          {"strings", formatBoth(formatter, room, u"%s%s", string.c_str(), u"abc"), length + 3 <= room},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room) + ", string of " +
                     std::to_string(length));
        EXPECT_EQ(c.plain, c.both.plain);
        if (c.both.plain) {
          EXPECT_EQ(c.both.general, c.both.fast);
        }
      }
    }
  }
}

// The format is parsed into pieces of at most eight units of text, each
// with its conversion, a "%%" turned into a '%' of the text: runs of text
// of every length around eight and sixteen units, with a "%%" at every
// place in them, in rooms that every piece fits and rooms it does not.
TEST(PlainFormatterTest, RunsOfTextOfEveryLengthAroundAPiece) {
  PlainFormatter formatter;
  for (size_t length = 0; length <= 25; ++length) {
    std::u16string run;
    for (size_t i = 0; i < length; ++i) run += static_cast<char16_t>(u'a' + i);
    for (size_t percentAt = 0; percentAt <= length; ++percentAt) {
      const std::u16string withPercent = run.substr(0, percentAt) + u"%%" + run.substr(percentAt);
      const std::u16string formats[] = {run,
                                        withPercent,
                                        run + u"%d" + run,
                                        withPercent + u"%d" + withPercent + u"%s" + run + u"%u",
                                        u"%d" + withPercent + u"%s%%" + run + u"%u"};
      for (const std::u16string& format : formats) {
        const size_t widest = format.size() + 2 * 11 + 4;
        for (size_t room : {kRoom, widest, widest - 10, format.size() / 2, format.size()}) {
          SCOPED_TRACE("format \"" + std::string(format.begin(), format.end()) + "\", room " +
                       std::to_string(room));
          // Every format takes its conversions in this order.
          const Both both = formatBoth(formatter, room, format.c_str(), 7, u"abc", 123456u);
          if (both.plain) {
            EXPECT_EQ(both.general, both.fast);
            EXPECT_LE(both.fast.size(), room);
          } else {
            EXPECT_GT(both.general.size() + 11, room) << "declined, though it fits";
          }
          if (room == kRoom) {
            EXPECT_TRUE(both.plain);
          }
        }
      }
    }
  }
}

// Fifteen conversions are the most a plain format holds, a "%%" counting as
// one: the sixteenth sends the call the general way.
TEST(PlainFormatterTest, FifteenConversionsAndNoMore) {
  PlainFormatter formatter;
  struct Case {
    const char* name;
    Both both;
    bool plain;
  } cases[] = {
      {"fifteen integers",
       formatBoth(formatter, kRoom, u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                  15),
       true},
      {"sixteen integers",
       formatBoth(formatter, kRoom, u"%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                  14, 15, 16),
       false},
      {"fourteen integers and a percent",
       formatBoth(formatter, kRoom, u"%d%d%d%d%d%d%d%%%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14),
       true},
      {"fifteen integers and a percent",
       formatBoth(formatter, kRoom, u"%d%d%d%d%d%d%d%%%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                  14, 15),
       false},
      {"fifteen percents", formatBoth(formatter, kRoom, u"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%"), true},
      {"sixteen percents", formatBoth(formatter, kRoom, u"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plain, c.both.plain);
    if (c.both.plain) {
      EXPECT_EQ(c.both.general, c.both.fast);
    }
  }
}

TEST(PlainFormatterTest, FormatsSharingATableEntryDoNotMix) {
  // More formats than the table holds, at addresses eight apart in turn:
  // every one keeps giving its own text.
  PlainFormatter formatter;
  char16_t formats[24][8];
  for (int k = 0; k < 24; ++k) {
    std::u16string text = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + k)) + u"%d";
    text.copy(formats[k], text.size());
    formats[k][text.size()] = 0;
  }
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 24; ++k) {
      const Both both = formatBoth(formatter, kRoom, formats[k], round);
      ASSERT_TRUE(both.plain);
      EXPECT_EQ(both.general, both.fast);
    }
  }
}

}  // namespace

namespace {

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;

// A logger's column assigned anew keeps its buffer when the text is no
// longer than before: the record laid out next must still read the new text.
TEST_F(LogFolderTest, ALoggerColumnAssignedAnewIsReadAfresh) {
  LogTargetRegistry registry;
  std::unique_ptr<ostrel::LogTargetDefault> target = makeTarget();
  ASSERT_TRUE(registry.addTarget(target.get()));
  ostrel::Logger logger;
  logger.registry = &registry;
  const char16_t* const texts[] = {u"Brennet", u"Brennex", u"Bren", u"", u"Brennet", u"BrennetBrennetBr"};
  for (const char16_t* text : texts) {
    logger.context2 = text;
    logger.context4 = text;
    logger.info(u"step %d", 1);
    logger.info(u"step %d", 2);
  }
  registry.removeTarget(target.get());
  const logging_tests::LogContent log = readLog(logPath());
  std::vector<std::u16string> seen;
  for (const std::u16string& line : log.lines) {
    const std::vector<std::u16string> fields = recordFields(line);
    if (fields.size() == 10 && fields[9].rfind(u"step ", 0) == 0) {
      EXPECT_EQ(fields[3], fields[5]) << "columns 2 and 4 hold the same text";
      seen.push_back(fields[3]);
    }
  }
  ASSERT_EQ(seen.size(), 2 * (sizeof texts / sizeof texts[0]));
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], texts[k / 2]) << "record " << k;
}

}  // namespace
