// "%n" in a format never writes memory, on any formatting path: the narrow
// one of the C library (formatNarrow, the narrow form of the log targets)
// and our own wide one. A "%n" consumes its pointer and writes nothing.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "logging/log_targets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"
#include "utils/string_utils.h"

namespace {

using testing_support::u8;

struct Canaries {
  int i = 0x5A5A5A5A;
  signed char c = 0x5A;
  long l = 0x5A5A5A5A;
  long long ll = 0x5A5A5A5A5A5ALL;
  bool intact() const { return i == 0x5A5A5A5A && c == 0x5A && l == 0x5A5A5A5A && ll == 0x5A5A5A5A5A5ALL; }
};

// The format reaches the formatter as data, as a worker's or a host's would.
const char* asData(const char* format) { return format; }

TEST(CountConversionTest, NarrowFormattingWritesNothingThroughN) {
  Canaries k;
  EXPECT_EQ("ab", formatNarrow(asData("a%nb"), &k.i));
  EXPECT_EQ("12", formatNarrow(asData("%d%n%d"), 1, &k.i, 2));
  EXPECT_EQ("|||", formatNarrow(asData("%hhn|%ln|%lln|"), &k.c, &k.l, &k.ll));
  EXPECT_EQ("7", formatNarrow(asData("%*n%d"), 5, &k.i, 7));
  EXPECT_EQ("x", formatNarrow(asData("%5.2n%s"), &k.i, "x"));
  EXPECT_EQ("7", formatNarrow(asData("%-*.*n%d"), 3, 4, &k.i, 7));
  EXPECT_TRUE(k.intact());
  // Not a conversion: "%%n" is a percent sign and an n.
  EXPECT_EQ("100%n", formatNarrow(asData("100%%n")));
  EXPECT_EQ("5%", formatNarrow(asData("%d%%"), 5));
}

TEST(CountConversionTest, FormatsWithoutNAreLeftAsTheyAre) {
  const char* formats[] = {"plain", "%d %s %5.2f", "%%", "%", "100%", "%ld%hhd%zu%I64d", "%-+ #0*.*d"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    std::string scratch;
    EXPECT_EQ(format, withoutCountConversions(format, scratch));
  }
}

void writeNarrow(ostrel::LogTargetDefault& target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(30, u"", u"", u"", u"", "", "", format, &args, 0, true);
  va_end(args);
}

void writeWide(ostrel::LogTargetDefault& target, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
  va_end(args);
}

// Both forms of a log target's write: the record is written, without the
// conversion, and the pointer's target is untouched.
TEST(CountConversionTest, LogTargetsWriteNothingThroughN) {
  testing_support::TempDir folder;
  testing_support::ScopedTempFolder temp(folder.path());
  ostrel::LogTargetDefault target;
  target.filePath = folder.file(u"Count.log");
  target.fileName = u"hardening-count-" + testing_support::u16(std::to_string(Clock::nowMillis())) + u".log";
  ASSERT_TRUE(target.open());
  Canaries k;
  writeNarrow(target, asData("narrow %d%n %hhn|%s"), 1, &k.i, &k.c, "end");
  writeWide(target, u"wide %d%n %hhn|%s", 2, &k.i, &k.c, u"end");
  target.close();
  EXPECT_TRUE(k.intact());
  const std::string bytes = testing_support::readBytes(target.filePath);
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  EXPECT_NE(std::u16string::npos, text.find(u" | narrow 1 |end\r\n")) << u8(text);
  EXPECT_NE(std::u16string::npos, text.find(u" | wide 2 |end\r\n")) << u8(text);
}

}  // namespace
