// The narrow formats (formatNarrow, formatNarrowV) and the wide ones give the
// same text for every conversion on every build: a table of conversions
// with the results C defines for them, and the library's own forms where C
// leaves the text to the implementation (%p, the sign of a NaN).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "utils/string_utils.h"
#include "utils/wide_format.h"

namespace {

// Formats reach the formatter as data, as a worker's would (the compiler's
// printf checks know the C library's conversions, not these).
const char* asData(const char* format) { return format; }

std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

template <typename T>
std::string narrowOf(const char* format, T value) {
  return formatNarrow(asData(format), value);
}

template <typename T>
std::u16string wideOf(const char* format, T value) {
  char16_t out[512];
  formatWide(out, 512, widened(format).c_str(), value);
  return out;
}

// The C library's own text of one conversion.
template <typename T>
std::string cLibraryOf(const char* format, T value) {
  char out[512];
  std::snprintf(out, sizeof out, asData(format), value);
  return out;
}

template <typename T>
struct Row {
  const char* format;
  T value;
  const char* expected;
  // The C library of one of the builds writes something else here.
  bool aLibraryStrays = false;
};

template <typename T, size_t N>
void expectRows(const Row<T> (&rows)[N]) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(narrowOf(row.format, row.value), row.expected);
    EXPECT_EQ(wideOf(row.format, row.value), widened(row.expected));
    if (!row.aLibraryStrays) {
      EXPECT_EQ(cLibraryOf(row.format, row.value), row.expected) << "the C library";
    }
  }
}

// The results below are the ones C defines for these conversions; both the
// POSIX and the Windows C libraries stray from some of them.
TEST(NarrowFormat, IntegersAsCDefinesThem) {
  const Row<int> ints[] = {
      {"% d", 5, " 5"},         {"% d", -5, "-5"},        {"%+d", 5, "+5"},         {"%+ d", 5, "+5"},
      {"%05d", -42, "-0042"},   {"%-5d|", 42, "42   |"},  {"%-05d|", 42, "42   |"},  {"%.0d", 0, ""},
      {"%+.0d", 0, "+"},        {"%5.0d|", 0, "     |"},  {"%.3d", 7, "007"},       {"%08.3d", -7, "    -007"},
      {"%hhd", 255, "-1"},      {"%hd", 65535, "-1"},     {"%d", INT_MIN, "-2147483648"},
  };
  expectRows(ints);
  const Row<unsigned> unsigneds[] = {
      {"% u", 0u, "0", true},    {"% u", 255u, "255", true}, {"%+u", 255u, "255"},   {"%#.0o", 0u, "0", true},
      {"%#o", 0u, "0"},          {"%#o", 8u, "010"},       {"%#.3o", 8u, "010"},     {"%#5o|", 8u, "  010|"},
      {"%#x", 0u, "0"},          {"%#x", 255u, "0xff"},    {"%#X", 255u, "0XFF"},    {"%#.0x", 0u, ""},
      {"%#08x", 255u, "0x0000ff"}, {"%#-8x|", 255u, "0xff    |"}, {"%.0u", 0u, ""}, {"%o", 0u, "0"},
      {"%hhu", 257u, "1"},       {"%hu", 65537u, "1"},     {"%x", 0xDEADBEEFu, "deadbeef"},
      {"%u", UINT_MAX, "4294967295"},
  };
  expectRows(unsigneds);
  const Row<long long> longs[] = {
      {"%lld", LLONG_MIN, "-9223372036854775808"},
      {"%+lld", 0, "+0"},
      {"%llx", -1, "ffffffffffffffff"},
      {"%#llo", 1, "01"},
      {"%25lld|", LLONG_MAX, "      9223372036854775807|"},
  };
  expectRows(longs);
}

TEST(NarrowFormat, FloatingPointSpecialValuesAreTheSameOnEveryBuild) {
  const double nan = std::nan("");
  const Row<double> rows[] = {
      {"%f", -nan, "-nan", true}, {"%f", nan, "nan"},  {"%F", -nan, "-NAN", true}, {"%e", -nan, "-nan", true},
      {"%g", -nan, "-nan", true}, {"%G", nan, "NAN"},  {"%a", -nan, "-nan", true}, {"%+f", nan, "+nan"},
      {"% f", nan, " nan"},   {"%6f|", -nan, "  -nan|", true}, {"%-6f|", nan, "nan   |"}, {"%06f", nan, "   nan"},
      {"%f", -HUGE_VAL, "-inf"}, {"%E", HUGE_VAL, "INF"}, {"%+g", HUGE_VAL, "+inf"},
      {"%f", 1.5, "1.500000"}, {"%.0f", 2.5, "2"},   {"%#.0f", 1.0, "1."},   {"%e", 0.0, "0.000000e+00"},
      {"%g", 1e-5, "1e-05"},  {"%a", 1.0, "0x1p+0"}, {"%f", -0.0, "-0.000000"},
  };
  expectRows(rows);
}

// C leaves the text of %p to the library; Veskin writes the Windows form on
// every build: the address in upper-case hexadecimal, all its digits.
TEST(NarrowFormat, PointersHaveOneForm) {
  const std::string digits(2 * sizeof(void*) - 4, '0');
  const struct {
    const void* value;
    std::string expected;
  } rows[] = {{reinterpret_cast<const void*>(0xBEEF), digits + "BEEF"}, {nullptr, digits + "0000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(narrowOf("%p", row.value), row.expected);
    EXPECT_EQ(wideOf("%p", row.value), widened(row.expected));
  }
  const std::string wide = std::string(20 - digits.size() - 4, ' ') + digits + "BEEF|";
  EXPECT_EQ(formatNarrow(asData("%20p|"), reinterpret_cast<const void*>(0xBEEF)), wide);
  EXPECT_EQ(formatNarrow(asData("%-20p|"), reinterpret_cast<const void*>(0xBEEF)),
            digits + "BEEF" + std::string(20 - digits.size() - 4, ' ') + "|");
}

// No narrow format writes through a pointer, whatever its flags, width,
// position or length: the count conversion is consumed like the wide one.
TEST(NarrowFormat, NoCountConversionWritesMemory) {
  int canary = 0x5A5A5A5A;
  const char* formats[] = {"a%nb",  "%1$-n", "%1$5n", "%1$0n", "%Zn", "%1$*2$n", "%hhn", "%lln", "%-*.*n", "%'n",
                           "%+ #n", "%jn",   "%zn",   "%tn",   "%Ln", "%I64n",   "%5.2n"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    formatNarrow(format, &canary, &canary, &canary, &canary);
    EXPECT_EQ(canary, 0x5A5A5A5A);
  }
  EXPECT_EQ(formatNarrow(asData("a%nb"), &canary), "ab");
}

// Narrow strings and characters are bytes, copied as the C library copies
// them; wide ones are written as UTF-8.
TEST(NarrowFormat, StringsAndCharacters) {
  EXPECT_EQ(formatNarrow(asData("[%s|%5s|%-5s|%.2s]"), "ab\xC3\xA9", "x", "y", "abc"), "[ab\xC3\xA9|    x|y    |ab]");
  const char* volatile none = nullptr;  // a null the compiler's checks cannot see
  EXPECT_EQ(formatNarrow(asData("%s"), none), "(null)");
  EXPECT_EQ(formatNarrow(asData("%c%c%c"), 0xC3, 0xA9, '!'), "\xC3\xA9!");
  EXPECT_EQ(formatNarrow(asData("[%ls|%S]"), u"\u00e9\U0001F600", u"w"), "[\xC3\xA9\xF0\x9F\x98\x80|w]");
  // The precision of a wide string counts bytes and never splits a character.
  EXPECT_EQ(formatNarrow(asData("[%.3ls]"), u"a\u00e9\u00e9"), "[a\xC3\xA9]");
  EXPECT_EQ(formatNarrow(asData("[%.2ls]"), u"a\u00e9"), "[a]");
  EXPECT_EQ(formatNarrow(asData("%lc"), 0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(formatNarrow(asData("%d%%%s"), 5, "x"), "5%x");
  EXPECT_EQ(formatNarrow(asData("%y%d"), 5), "%y5");
}

// A zero character ends the text, in both widths.
TEST(NarrowFormat, AZeroCharacterEndsTheText) {
  EXPECT_EQ(formatNarrow(asData("ab%ccd%d"), 0, 5), "ab");
  EXPECT_EQ(formatNarrow(asData("ab%3ccd"), 0), "ab  ");
  char16_t out[32];
  EXPECT_EQ(formatWide(out, 32, u"ab%ccd%d", 0, 5), 2u);
  EXPECT_EQ(std::u16string(out), u"ab");
  EXPECT_EQ(formatWide(out, 32, u"ab%hccd", 0), 2u);
  EXPECT_EQ(formatWide(out, 32, u"ab%lccd", 0), 2u);
}

// "%c" of a code point beyond the basic plane writes its surrogate pair.
TEST(NarrowFormat, WideCharacterBeyondTheBasicPlane) {
  char16_t out[32];
  formatWide(out, 32, u"[%c|%lc|%3c]", 0x1F600, 0x10FFFF, 0x10000);
  EXPECT_EQ(std::u16string(out), u"[\U0001F600|\U0010FFFF| \U00010000]");
  formatWide(out, 32, u"[%c]", 0x110000);
  EXPECT_EQ(std::u16string(out), u"[\uFFFD]");
}

// "%hs" decodes UTF-8 as the string conversion does.
TEST(NarrowFormat, NarrowStringsInWideFormatsDecodeLikeTheConversion) {
  const char* samples[] = {"a\xE2\x82" "b", "\xF0\x9F\x98", "\xE2\x82\xAC\xE2\x82", "x\xC3", "\xED\xA0\x80",
                           "\xF4\x90\x80\x80", "\xC0\xAF", "ok \xC3\xA9"};
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    std::u16string converted;
    ASSERT_TRUE(utf8ToWide(sample, converted));
    char16_t out[64];
    formatWide(out, 64, u"%hs", sample);
    EXPECT_EQ(std::u16string(out), converted);
  }
}

TEST(NarrowFormat, FormatNarrowVCutsAtItsCapacity) {
  struct Local {
    static size_t call(char* out, size_t capacity, const char* format, ...) {
      va_list args;
      va_start(args, format);
      const size_t n = formatNarrowV(out, capacity, format, args);
      va_end(args);
      return n;
    }
  };
  char out[8];
  EXPECT_EQ(Local::call(out, 8, "%s-%d", "abcdef", 12), 7u);
  EXPECT_EQ(std::string(out), "abcdef-");
  EXPECT_EQ(Local::call(out, 1, "%d", 5), 0u);
  EXPECT_EQ(std::string(out), "");
}

}  // namespace
