/*
 * Checks the conversions between UTF-16 and UTF-8, then the number and narrow formatting helpers.
 * The conversions come in two families, one taking zero-terminated pointers and one taking string
 * objects, and both must give the same results. Malformed text is replaced and still counts as
 * success, and conversion stops at the first zero unit.
 */
#include "utils/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/recording_sink.h"

namespace {

struct Case {
  const char* name;
  std::u16string wide;
  std::string utf8;
};

// Valid text: both directions give each other back.
const Case kRoundTrips[] = {
    {"empty", u"", ""},
    {"ascii", u"abc", "abc"},
    {"two-byte", u"\u00e9", "\xC3\xA9"},
    {"three-byte", u"\u20ac", "\xE2\x82\xAC"},
    {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"mixed", u"a\u00e9\U0001F600z", "a\xC3\xA9\xF0\x9F\x98\x80z"},
};

TEST(StringUtils, ValidTextRoundTripsInBothFamilies) {
  for (const Case& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    // Old content shows that a conversion replaces its output; the "empty" row would expose one
    // that returns early and leaves it.
    std::string narrow = "old";
    ASSERT_TRUE(nativeToUTF8(c.wide.c_str(), narrow));
    EXPECT_EQ(narrow, c.utf8);
    std::u16string wide = u"old";
    ASSERT_TRUE(utf8ToNative(c.utf8.c_str(), wide));
    EXPECT_EQ(wide, c.wide);

    narrow = "old";
    ASSERT_TRUE(wideToUTF8(c.wide, narrow));
    EXPECT_EQ(narrow, c.utf8);
    wide = u"old";
    ASSERT_TRUE(utf8ToWide(c.utf8, wide));
    EXPECT_EQ(wide, c.wide);
  }
}

TEST(StringUtils, MalformedInputBecomesReplacementCharacter) {
  // Set up before the conversions so that a report from any of them would be caught.
  testing_support::RecordingSink sink;
  std::u16string wide;
  ASSERT_TRUE(utf8ToNative("\xC3", wide));
  EXPECT_EQ(wide, u"\uFFFD");
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  ASSERT_TRUE(utf8ToWide(std::string("a\xFF" "b"), wide));
  EXPECT_EQ(wide, u"a\uFFFDb");

  std::string narrow;
  const char16_t loneHigh[] = {0xD800, 0};
  ASSERT_TRUE(nativeToUTF8(loneHigh, narrow));
  // These three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(narrow, "\xEF\xBF\xBD");
  const char16_t loneLow[] = {u'x', 0xDC00, u'y', 0};
  ASSERT_TRUE(wideToUTF8(loneLow, narrow));
  EXPECT_EQ(narrow, "x\xEF\xBF\xBDy");
  EXPECT_TRUE(sink.reports().empty()) << "malformed text is no failure";
}

TEST(StringUtils, TextAfterAnEmbeddedZeroIsNotConverted) {
  std::string narrow;
  // The explicit length 5 keeps "cd" in the string; built from the pointer alone, it would already
  // end at the zero.
  ASSERT_TRUE(wideToUTF8(std::u16string(u"ab\0cd", 5), narrow));
  EXPECT_EQ(narrow, "ab");
  std::u16string wide;
  ASSERT_TRUE(utf8ToWide(std::string("ab\0cd", 5), wide));
  EXPECT_EQ(wide, u"ab");
}

TEST(StringUtils, IntToWStringWritesEveryDigit) {
  // INT_MIN has no positive counterpart in int, so negating it first would overflow.
  EXPECT_EQ(intToWString(INT_MIN), u"-2147483648");
  EXPECT_EQ(intToWString(0), u"0");
  EXPECT_EQ(intToWString(64), u"64");
}

TEST(StringUtils, FormatNarrowCutsAt4095Bytes) {
  const std::string long5000(5000, 'x');
  const std::string out = formatNarrow("%s", long5000.c_str());
  EXPECT_EQ(out.size(), 4095u);
  EXPECT_EQ(out, long5000.substr(0, 4095));
  EXPECT_EQ(formatNarrow("Exit code: %d", 131), "Exit code: 131");
}

}  // namespace
