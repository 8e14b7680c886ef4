// "%n" in a format never writes memory, on any formatting path: the narrow
// ones of the C library (formatNarrow, the narrow form of the log targets)
// take such a format as it stands; our own wide one consumes the pointer
// and writes nothing.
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

// A format holding "%n" is answered as it stands, no argument read; any
// other is formatted as the C library does.
TEST(CountConversionTest, NarrowFormattingWritesNothingThroughN) {
  Canaries k;
  const char* withCount[] = {"a%nb", "%d%n%d", "%hhn|%ln|%lln|", "%*n%d", "%5.2n%s", "%-*.*n%d", "%1$n", "x%%%n"};
  for (const char* format : withCount) {
    SCOPED_TRACE(format);
    EXPECT_TRUE(holdsCountConversion(format));
    EXPECT_EQ(format, formatNarrow(asData(format), &k.i, &k.c, &k.l, &k.ll));
  }
  EXPECT_TRUE(k.intact());
  const char* without[] = {"plain", "100%%n", "%d%%", "%5d|", "%-+ #0*.*d", "%", "100%", "%1$d"};
  for (const char* format : without) {
    SCOPED_TRACE(format);
    EXPECT_FALSE(holdsCountConversion(format));
  }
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
// pointer's target is untouched. The narrow form takes the format as it
// stands; the wide one formats it, "%n" giving nothing.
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
  EXPECT_NE(std::u16string::npos, text.find(u" | narrow %d%n %hhn|%s\r\n")) << u8(text);
  EXPECT_NE(std::u16string::npos, text.find(u" | wide 2 |end\r\n")) << u8(text);
}

}  // namespace
