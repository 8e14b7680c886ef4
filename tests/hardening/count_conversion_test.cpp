// "%n" in a format never writes memory, on any formatting path: the narrow
// ones (formatNarrow, the narrow form of the log targets) and the wide one
// are the library's own formatter, which consumes the pointer and writes
// nothing.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "logging/log_targets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"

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

std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A format holding "%n" is formatted like any other, the pointer consumed
// and nothing written, the same text in both widths.
TEST(CountConversionTest, NarrowFormattingWritesNothingThroughN) {
  Canaries k;
  const char* withCount[] = {"a%nb", "%d%n%d", "%hhn|%ln|%lln|", "%*n%d", "%5.2n%d", "%-*.*n%d", "%1$n", "x%%%n",
                             "%1$-n", "%1$5n", "%1$0n", "%Zn", "%1$*2$n"};
  for (const char* format : withCount) {
    SCOPED_TRACE(format);
    const std::string narrow = formatNarrow(asData(format), &k.i, &k.c, &k.l, &k.ll);
    const std::u16string wide = formatWideString(4095, widened(format).c_str(), &k.i, &k.c, &k.l, &k.ll);
    EXPECT_EQ(widened(narrow), wide);
  }
  EXPECT_TRUE(k.intact());
  EXPECT_EQ("ab", formatNarrow(asData("a%nb"), &k.i));
  EXPECT_EQ("100%n", formatNarrow(asData("100%%n")));
  EXPECT_EQ("    5|7%", formatNarrow(asData("%5d|%d%%"), 5, 7));
  // Cut like any other output.
  const std::string longFormat = std::string(5000, 'x') + "%n";
  EXPECT_EQ(longFormat.substr(0, 4095), formatNarrow(asData(longFormat.c_str()), &k.i));
  EXPECT_TRUE(k.intact());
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

// Both forms of a log target's write: the record is written and the
// pointer's target is untouched; both format it, "%n" giving nothing.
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
