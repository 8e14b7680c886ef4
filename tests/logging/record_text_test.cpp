// The message text on its way into a record through a target: credentials
// masked before the cut, the cut itself, embedded zeros and line breaks.
// Each case runs through the wide and the narrow form of write().
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "logging/log_record.h"
#include "logging/log_targets.h"
#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;

namespace {

std::string narrowOf(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

class RecordTextTest : public LogFolderTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    target = makeTarget();
    ASSERT_TRUE(target->open());
  }
  bool narrow() const { return GetParam(); }

  // One record of "%s" with text as its argument, in the form under test.
  void writeText(const std::u16string& text) {
    const std::string bytes = narrowOf(text);
    if (narrow()) {
      writeNarrow(*target, "%s", bytes.c_str());
    } else {
      writeWide(*target, u"%s", text.c_str());
    }
  }
  static void writeWide(ostrel::LogTargetDefault& t, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    t.write(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
    va_end(args);
  }
  static void writeNarrow(ostrel::LogTargetDefault& t, const char* format, ...) {
    va_list args;
    va_start(args, format);
    t.write(30, u"", u"", u"", u"", "", "", format, &args, 0, true);
    va_end(args);
  }
  std::vector<std::u16string> lines() { return readLog(logPath()).lines; }
  std::u16string onlyMessage() {
    const auto all = lines();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? std::u16string() : recordFields(all[0]).back();
  }

  std::unique_ptr<ostrel::LogTargetDefault> target;
};

INSTANTIATE_TEST_SUITE_P(Forms, RecordTextTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Narrow" : "Wide"; });

// The value is masked on the whole message; only then is the message cut,
// so a closing tag past the cut no longer lets the value through.
TEST_P(RecordTextTest, CredentialsAreMaskedBeforeTheCut) {
  const std::u16string filler(4080, u'a');
  const struct {
    const char* name;
    std::u16string message;
    std::u16string expected;
  } cases[] = {
      {"value longer than the cut", u"<password>" + std::u16string(5000, u's') + u"</password>tail",
       u"<password>****</password>tail"},
      {"closing tag past the cut", filler + u"<password>CUTSECRET1</password>",
       (filler + u"<password>****</password>").substr(0, 4094)},
      {"never closed", u"x<password>CUTSECRET1", u"x<password>****"},
      {"opened just before the cut", std::u16string(4084, u'b') + u"<password>" + std::u16string(50, u's'),
       std::u16string(4084, u'b') + u"<password>"},
      // Short enough to keep as it came, but its mask is longer than the
      // value: the masked text is cut.
      {"mask grows past the cut", std::u16string(4080, u'c') + u"<user>s</user>",
       (std::u16string(4080, u'c') + u"<user>****</user>").substr(0, 4094)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target->close();
    platform::removeFile(logPath());
    ASSERT_TRUE(target->open());
    writeText(c.message);
    const std::u16string got = onlyMessage();
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.find(u"CUTSECRET"), std::u16string::npos);
    EXPECT_EQ(got.find(u"sss"), std::u16string::npos);
  }
}

// A message that carries an access token is refused whole, also when the
// token lay past the cut and only the mask of a long value brought it into
// the text that would be kept.
TEST_P(RecordTextTest, ATokenThatTheMaskBringsInsideTheCutIsRefused) {
  const std::u16string token = u" id eyJhbGciOi.eyJzdWIiOi";
  const std::u16string longValue(5000, u's');
  const struct {
    const char* name;
    std::u16string message;
  } cases[] = {
      {"after a long value", u"<password>" + longValue + u"</password>" + token},
      {"after a long value and a short one", u"<user>" + longValue + u"</user>x<password>y</password>" + token},
      {"between two long values", u"<password>" + longValue + u"</password>" + token + u"<user>" + longValue + u"</user>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target->close();
    platform::removeFile(logPath());
    ASSERT_TRUE(target->open());
    writeText(c.message);
    const std::u16string got = onlyMessage();
    EXPECT_EQ(got, std::u16string(ostrel::kTokenNotice));
    EXPECT_EQ(got.find(u"eyJzdWIiOi"), std::u16string::npos);
  }
}

// A cut that would keep only the high half of a pair leaves the pair out.
// The wide form cuts at 4094 units; the narrow form at 4094 bytes, where the
// four bytes of the code point go whole or not at all.
TEST_P(RecordTextTest, TheCutNeverSplitsACodePoint) {
  const std::u16string pair = u"\U0001F600";
  const struct {
    size_t before;  // units of 'a' in front of the pair
    bool pairKept;
  } wideCases[] = {{4092, true}, {4093, false}}, narrowCases[] = {{4090, true}, {4091, false}};
  for (const auto& c : narrow() ? narrowCases : wideCases) {
    SCOPED_TRACE(c.before);
    target->close();
    platform::removeFile(logPath());
    ASSERT_TRUE(target->open());
    const std::u16string head(c.before, u'a');
    writeText(head + pair + std::u16string(10, u'z'));
    EXPECT_EQ(onlyMessage(), c.pairKept ? head + pair : head);
  }
}

// A zero written by "%c" ends the message, in both widths.
TEST_P(RecordTextTest, AZeroCharacterEndsTheMessage) {
  if (narrow()) {
    writeNarrow(*target, "before%cafter %d", 0, 7);
  } else {
    writeWide(*target, u"before%cafter %d", 0, 7);
  }
  const auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(recordFields(all[0]).back(), u"before");
  EXPECT_EQ(all[0].find(u'\0'), std::u16string::npos);
}

// A line of a message that begins like a record (its time-stamp picture) is
// written one blank further in, so that no message passes for a record of
// its own; every other line break and line stays as it is.
TEST_P(RecordTextTest, AContinuationLineCannotPassForARecord) {
  const std::u16string forged = u"12/18/26 09:05:07:042 | [ERROR] |  | Brennet | Brennet |  |  |  | 1 | forged";
  const struct {
    const char* name;
    std::u16string message;
    std::vector<std::u16string> tail;  // the message's own lines after the first
    std::u16string first;
  } cases[] = {
      {"CR LF", u"first\r\n" + forged, {u" " + forged}, u"first"},
      {"two forged lines", u"first\r\n" + forged + u"\r\n" + forged, {u" " + forged, u" " + forged}, u"first"},
      {"plain continuation", u"first\r\nsecond line\r\n 12/18/26", {u"second line", u" 12/18/26"}, u"first"},
      {"almost a time stamp", u"first\r\n12/18/26 09:05:07.042 x", {u"12/18/26 09:05:07.042 x"}, u"first"},
      {"LF alone", u"first\n" + forged, {}, u"first\n " + forged},
      {"summary", u"Exit Code: 0\r\n - 0 fatal error(s)\r\nWARN: 12/18/26 x", {u" - 0 fatal error(s)", u"WARN: 12/18/26 x"},
       u"Exit Code: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target->close();
    platform::removeFile(logPath());
    ASSERT_TRUE(target->open());
    writeText(c.message);
    const auto all = lines();
    ASSERT_EQ(all.size(), 1 + c.tail.size());
    EXPECT_EQ(recordFields(all[0]).back(), c.first);
    for (size_t k = 0; k < c.tail.size(); ++k) EXPECT_EQ(all[1 + k], c.tail[k]);
  }
}

}  // namespace
