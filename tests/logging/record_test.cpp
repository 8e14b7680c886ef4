/*
 * Holds single log records, built in memory, against their exact expected text. The RecordTest
 * fixture sets a fake clock to a known moment and sends each case through one target's
 * buildRecord, so the time stamp, level, columns, thread id and message can be compared unit by
 * unit. The token search and the masking are also called directly, on tables of cases and on
 * generated texts, which shows whether a wrong record comes from those steps or from the layout.
 * The target lives for a whole test, so its separator and last record time carry over from one
 * build to the next.
 */
#include "logging/log_record.h"

#include <gtest/gtest.h>

#include <cctype>

#include "logging/log_targets.h"
#include "support/fake_clock.h"

using testing_support::FakeClock;

namespace {

// The id differs from run to run, so expected records splice it in and take lengths from it
// instead of spelling it out.
std::u16string threadId() { return std::u16string(ostrel::threadIdText()); }

// A new fixture object is made for each test, so a separator or a cached second set in one test
// cannot reach another.
class RecordTest : public ::testing::Test {
 protected:
  // The defaults are an empty first column, two name columns and three empty ones, so a test names
  // only what it varies. A time of 0 is replaced by the fake clock's time before the call, so the
  // target's own handling of 0 cannot be tested through this helper.
  std::u16string build(ostrel::LogLevel level, const std::u16string& message, uint64_t time = 0,
                       const char16_t* c1 = u"", const char16_t* c2 = u"Brennet", const char16_t* c3 = u"Brennet",
                       const char16_t* c4 = u"", const char16_t* c5 = u"", const char16_t* c6 = u"") {
    std::u16string record;
    target.buildRecord(time ? time : clock.millis(), level, c1, c2, c3, c4, c5, c6, message, record);
    return record;
  }

  FakeClock clock{2026, 12, 18, 9, 5, 7, 42};
  ostrel::LogTargetDefault target;
};

// Nine separators join ten fields, and an empty column still gets its own, which is why blanks
// pile up between the bars. The last record time is kept in whole seconds, hence the division by
// 1000.
TEST_F(RecordTest, LayoutOfAFreshLoggersTrace) {
  EXPECT_EQ(build(10, u"x"), u"12/18/26 09:05:07:042 | [TRACE] |  | Brennet | Brennet |  |  |  | " + threadId() + u" | x");
  EXPECT_EQ(target.lastRecordTime, static_cast<int64_t>(clock.millis() / 1000));
}

TEST_F(RecordTest, RecordTimeZeroMeansNow) {
  std::u16string record;
  // Called directly because build() would swap the 0 for a real time. The first 21 units are the
  // whole time stamp: 8 for the date, a blank, and 12 for the time with its milliseconds.
  target.buildRecord(0, 30, u"", u"", u"", u"", u"", u"", u"m", record);
  EXPECT_EQ(record.substr(0, 21), u"12/18/26 09:05:07:042");
}

// The set time ends in 7 ms, so adding 993 gives exactly 1000 and rolls over the second, the day
// and the date in one step.
TEST_F(RecordTest, MillisecondsHaveThreeDigitsAndTheSecondTextFollowsTheTime) {
  clock.set(2027, 1, 2, 23, 59, 59, 7);
  const uint64_t t = FakeClock::millis();
  EXPECT_EQ(build(30, u"m", t).substr(0, 21), u"01/02/27 23:59:59:007");
  // The cached text of one second must not leak into the next.
  EXPECT_EQ(build(30, u"m", t + 993).substr(0, 21), u"01/03/27 00:00:00:000");
  // Goes back to the second before: t - 7 is its start, and 999 more is its last millisecond. A
  // cache that only noticed time moving forwards would fail here.
  EXPECT_EQ(build(30, u"m", t - 7 + 999).substr(0, 21), u"01/02/27 23:59:59:999");
}

// Columns and separators are copied by their length in fixed-size moves:
// every length up to past the largest move lands whole and in place.
TEST_F(RecordTest, ColumnsOfEveryLengthLandWhole) {
  const std::u16string letters = u"abcdefghijklmnopqrstuvwxyz";
  for (size_t length = 0; length <= letters.size(); ++length) {
    const std::u16string column = letters.substr(0, length);
    // Takes the end of the alphabet where column takes its start: length 3 gives "abc" and "xyz".
    // Neighbouring columns thus hold different letters up to length 25, and units spilled from one
    // into the next show up.
    const std::u16string other = letters.substr(letters.size() - length);
    EXPECT_EQ(build(30, u"m", 0, column.c_str(), other.c_str(), column.c_str(), u"", other.c_str(), column.c_str()),
              u"12/18/26 09:05:07:042 | [INFO] | " + column + u" | " + other + u" | " + column + u" |  | " + other +
                  u" | " + column + u" | " + threadId() + u" | m")
        << length;
  }
  // With no separator the fields touch, so a fixed-size move that copied more than the separator's
  // length would leave stray units between them.
  target.separator = u"";
  EXPECT_EQ(build(60, u"m", 0, u"a", u"b", u"", u"", u"", u""), u"12/18/26 09:05:07:042[FATAL]ab" + threadId() + u"m");
  // A four-unit separator after the empty one: the target must use the present length, not one
  // remembered from the records before. The five empty columns after "a" give six separators in a
  // row.
  target.separator = u" :: ";
  EXPECT_EQ(build(20, u"m", 0, u"a", u"", u"", u"", u"", u""), u"12/18/26 09:05:07:042 :: [DEBUG] :: a ::  ::  ::  ::  ::  :: " + threadId() +
                                              u" :: m");
}

TEST_F(RecordTest, NullAndEmptyColumnsGiveTheSameRecord) {
  EXPECT_EQ(build(30, u"m", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            build(30, u"m", 0, u"", u"", u"", u"", u"", u""));
}

// The tail compared is the thread id plus the three units of " | ", so nothing may follow the last
// separator when the message is empty.
TEST_F(RecordTest, EmptyMessageEndsWithTheSeparator) {
  const std::u16string record = build(30, u"");
  EXPECT_EQ(record.substr(record.size() - 3 - threadId().size()), threadId() + u" | ");
}

// 0 and 80 lie on either side of the levels named in these tests, 10 to 60, and both must still
// give a readable level field.
TEST_F(RecordTest, UnnamedLevelsAreWrittenAsAll) {
  EXPECT_NE(build(0, u"m").find(u" | [ALL] | "), std::u16string::npos);
  EXPECT_NE(build(80, u"m").find(u" | [ALL] | "), std::u16string::npos);
}

// The record step looks for markup and tokens in blocks of units; whatever
// block they fall in, and in a message longer than a block or shorter, the
// value is masked and the token refused.
TEST_F(RecordTest, MarkupAndTokensAreFoundAnywhereInTheMessage) {
  const std::u16string prefix = u"12/18/26 09:05:07:042 | [INFO] |  | Brennet | Brennet |  |  |  | " + threadId() + u" | ";
  for (size_t before = 0; before < 20; ++before) {
    const std::u16string head(before, u'm');
    // The one-unit value grows to four asterisks, so the closing tag has to move along with it at
    // each offset.
    EXPECT_EQ(build(30, head + u"<user>u</user>"), prefix + head + u"<user>****</user>") << before;
    // The level field starts at unit 24, after the 21 of the time stamp and a separator, and
    // "[INFO]" and "[WARN]" are both six units long, so the rest of the prefix resumes at 30. The
    // notice replaces the whole message, the leading letters included.
    EXPECT_EQ(build(30, head + u"eyJa.eyJb"), prefix.substr(0, 24) + u"[WARN]" + prefix.substr(30) + ostrel::kTokenNotice.data())
        << before;
    // A lone J and a lone < are units that a block scan may stop at, yet they form neither a token
    // nor a tag, so the message must come through unchanged.
    EXPECT_EQ(build(30, head + u"J<"), prefix + head + u"J<") << before;
  }
}

// Starts from TRACE to show that the level is raised as well as the text replaced. The notice is
// 39 units long, and comparing that many from the end proves that no part of the token follows it.
TEST_F(RecordTest, TokenReplacesTheMessageAndRaisesTheLevel) {
  const std::u16string record = build(10, u"Bearer eyJhbGciOi.eyJzdWIiOi.c2ln");
  EXPECT_NE(record.find(u" | [WARN] | "), std::u16string::npos);
  EXPECT_EQ(record.substr(record.size() - 39), u"Found access/device token. Log skipped.");
}

// A token needs an "eyJ" and, from that position on, a ".eyJ", in exact case. In "a.eyJx" the
// first "eyJ" is at 2 and the only dot at 1, so the search from 2 fails; in "a.eyJx.eyJy" it finds
// the dot at 6.
TEST(AccessTokenTest, Table) {
  const struct {
    const char16_t* message;
    bool token;
  } cases[] = {
      {u"eyJhbGc.eyJzdWI.sig", true},
      {u"a.eyJx", false},           // the only eyJ is the one inside .eyJ
      {u"a.eyJx.eyJy", true},       // two of them
      {u"eyJ alone", false},
      {u"x.eyJa then eyJb", false},
      {u"EYJ.EYJ", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.message)));
    EXPECT_EQ(ostrel::containsAccessToken(c.message), c.token);
  }
}

// The token scan skips ahead by what it reads; against the plain definition
// (an "eyJ", then ".eyJ" from there on) over every text of up to seven
// units made of the letters that matter, so that no skip jumps a token.
TEST(AccessTokenTest, AgreesWithThePlainSearchOnEveryShortText) {
  // Seven units is the shortest length that can hold a token, so among the 97,656 texts only
  // "eyJ.eyJ" is expected to match; the others guard against false hits.
  const char16_t letters[] = {u'e', u'y', u'J', u'.', u'x'};
  for (size_t length = 0; length <= 7; ++length) {
    size_t combinations = 1;
    for (size_t k = 0; k < length; ++k) combinations *= 5;
    std::u16string text(length, u' ');
    for (size_t code = 0; code < combinations; ++code) {
      size_t rest = code;
      // Reads the code as a base-5 number, lowest digit first, so each code gives a different
      // text. Code 34805 has the digits 0, 1, 2, 3, 0, 1, 2 and spells "eyJ.eyJ".
      for (size_t k = 0; k < length; ++k, rest /= 5) text[k] = letters[rest % 5];
      const size_t first = text.find(u"eyJ");
      const bool expected = first != std::u16string::npos && text.find(u".eyJ", first) != std::u16string::npos;
      // An assertion that ends the test at the first mismatch, since a broken scan could otherwise
      // report thousands of failures.
      ASSERT_EQ(ostrel::containsAccessToken(text), expected) << testing::PrintToString(text);
    }
  }
}

// Markup is found wherever it starts and however long the text around it,
// for the scan reads several units at a time.
TEST(MaskCredentialsTest, FindsMarkupAtEveryOffset) {
  for (size_t before = 0; before < 12; ++before) {
    for (size_t after = 0; after < 6; ++after) {
      const std::u16string head(before, u'a');
      const std::u16string tail(after, u'b');
      std::u16string text = head + u"<password>pw</password>" + tail;
      ostrel::maskCredentials(text);
      EXPECT_EQ(text, head + u"<password>****</password>" + tail) << before << " " << after;
    }
  }
  // The unit just above < in value must not be taken for it. 37 is odd, so a scan in blocks of 2,
  // 4 or 8 units also has a remainder to handle.
  std::u16string unmarked(37, u'<' + 1);
  ostrel::maskCredentials(unmarked);
  EXPECT_EQ(unmarked, std::u16string(37, u'<' + 1));
}

struct MaskCase {
  const char* name;
  std::u16string message;
  std::u16string expected;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, Masks) {
  std::u16string text = GetParam().message;
  ostrel::maskCredentials(text);
  EXPECT_EQ(text, GetParam().expected);
}

// A value that is not empty becomes four asterisks whatever its length, and the tags keep their
// spelling. Openings and closings of a key pair by nesting, and a value left open is masked to the
// end of the text. Overlapping or touching values share one mask: in
// "<password>a<user>b</password>c</user>" the password covers "a<user>b" and the user
// "b</password>c", so everything from a to c goes and "<password>****</user>" remains.
INSTANTIATE_TEST_SUITE_P(
    Credentials, MaskTest,
    ::testing::Values(
        MaskCase{"plain", u"a<password>secret</password>b", u"a<password>****</password>b"},
        MaskCase{"one unit", u"<password>x</password>", u"<password>****</password>"},
        MaskCase{"mixed case keeps the tags", u"<Password>s</Password><PASSWORD>t</PASSWORD>",
                 u"<Password>****</Password><PASSWORD>****</PASSWORD>"},
        MaskCase{"empty element stays empty", u"<password></password>", u"<password></password>"},
        MaskCase{"every element of a key", u"<password>a</password><password>b</password>",
                 u"<password>****</password><password>****</password>"},
        MaskCase{"empty then filled", u"<user></user><user>bob</user>", u"<user></user><user>****</user>"},
        MaskCase{"attributes", u"<password type=\"plain\">hunter2</password>",
                 u"<password type=\"plain\">****</password>"},
        MaskCase{"white space after the name", u"<password\n>p</password><user\tid='1'>u</user>",
                 u"<password\n>****</password><user\tid='1'>****</user>"},
        MaskCase{"self-closing has no value", u"<password type=\"x\"/>tail</password>",
                 u"<password type=\"x\"/>tail</password>"},
        MaskCase{"two keys", u"<user>bob</user><proxypassword>pw</proxypassword>",
                 u"<user>****</user><proxypassword>****</proxypassword>"},
        MaskCase{"hyphenated keys", u"<proxy-user>u</proxy-user><proxy-password>p</proxy-password>",
                 u"<proxy-user>****</proxy-user><proxy-password>****</proxy-password>"},
        MaskCase{"longer names are other elements", u"<passwords>x</passwords><userx>y</userx>",
                 u"<passwords>x</passwords><userx>y</userx>"},
        MaskCase{"username is its own key", u"<username>bob</username>", u"<username>****</username>"},
        MaskCase{"closing tag only before the opening", u"</password>x<password>y",
                 u"</password>x<password>****"},
        MaskCase{"no closing tag", u"<password>y", u"<password>****"},
        MaskCase{"no closing tag after a closed one", u"<user>a</user> and <user>b", u"<user>****</user> and <user>****"},
        MaskCase{"opening tag never ended", u"<password hunter2", u"<password****"},
        MaskCase{"opening tag ended by markup", u"<password hunter2 <b>x</b>", u"<password****"},
        MaskCase{"blank before the end of the closing tag", u"<password>x</password >t", u"<password>****</password >t"},
        MaskCase{"earlier mask swallows a later opening tag",
                 u"<user>x</user><user>a<password></user>SECRET1</password>", u"<user>****</user><user>****</password>"},
        MaskCase{"attributes and a crossing element", u"<user a>x<password></user>SECRET2</password>",
                 u"<user a>****</password>"},
        MaskCase{"later key opens inside an earlier value", u"<user>a</user><password>SECRET3<user>b</password></user>",
                 u"<user>****</user><password>****</user>"},
        MaskCase{"crossing elements", u"<password>a<user>b</password>c</user>", u"<password>****</user>"},
        MaskCase{"same key nested", u"<user><user>a</user>b</user>", u"<user>****</user>"},
        MaskCase{"same key opened twice, closed once", u"<password>a<password>b</password>", u"<password>****"},
        MaskCase{"inner element of an unclosed outer", u"<user><password>p</password>rest", u"<user>****"},
        MaskCase{"closing tags without openings stay", u"</user>a</password>b", u"</user>a</password>b"},
        MaskCase{"prefix or blank in the tag", u"<ns:password>a</ns:password>< password>b</password>",
                 u"<ns:password>a</ns:password>< password>b</password>"},
        MaskCase{"outer element masked whole", u"<user><password>p</password></user>", u"<user>****</user>"},
        MaskCase{"ASCII case only", u"<PASSWORD>a</pa\u0053sword>", u"<PASSWORD>****</paSsword>"},
        MaskCase{"no markup", u"password=secret", u"password=secret"}),
    [](const ::testing::TestParamInfo<MaskCase>& info) {
      std::string name;
      // The test framework does not accept blanks or hyphens in these names, so "self-closing has
      // no value" becomes "self_closing_has_no_value". Case names must still differ after this, as
      // duplicates are refused. The cast matters because isalnum is undefined for negative char
      // values.
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The same markup stands in a column and in the message. The column must keep "c1", so masking has
// to run on the message before the fields are joined, not on the finished record.
TEST_F(RecordTest, MaskingAppliesToTheMessageOnly) {
  const std::u16string record = build(30, u"<password>pw</password>", 0, u"<password>c1</password>");
  EXPECT_NE(record.find(u" | <password>c1</password> | "), std::u16string::npos);
  EXPECT_EQ(record.substr(record.size() - 25), u"<password>****</password>");
}

}  // namespace
