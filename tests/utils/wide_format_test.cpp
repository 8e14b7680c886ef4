/*
 * Tests a printf-style formatter for UTF-16 text in two ways. Numbers are mostly compared with
 * what the C library's snprintf gives for an equivalent spec and the same arguments, while
 * strings, characters and cut output are mostly compared with literals. For the first way, format
 * and narrowFormat each render into a buffer of 4096 units, and expectLikeSnprintf or expectLike
 * compares the two results. The truncation tests go through formatCut, which surrounds a small
 * capacity with guard units, or call the formatter directly on larger buffers. The tests share
 * constant tables but no changing state, so their order does not matter.
 */
#include "utils/wide_format.h"
#include "utils/string_utils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

// The cases hold on POSIX and on Windows (where long is 32 bits): 64-bit values
// go through %lld, %jd, %zd or %I64d, and %ld only takes values in 32-bit range.

namespace {

// Each byte becomes one unit with no UTF-8 decoding. The cast to unsigned char keeps a byte such
// as 0xE9 at 0x00E9, where a signed char would be extended to 0xFFE9.
std::u16string widenAscii(const char* text, size_t length) {
  std::u16string out;
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
  return out;
}

std::u16string widenAscii(const char* text) { return widenAscii(text, std::strlen(text)); }

// formatWide into a roomy buffer; checks that the answer matches the terminator.
template <typename... Args>
std::u16string format(const char16_t* spec, Args... args) {
  char16_t buffer[4096];
  // The checks here are EXPECT, since the ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  const size_t n = formatWide(buffer, 4096, spec, args...);
  EXPECT_LT(n, 4096u);
  EXPECT_EQ(buffer[n], 0);
  // Built from the answered length and not up to the first zero, so a stray zero unit inside the
  // output shows up as a difference.
  return std::u16string(buffer, n);
}

// The narrow snprintf with the same spec, widened.
template <typename... Args>
std::u16string narrowFormat(const char* spec, Args... args) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, spec, args...);
  EXPECT_GE(n, 0) << spec;
  EXPECT_LT(n, 4096) << spec;
  // snprintf answers the length it wanted, or a negative number on failure. The clamp keeps
  // widenAscii inside the buffer after a failed check: -1 gives an empty string and 5000 gives the
  // 4095 characters before the terminator.
  return widenAscii(buffer, n < 0 ? 0 : n < 4096 ? static_cast<size_t>(n) : 4095);
}

// One format, given to both formatters.
template <typename... Args>
void expectLikeSnprintf(const char* spec, Args... args) {
  // The widened spec is a temporary that lives to the end of this full expression, long enough for
  // the formatter to read it through c_str().
  EXPECT_EQ(format(widenAscii(spec).c_str(), args...), narrowFormat(spec, args...)) << "spec: " << spec;
}

// A spec of ours (Windows length modifiers) against an equivalent narrow one.
template <typename... Args>
void expectLike(const char16_t* spec, const char* narrowSpec, Args... args) {
  // Both specs read the same arguments, so a pair must agree on the argument types as well as on
  // the text.
  EXPECT_EQ(format(spec, args...), narrowFormat(narrowSpec, args...)) << "narrow spec: " << narrowSpec;
}

// ---------------------------------------------------------------------------
// Numbers against the C library's narrow snprintf.

const char* const kIntSpecs[] = {
    "%d",   "%i",    "%5d",   "%-5d|", "%05d",  "%+d",   "% d",    "%+05d", "%.3d",  "%8.3d", "%-8.3d|",
    "%.0d", "%08.3d", "%u",   "%x",    "%X",    "%#x",   "%#X",    "%#o",   "%o",    "%#10x", "%-#10x|",
    "%#010x", "%+u",  "%hd",  "%hu",   "%hx",   "%hhd",  "%hhu",   "%hhx",  "%ld",   "%lu",   "%lx",
    "%20d", "%-20i|", "%.20d", "%+.20d", "% 012d", "%0-8d|", "[%d]"};
// The values sit on both sides of the 8-bit and 16-bit limits, where the h and hh modifiers must
// narrow: 300 under %hhu gives 300 - 256 = 44, and 32768 under %hd gives -32768.
const int kIntValues[] = {0, 1, -1, 42, -42, 127, 128, 255, 256, 300, -129, 32767, 32768, 65535, -32769,
                          INT_MAX, INT_MIN};

TEST(WideFormat, IntConversionsMatchSnprintf) {
  for (const char* spec : kIntSpecs) {
    for (int value : kIntValues) {
      SCOPED_TRACE(value);
      // %ld and %lu take a long (32 or 64 bits): the values are in 32-bit range.
      if (std::strchr(spec, 'l') != nullptr) {
        expectLikeSnprintf(spec, static_cast<long>(value));
      } else {
        expectLikeSnprintf(spec, value);
      }
    }
  }
}

// The longest signed value, INT64_MIN, takes 20 characters, so a width of 25 still pads it and a
// precision of 22 still adds zeros to its 19 digits.
const char* const kLongLongSpecs[] = {"%lld", "%lli",  "%llu",   "%llx", "%llX",   "%#llx", "%llo",
                                      "%25lld", "%-25lld|", "%025lld", "%+lld", "% lld", "%.22lld", "%+.22lld"};
// The two values just past 32 bits expose a read of the low half alone: 4294967296 would print as
// 0 and -4294967297 as -1.
const long long kLongLongValues[] = {0, -1, 1, INT_MAX, INT_MIN, 4294967296LL, -4294967297LL, INT64_MAX, INT64_MIN};

TEST(WideFormat, SixtyFourBitConversionsMatchSnprintf) {
  for (const char* spec : kLongLongSpecs) {
    for (long long value : kLongLongValues) {
      SCOPED_TRACE(value);
      expectLikeSnprintf(spec, value);
    }
  }
  // The casts give each argument the type its modifier names, since UINT64_MAX may be an unsigned
  // long on one platform and an unsigned long long on another.
  expectLikeSnprintf("%llu", static_cast<unsigned long long>(UINT64_MAX));
  expectLikeSnprintf("%llx", static_cast<unsigned long long>(UINT64_MAX));
  expectLikeSnprintf("%llo", static_cast<unsigned long long>(UINT64_MAX));
  expectLikeSnprintf("%jd", static_cast<intmax_t>(INT64_MIN));
  expectLikeSnprintf("%jd", static_cast<intmax_t>(INT64_MAX));
  expectLikeSnprintf("%ju", static_cast<uintmax_t>(UINT64_MAX));
  expectLikeSnprintf("%jx", static_cast<uintmax_t>(UINT64_MAX));
  expectLikeSnprintf("%zu", static_cast<size_t>(SIZE_MAX));
  expectLikeSnprintf("%zx", static_cast<size_t>(SIZE_MAX));
  expectLikeSnprintf("%zd", static_cast<ptrdiff_t>(PTRDIFF_MIN));
  expectLikeSnprintf("%zd", static_cast<ptrdiff_t>(-1));
  expectLikeSnprintf("%td", static_cast<ptrdiff_t>(PTRDIFF_MIN));
  expectLikeSnprintf("%td", static_cast<ptrdiff_t>(PTRDIFF_MAX));
  expectLikeSnprintf("%tx", static_cast<ptrdiff_t>(-1));
  expectLikeSnprintf("%-30zu|", static_cast<size_t>(SIZE_MAX));
}

TEST(WideFormat, WindowsLengthModifiers) {
  expectLike(u"%I64d", "%lld", static_cast<long long>(INT64_MIN));
  expectLike(u"%I64d", "%lld", static_cast<long long>(INT64_MAX));
  expectLike(u"%I64u", "%llu", static_cast<unsigned long long>(UINT64_MAX));
  expectLike(u"%I64x", "%llx", static_cast<unsigned long long>(UINT64_MAX));
  expectLike(u"%-22I64d|", "%-22lld|", static_cast<long long>(INT64_MIN));
  expectLike(u"%I32d", "%d", INT_MIN);
  expectLike(u"%I32u", "%u", UINT_MAX);
  expectLike(u"%I32x", "%x", 0xDEADBEEFu);
  expectLike(u"%Iu", "%zu", static_cast<size_t>(SIZE_MAX));
  expectLike(u"%Id", "%td", static_cast<ptrdiff_t>(PTRDIFF_MIN));
  expectLike(u"%Ix", "%zx", static_cast<size_t>(SIZE_MAX));
  // The arguments after them still line up.
  EXPECT_EQ(format(u"%I64d %d %I32d %Iu %s", INT64_MIN, 7, -8, static_cast<size_t>(9), u"end"),
            u"-9223372036854775808 7 -8 9 end");
  // I not followed by 32 or 64 is the pointer-size modifier; the digits stay text.
  EXPECT_EQ(format(u"%I3d", static_cast<size_t>(5)), u"%I3d");
}

const char* const kDoubleSpecs[] = {"%f",     "%F",    "%.0f",  "%.1f",   "%#.0f",  "%10.3f", "%-10.3f|", "%010.3f",
                                    "%+f",    "% f",   "%e",    "%E",     "%.0e",   "%#.0e",  "%12.4e",   "%g",
                                    "%G",     "%#g",   "%.3g",  "%.10g",  "%-12g|", "%+012g", "%a",       "%A",
                                    "%.3a",   "%20a",  "%.20f", "%.17g",  "%lf",    "%le",    "%lg",      "%5.0f"};
// 0.5 and 2.5 are exact ties under %.0f, so both formatters must break ties alike. Negative zero
// must keep its sign, and the 0 flag does not zero-fill infinity or NaN. DBL_MAX under %.20f needs
// 309 + 1 + 20 = 330 units, well inside the buffers.
const double kDoubleValues[] = {0.0,
                                -0.0,
                                1.0,
                                -1.5,
                                0.5,
                                2.5,
                                3.14159265358979,
                                -123456.789,
                                1e-5,
                                1e300,
                                -1e-300,
                                DBL_MAX,
                                DBL_MIN,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};

// The expected text comes from the C library of the same run, so details that differ between
// libraries need no separate literals.
TEST(WideFormat, FloatingConversionsMatchSnprintf) {
  for (const char* spec : kDoubleSpecs) {
    for (double value : kDoubleValues) {
      SCOPED_TRACE(value);
      expectLikeSnprintf(spec, value);
    }
  }
}

TEST(WideFormat, LongDoubleConversionsMatchSnprintf) {
  const long double values[] = {0.0L, -1.25L, 3.14159265358979323846L, 1e300L, 1e-300L, LDBL_MIN};
  const char* const specs[] = {"%Lf", "%.3Lf", "%Le", "%.20Le", "%Lg", "%-20.10Lg|", "%La"};
  for (const char* spec : specs) {
    for (long double value : values) {
      expectLikeSnprintf(spec, value);
    }
  }
  // LDBL_MAX stays out of the table because %Lf would write it in full: with an 80-bit or 128-bit
  // long double that is 4933 digits, more than the 4096 units format allows.
  expectLikeSnprintf("%Le", LDBL_MAX);
  expectLikeSnprintf("%Lg", LDBL_MAX);
  expectLikeSnprintf("%La", LDBL_MAX);
  // Arguments after a long double still line up.
  EXPECT_EQ(format(u"%.1Lf %d %.1f", 2.5L, 7, 1.5), u"2.5 7 1.5");
}

// C leaves the text of "%p" to the library, and the two builds' libraries
// differ: every build writes the Windows form, the address in upper-case
// hexadecimal with all the digits of a pointer, as "%0*llX" gives it.
TEST(WideFormat, PointersHaveTheWindowsFormOnEveryBuild) {
  int local = 0;
  void* const pointers[] = {nullptr, &local, reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234)),
                            reinterpret_cast<void*>(UINTPTR_MAX)};
  // A '*' takes an int, hence the cast from size_t. The count is 16 for 64-bit pointers and 8 for
  // 32-bit ones.
  const int digits = static_cast<int>(2 * sizeof(void*));
  for (void* p : pointers) {
    const unsigned long long value = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(format(u"%p", p), narrowFormat("%0*llX", digits, value));
    // With a field wider than the address, the zeros must come from the precision and the rest
    // from spaces: a 64-bit 0x1234 gives 14 spaces and then 0000000000001234.
    EXPECT_EQ(format(u"[%30p]", p), narrowFormat("[%30.*llX]", digits, value));
    EXPECT_EQ(format(u"[%-30p]", p), narrowFormat("[%-30.*llX]", digits, value));
  }
}

TEST(WideFormat, StarWidthAndPrecisionMatchSnprintf) {
  // A negative '*' width means the '-' flag with the absolute value, so -5 with -42 gives "[-42
  // ]". A negative precision counts as none given.
  const int widths[] = {0, 1, 5, 12, -1, -5, -12};
  const int precisions[] = {-1, 0, 1, 3, 8};
  for (int w : widths) {
    for (int p : precisions) {
      SCOPED_TRACE(testing::Message() << "width " << w << " precision " << p);
      expectLikeSnprintf("[%*d]", w, -42);
      expectLikeSnprintf("[%*.*d]", w, p, 42);
      // For integers a given precision switches the 0 flag off: width 5 and precision 3 turn -42
      // into " -042", while precision -1 leaves the flag on and gives "-0042".
      expectLikeSnprintf("[%0*.*d]", w, p, -42);
      expectLikeSnprintf("[%-*x]", w, 0xBEEFu);
      expectLikeSnprintf("[%.*lld]", p, static_cast<long long>(INT64_MIN));
      expectLikeSnprintf("[%*.*f]", w, p, -3.14159);
      expectLikeSnprintf("[%0*.*e]", w, p, 31415.9);
      expectLikeSnprintf("[%*.*g]", w, p, 0.000123456);
      expectLikeSnprintf("[%*.*zu]", w, p, static_cast<size_t>(SIZE_MAX));
    }
  }
}

// ---------------------------------------------------------------------------
// Strings and characters.

TEST(WideFormat, WideStrings) {
  EXPECT_EQ(format(u"%s", u"abc"), u"abc");
  EXPECT_EQ(format(u"%ls|%ws", u"abc", u"def"), u"abc|def");
  EXPECT_EQ(format(u"[%6s]", u"abc"), u"[   abc]");
  EXPECT_EQ(format(u"[%-6s]", u"abc"), u"[abc   ]");
  EXPECT_EQ(format(u"[%2s]", u"abc"), u"[abc]");
  EXPECT_EQ(format(u"[%.2s]", u"abc"), u"[ab]");
  EXPECT_EQ(format(u"[%.0s]", u"abc"), u"[]");
  // The precision cuts first and the width pads what is left: "abc" becomes "ab", then gets three
  // spaces.
  EXPECT_EQ(format(u"[%5.2s]", u"abc"), u"[   ab]");
  EXPECT_EQ(format(u"[%-5.2s]", u"abc"), u"[ab   ]");
  EXPECT_EQ(format(u"[%*s]", 5, u"ab"), u"[   ab]");
  EXPECT_EQ(format(u"[%*s]", -5, u"ab"), u"[ab   ]");
  EXPECT_EQ(format(u"[%.*s]", 1, u"ab"), u"[a]");
  EXPECT_EQ(format(u"[%.*s]", -1, u"ab"), u"[ab]");
  EXPECT_EQ(format(u"[%05s]", u"ab"), u"[   ab]");  // width pads with spaces
  EXPECT_EQ(format(u"%s", u""), u"");
  EXPECT_EQ(format(u"%s%s%s", u"a", u"", u"c"), u"ac");
  EXPECT_EQ(format(u"%s", u"caf\u00e9 \u20ac"), u"caf\u00e9 \u20ac");
}

TEST(WideFormat, PrecisionDoesNotReadPastItsUnits) {
  // With no terminator in the array, the formatter must stop looking after three units; a search
  // for the end before applying the precision would read beyond it.
  const char16_t unterminated[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(format(u"%.3s|", unterminated), u"xyz|");
}

TEST(WideFormat, SurrogatePairsPassThroughUntouched) {
  // Four code points but six units, as each of the two above U+FFFF takes a surrogate pair.
  const std::u16string text = u"a\U0001F600b\U00010348";
  EXPECT_EQ(format(u"%s", text.c_str()), text);
  EXPECT_EQ(format(u"<\U0001F600%s\U0001F600>", u"\U0001F601"), u"<\U0001F600\U0001F601\U0001F600>");
  // Precision and width count UTF-16 units.
  EXPECT_EQ(format(u"[%.3s]", text.c_str()), u"[a\U0001F600]");
  EXPECT_EQ(format(u"[%4s]", u"\U0001F600"), u"[  \U0001F600]");
  // A lone surrogate unit is passed on as it is.
  const char16_t lone[] = {0xD800, u'x', 0xDC00, 0};
  EXPECT_EQ(format(u"%s", lone), std::u16string(lone));
}

TEST(WideFormat, NarrowStrings) {
  EXPECT_EQ(format(u"%hs", "abc"), u"abc");
  // %S takes the opposite width of %s, so it reads narrow text here; an l or w before it makes it
  // wide again, as the next check shows.
  EXPECT_EQ(format(u"%S", "abc"), u"abc");
  EXPECT_EQ(format(u"%lS|%wS", u"wide", u"too"), u"wide|too");
  EXPECT_EQ(format(u"%hs", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), u"caf\u00e9 \u20ac \U0001F600");
  // The text is five bytes but three units once decoded, so a width of 6 adds three spaces and not
  // one.
  EXPECT_EQ(format(u"[%6hs]", "\xC3\xA9t\xC3\xA9"), u"[   \u00e9t\u00e9]");
  EXPECT_EQ(format(u"[%-6hs]", "\xC3\xA9t\xC3\xA9"), u"[\u00e9t\u00e9   ]");
  // Precision counts UTF-16 units of output, not bytes of input.
  EXPECT_EQ(format(u"[%.2hs]", "\xC3\xA9t\xC3\xA9"), u"[\u00e9t]");
  EXPECT_EQ(format(u"[%5.2hs]", "\xC3\xA9t\xC3\xA9"), u"[   \u00e9t]");
  EXPECT_EQ(format(u"[%.2hs]", "\xF0\x9F\x98\x80z"), u"[\U0001F600]");
  // A code point is not split by the precision.
  EXPECT_EQ(format(u"[%.2hs]", "a\xF0\x9F\x98\x80"), u"[a]");
  // The pair would bring the output to three units, one over the precision, so it is dropped
  // whole; the width then pads the single "a" with two spaces.
  EXPECT_EQ(format(u"[%3.2hs]", "a\xF0\x9F\x98\x80"), u"[  a]");
  // Invalid bytes become U+FFFD.
  EXPECT_EQ(format(u"%hs", "a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(format(u"%hs", "a\xC3"), u"a\uFFFD");              // cut short at the end
  // The broken lead byte is replaced by itself, and the "(" after it is read again as an ordinary
  // character.
  EXPECT_EQ(format(u"%hs", "\xC3(x"), u"\uFFFD(x");            // bad continuation
  EXPECT_EQ(format(u"%hs", "\xC0\xAF"), u"\uFFFD\uFFFD");      // overlong
  // How many replacement characters an encoded surrogate or a sequence
  // above U+10FFFF gives is the system converter's to say (Wine's gives
  // fewer than one per byte): "%hs" gives what the string conversion gives.
  for (const char* bytes : {"\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    std::u16string converted;
    // Invalid bytes must not make the conversion fail; without this check a failed conversion
    // would leave nothing sound to compare with.
    ASSERT_TRUE(utf8ToWide(bytes, converted));
    EXPECT_EQ(format(u"%hs", bytes), converted);
    EXPECT_EQ(converted.find_first_not_of(u'\uFFFD'), std::u16string::npos);
  }
}

TEST(WideFormat, NullStrings) {
  EXPECT_EQ(format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(format(u"%hs", static_cast<const char*>(nullptr)), u"(null)");
  EXPECT_EQ(format(u"%S", static_cast<const char*>(nullptr)), u"(null)");
  EXPECT_EQ(format(u"[%8s]", static_cast<const char16_t*>(nullptr)), u"[  (null)]");
  EXPECT_EQ(format(u"[%-8hs]", static_cast<const char*>(nullptr)), u"[(null)  ]");
  // A null string still uses up its argument, so %d receives the 5.
  EXPECT_EQ(format(u"%s %d", static_cast<const char16_t*>(nullptr), 5), u"(null) 5");
}

TEST(WideFormat, Characters) {
  EXPECT_EQ(format(u"%c", 'A'), u"A");
  EXPECT_EQ(format(u"%c%lc%wc", u'a', u'b', u'c'), u"abc");
  EXPECT_EQ(format(u"%c", 0x20AC), u"\u20ac");
  // Two separate units, each half of a surrogate pair, must come out next to each other and
  // unchanged to form one character.
  EXPECT_EQ(format(u"%c%c", 0xD83D, 0xDE00), u"\U0001F600");
  EXPECT_EQ(format(u"[%3c]", 'x'), u"[  x]");
  EXPECT_EQ(format(u"[%-3c]", 'x'), u"[x  ]");
  EXPECT_EQ(format(u"[%*c]", -3, 'x'), u"[x  ]");
  EXPECT_EQ(format(u"%hc%C", 'n', 'm'), u"nm");
  EXPECT_EQ(format(u"%hc", 0xE9), u"\uFFFD");  // a lone non-ASCII byte is not UTF-8
  EXPECT_EQ(format(u"%c|%d", 'q', 12), u"q|12");
}

TEST(WideFormat, PercentAndPlainText) {
  EXPECT_EQ(format(u""), u"");
  EXPECT_EQ(format(u"plain text"), u"plain text");
  EXPECT_EQ(format(u"100%%"), u"100%");
  EXPECT_EQ(format(u"%%d%%"), u"%d%");
  EXPECT_EQ(format(u"%d%%", 50), u"50%");
  EXPECT_EQ(format(u"\u00e9\u20ac%d\U0001F600", 1), u"\u00e9\u20ac1\U0001F600");
  const std::u16string longRun(3000, u'r');
  // The result is 3000 + 1 + 1000 = 4001 units, long but still below the 4096 that format accepts.
  EXPECT_EQ(format((longRun + u"%d" + longRun.substr(0, 1000)).c_str(), 7), longRun + u"7" + longRun.substr(0, 1000));
}

TEST(WideFormat, PercentNWritesNothingAndArgumentsLineUp) {
  // The starting values are markers: a standard %n would store 2 in count after "ab". The pointer
  // must still be consumed, or the %d that follows would read it.
  int count = -7;
  long long wide = -9;
  signed char small = 3;
  EXPECT_EQ(format(u"ab%ncd%d", &count, 42), u"abcd42");
  EXPECT_EQ(count, -7);
  EXPECT_EQ(format(u"%s%lln%hhn|%s", u"x", &wide, &small, u"y"), u"x|y");
  EXPECT_EQ(wide, -9);
  EXPECT_EQ(small, 3);
  // The width on %n adds no padding either.
  EXPECT_EQ(format(u"%5n%d", &count, 1), u"1");
  EXPECT_EQ(count, -7);
}

TEST(WideFormat, UnknownConversionsAreCopied) {
  EXPECT_EQ(format(u"%y"), u"%y");
  EXPECT_EQ(format(u"a%-5.2yb"), u"a%-5.2yb");
  // %k takes no argument, so the 4 is still there for %d.
  EXPECT_EQ(format(u"%k%d", 4), u"%k4");
  EXPECT_EQ(format(u"%lly"), u"%lly");
  EXPECT_EQ(format(u"%\u00e9"), u"%\u00e9");
  // An unknown conversion reads no argument, even with '*'.
  EXPECT_EQ(format(u"%*y%d", 5), u"%*y5");
  // A lone '%' (or a spec cut short) at the end is copied.
  EXPECT_EQ(format(u"50%"), u"50%");
  EXPECT_EQ(format(u"%"), u"%");
  EXPECT_EQ(format(u"abc%-5"), u"abc%-5");
  EXPECT_EQ(format(u"%d %", 3), u"3 %");
}

TEST(WideFormat, MixedArgumentsLineUp) {
  // The argument types differ in size and kind, so reading one with the wrong size or from the
  // wrong place would garble a later field.
  EXPECT_EQ(format(u"%d|%s|%lld|%.2f|%c|%hs|%zu|%x|%Lg|%u", -1, u"two", static_cast<long long>(INT64_MAX), 3.14159,
                   'c', "n\xC3\xA9", static_cast<size_t>(5), 255u, 1.5L, 6u),
            u"-1|two|9223372036854775807|3.14|c|n\u00e9|5|ff|1.5|6");
}

// ---------------------------------------------------------------------------
// Truncation.

// Formats into a buffer of `capacity` with guard units after it.
template <typename... Args>
std::u16string formatCut(size_t capacity, size_t* answered, const char16_t* spec, Args... args) {
  // A capacity passed in must not exceed 64; the units from it onward keep the '#' mark and reveal
  // a write past the end.
  char16_t buffer[64];
  for (char16_t& unit : buffer) unit = u'#';
  *answered = formatWide(buffer, capacity, spec, args...);
  for (size_t i = capacity; i < 64; ++i) EXPECT_EQ(buffer[i], u'#') << "written past the capacity at " << i;
  // With a capacity of zero there is no room even for a terminator, so the checks below do not
  // apply.
  if (capacity == 0) return std::u16string();
  EXPECT_EQ(buffer[*answered], 0) << "no terminator";
  EXPECT_EQ(std::char_traits<char16_t>::length(buffer), *answered);
  return std::u16string(buffer, *answered);
}

// Strings and plain decimals are copied by a path of their own: every length
// against every capacity around it, a string before and after a number.
TEST(WideFormat, PlainStringsAndDecimalsAreCutLikeAnyOutput) {
  const std::u16string text = u"abcdefghijk";
  for (size_t length = 0; length <= text.size(); ++length) {
    const std::u16string piece = text.substr(0, length);
    for (size_t capacity = 1; capacity <= 16; ++capacity) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", capacity " << capacity);
      size_t n = 0;
      // The number and its bars take 10 units, so the whole is 10 + 2 * length. Length 2 with
      // capacity 6 keeps five units, "ab|-1", a cut inside the number; other pairs cut in either
      // string, at a bar or not at all.
      const std::u16string whole = piece + u"|-1234567|" + piece;
      EXPECT_EQ(formatCut(capacity, &n, u"%s|%d|%s", piece.c_str(), -1234567, piece.c_str()),
                whole.substr(0, capacity - 1));
      EXPECT_EQ(n, std::min(whole.size(), capacity - 1));
    }
  }
}

TEST(WideFormat, TruncatesAtCapacity) {
  size_t n = 0;
  // The capacity includes the terminator, so 5 keeps four units. The answer is the length kept,
  // unlike snprintf, which answers the length it wanted.
  EXPECT_EQ(formatCut(5, &n, u"hello world"), u"hell");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(formatCut(12, &n, u"hello world"), u"hello world");
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(formatCut(11, &n, u"hello world"), u"hello worl");
  EXPECT_EQ(n, 10u);
  // Cut inside each kind of conversion.
  EXPECT_EQ(formatCut(4, &n, u"%d", 123456), u"123");
  EXPECT_EQ(formatCut(6, &n, u"ab%d", -123456), u"ab-12");
  EXPECT_EQ(formatCut(4, &n, u"%lld", static_cast<long long>(INT64_MIN)), u"-92");
  EXPECT_EQ(formatCut(5, &n, u"%f", 3.25), u"3.25");
  // Padding counts toward the capacity like any other output, so the four units left are all
  // spaces and the digit is lost.
  EXPECT_EQ(formatCut(5, &n, u"%10d", 7), u"    ");
  EXPECT_EQ(formatCut(5, &n, u"%-10d|", 7), u"7   ");
  EXPECT_EQ(formatCut(5, &n, u"%010d", -7), u"-000");
  EXPECT_EQ(formatCut(4, &n, u"%s", u"abcdef"), u"abc");
  EXPECT_EQ(formatCut(4, &n, u"%8s", u"ab"), u"   ");
  EXPECT_EQ(formatCut(4, &n, u"%-8s", u"ab"), u"ab ");
  EXPECT_EQ(formatCut(4, &n, u"%hs", "abcdef"), u"abc");
  EXPECT_EQ(formatCut(4, &n, u"%c%c%c%c%c", 'a', 'b', 'c', 'd', 'e'), u"abc");
  EXPECT_EQ(formatCut(3, &n, u"%%%%%%"), u"%%");
  EXPECT_EQ(formatCut(3, &n, u"ab%y"), u"ab");
  // Exactly at the capacity: nothing is lost.
  EXPECT_EQ(formatCut(4, &n, u"%d", 123), u"123");
  EXPECT_EQ(formatCut(4, &n, u"a%sc", u"b"), u"abc");
  // A cut is by units: it may fall between the halves of a pair.
  EXPECT_EQ(formatCut(3, &n, u"a%s", u"\U0001F600"), u"a\xD83D");
}

TEST(WideFormat, CapacityOneGivesEmptyAndZeroWritesNothing) {
  // A starting value that cannot be the answer shows that zero was really returned.
  size_t n = 99;
  EXPECT_EQ(formatCut(1, &n, u"hello %d %s", 5, u"x"), u"");
  EXPECT_EQ(n, 0u);
  n = 99;
  formatCut(0, &n, u"hello %d %s", 5, u"x");  // the guards check that nothing was written
  EXPECT_EQ(n, 0u);
  // A null buffer is accepted along with a capacity of zero.
  EXPECT_EQ(formatWide(nullptr, 0, u"abc"), 0u);
}

TEST(WideFormat, LoggerSizedBufferKeepsCapacityMinusOne) {
  static char16_t buffer[4095];
  const std::u16string text(5000, u'x');
  EXPECT_EQ(formatWide(buffer, 4095, u"%s", text.c_str()), 4094u);
  EXPECT_EQ(buffer[4094], 0);
  EXPECT_EQ(std::u16string(buffer), text.substr(0, 4094));
  // The same text now serves as the spec, so the cut falls in plain text and not in a %s argument.
  EXPECT_EQ(formatWide(buffer, 4095, text.c_str()), 4094u);
  EXPECT_EQ(buffer[4094], 0);
  // A number that falls on the end is cut to the last free unit.
  const std::u16string head(4090, u'h');
  // The 4090 units of head leave four before the terminator, enough for "-922".
  EXPECT_EQ(formatWide(buffer, 4095, (head + u"%lld").c_str(), static_cast<long long>(INT64_MIN)), 4094u);
  EXPECT_EQ(std::u16string(buffer), head + u"-922");
}

TEST(WideFormat, HugeWidthsAndPrecisionsAreCut) {
  static char16_t buffer[4095];
  // The width asks for 2147483647 units, but the answer stays at capacity minus one. The digit
  // stands at the far right of the field, so only spaces remain.
  EXPECT_EQ(formatWide(buffer, 4095, u"%*d", INT_MAX, 5), 4094u);
  EXPECT_EQ(std::u16string(buffer), std::u16string(4094, u' '));
  EXPECT_EQ(formatWide(buffer, 4095, u"%-*d", INT_MAX, 5), 4094u);
  EXPECT_EQ(std::u16string(buffer), u"5" + std::u16string(4093, u' '));
  // The sign goes before the zero fill, so it survives the cut although the digit does not.
  EXPECT_EQ(formatWide(buffer, 4095, u"%0*d", 100000, -5), 4094u);
  EXPECT_EQ(std::u16string(buffer), u"-" + std::u16string(4093, u'0'));
  EXPECT_EQ(formatWide(buffer, 4095, u"%.*d", INT_MAX, 5), 4094u);
  EXPECT_EQ(std::u16string(buffer), std::u16string(4094, u'0'));
  EXPECT_EQ(formatWide(buffer, 4095, u"%.100000f", 1.5), 4094u);
  EXPECT_EQ(std::u16string(buffer), u"1.5" + std::u16string(4091, u'0'));
  // This width is too large even for 64 bits and must not wrap to a small number; the check is on
  // the length alone, which must still fill the buffer.
  EXPECT_EQ(formatWide(buffer, 4095, u"%99999999999999999999d|%d", 1, 2), 4094u);
  EXPECT_EQ(formatWide(buffer, 4095, u"%*s", INT_MAX, u"x"), 4094u);
  // Wide output that fits in full: a width beyond the stack sizes of snprintf users.
  EXPECT_EQ(format(u"%3000d", 1), std::u16string(2999, u' ') + u"1");
  EXPECT_EQ(format(u"%-3000.2f|", 1.0), u"1.00" + std::u16string(2996, u' ') + u"|");
}

TEST(WideFormat, VaListVariant) {
  struct Local {
    static size_t call(char16_t* out, size_t capacity, const char16_t* spec, ...) {
      va_list args;
      va_start(args, spec);
      // The length is kept in a variable because va_end must run before the function returns, in
      // the same function as va_start.
      const size_t n = formatWideV(out, capacity, spec, args);
      va_end(args);
      return n;
    }
  };
  char16_t buffer[32];
  EXPECT_EQ(Local::call(buffer, 32, u"%s=%d", u"k", 12), 4u);
  EXPECT_EQ(std::u16string(buffer), u"k=12");
}

TEST(WideFormat, FormatWideString) {
  EXPECT_EQ(formatWideString(100, u"%s-%d", u"abc", 7), u"abc-7");
  // The limit here counts text units without a terminator: 3 gives all of "abc", where formatWide
  // with a capacity of 3 would keep two.
  EXPECT_EQ(formatWideString(3, u"%s-%d", u"abc", 7), u"abc");
  EXPECT_EQ(formatWideString(0, u"%s", u"abc"), u"");
  // Longer than any first guess: the string grows until it fits.
  const std::u16string text(10000, u't');
  EXPECT_EQ(formatWideString(100000, u"<%s>", text.c_str()), u"<" + text + u">");
  EXPECT_EQ(formatWideString(5000, u"<%s>", text.c_str()), (u"<" + text).substr(0, 5000));
  // A limit of SIZE_MAX would wrap to 0 if one were added for a terminator, and it cannot be
  // allocated up front.
  EXPECT_EQ(formatWideString(SIZE_MAX, u"%d", 42), u"42");
}

}  // namespace
