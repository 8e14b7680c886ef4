// wide_format.cpp - printf-style formatting of UTF-16 and of UTF-8 text
// (see wide_format.h).
//
// One engine serves both widths: a template over the unit of the format and
// of the output (char16_t or char). formatWideV is the logger's hot path: it
// allocates nothing, builds no temporary strings, and writes straight into
// the caller's buffer. Plain text between conversions is copied in bulk.
// Integers and pointers are written here, with every flag, width and
// precision, so that each build gives the same text; so are the infinities
// and NaNs. Only finite floating-point values go through the C library's
// narrow snprintf, which writes its bytes into the free tail of the caller's
// buffer; for wide output they are then widened in place (back to front, so
// every byte is read before the unit that covers it is written).
#include "utils/wide_format.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/platform.h"

namespace {

// Copies n units. Text runs and numbers are mostly short: up to 16 units go
// as two overlapping moves of a fixed size rather than a call of memcpy.
template <size_t kUnits, typename Unit>
inline void move(Unit* to, const Unit* from) {
  std::memcpy(to, from, kUnits * sizeof(Unit));
}

template <typename Unit>
inline void copyUnits(Unit* to, const Unit* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n * sizeof(Unit));
  } else if (n >= 8) {
    move<8>(to, from);
    move<8>(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    move<4>(to, from);
    move<4>(to + n - 4, from + n - 4);
  } else if (n >= 2) {
    move<2>(to, from);
    move<2>(to + n - 2, from + n - 2);
  } else if (n == 1) {
    *to = *from;
  }
}

// Output with a hard limit (capacity - 1 units); the terminator is written by
// the caller of finish().
template <typename Unit>
struct Output {
  Unit* out;
  size_t pos;
  size_t limit;

  size_t room() const { return limit - pos; }
  bool full() const { return pos == limit; }

  // Each answers false once the output is full (and no more can go in).
  bool put(Unit unit) {
    if (pos == limit) return false;
    out[pos++] = unit;
    return true;
  }
  bool putRun(const Unit* text, size_t count) {
    const size_t n = count < room() ? count : room();
    copyUnits(out + pos, text, n);
    pos += n;
    return n == count;
  }
  bool fill(Unit unit, size_t count) {
    const size_t n = count < room() ? count : room();
    for (size_t i = 0; i < n; ++i) out[pos + i] = unit;
    pos += n;
    return n == count;
  }
};

enum class Length { None, HH, H, L, LL, J, Z, T, BigL, I, I32, I64, W };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  bool widthStar = false, precStar = false, hasPrec = false;
  int width = 0;
  int prec = 0;
  Length length = Length::None;
};

inline int addDigit(int value, int digit) {
  const int d = digit - '0';
  return value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
}

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }

inline char* writeDecimal(char* s, unsigned value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *s++ = digits[--n];
  return s;
}

inline size_t saturatingAdd(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// The narrow spec handed to snprintf: flags, width, precision, the given
// length text and the conversion. Large widths and precisions are cut to what
// can change the visible part of the output (the output is truncated at
// `room` units): precision to room + 32768 (past the exact decimal expansion of
// any long double), width to that precision + room + 8192 (past the longest
// body), so that "%*f" with INT_MAX does not make snprintf pad for seconds.
void buildNarrowSpec(char* s, const Spec& spec, size_t room, const char* length, char conversion) {
  *s++ = '%';
  if (spec.left) *s++ = '-';
  if (spec.plus) *s++ = '+';
  if (spec.space) *s++ = ' ';
  if (spec.alt) *s++ = '#';
  if (spec.zero) *s++ = '0';
  size_t prec = spec.hasPrec ? static_cast<size_t>(spec.prec) : 0;
  prec = prec < saturatingAdd(room, 32768) ? prec : saturatingAdd(room, 32768);
  if (prec > INT_MAX) prec = INT_MAX;
  size_t width = static_cast<size_t>(spec.width);
  const size_t widthCap = saturatingAdd(saturatingAdd(room, prec), 8192);
  if (width > widthCap) width = widthCap;
  if (width > INT_MAX) width = INT_MAX;
  if (width > 0) s = writeDecimal(s, static_cast<unsigned>(width));
  if (spec.hasPrec) {
    *s++ = '.';
    s = writeDecimal(s, static_cast<unsigned>(prec));
  }
  while (*length != '\0') *s++ = *length++;
  *s++ = conversion;
  *s = '\0';
}

// A plain %d %i %u %x %X or %o (no flags, width or precision) is what nearly
// every log call holds; its digits are written straight away.
inline bool isPlain(const Spec& spec) {
  return !spec.left && !spec.plus && !spec.space && !spec.alt && !spec.zero && spec.width == 0 && !spec.hasPrec;
}

// The decimal digits of magnitude, written backwards from end; answers where
// they begin. Two digits a division.
template <typename Char>
inline Char* decimalDigits(unsigned long long magnitude, Char* end) {
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
  Char* at = end;
  while (magnitude >= 100) {
    const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
    magnitude /= 100;
    *--at = static_cast<Char>(kPairs[pair + 1]);
    *--at = static_cast<Char>(kPairs[pair]);
  }
  if (magnitude >= 10) {
    const unsigned pair = static_cast<unsigned>(magnitude) * 2;
    *--at = static_cast<Char>(kPairs[pair + 1]);
    *--at = static_cast<Char>(kPairs[pair]);
  } else {
    *--at = static_cast<Char>('0' + magnitude);
  }
  return at;
}

// The digits of magnitude in the base of the conversion, likewise.
template <typename Char>
inline Char* digitsOf(unsigned long long magnitude, int conversion, Char* end) {
  Char* at = end;
  if (conversion == 'x' || conversion == 'X') {
    const char* set = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    do {
      *--at = static_cast<Char>(set[magnitude & 15]);
      magnitude >>= 4;
    } while (magnitude != 0);
    return at;
  }
  if (conversion == 'o') {
    do {
      *--at = static_cast<Char>('0' + (magnitude & 7));
      magnitude >>= 3;
    } while (magnitude != 0);
    return at;
  }
  return decimalDigits(magnitude, end);
}

// A plain "%d" or "%u": what nearly every log format holds.
template <typename Unit>
inline bool putDecimal(Output<Unit>& o, unsigned long long magnitude, bool negative) {
  Unit digits[24];
  Unit* end = digits + sizeof digits / sizeof digits[0];
  Unit* at = decimalDigits(magnitude, end);
  if (negative) *--at = static_cast<Unit>('-');
  return o.putRun(at, static_cast<size_t>(end - at));
}

template <typename Unit>
bool putPlainInteger(Output<Unit>& o, unsigned long long magnitude, bool negative, int conversion) {
  Unit digits[24];
  Unit* end = digits + sizeof digits / sizeof digits[0];
  Unit* at = digitsOf(magnitude, conversion, end);
  if (negative) *--at = static_cast<Unit>('-');
  return o.putRun(at, static_cast<size_t>(end - at));
}

// An integer conversion with its flags, width and precision as C defines
// them: the precision is the least number of digits (".0" of 0 gives none),
// '#' makes an octal number begin with 0 and puts 0x before a hexadecimal
// one that is not 0, '+' and ' ' mark signed conversions only, and '0' pads
// with zeros after the sign unless a precision or '-' is given.
template <typename Unit>
bool putInteger(Output<Unit>& o, const Spec& spec, unsigned long long magnitude, bool negative, int conversion) {
  const bool isSigned = conversion == 'd' || conversion == 'i';
  char digits[24];
  char* end = digits + sizeof digits;
  char* at = end;
  if (!(magnitude == 0 && spec.hasPrec && spec.prec == 0)) at = digitsOf(magnitude, conversion, end);
  const size_t count = static_cast<size_t>(end - at);
  size_t zeros = spec.hasPrec && static_cast<size_t>(spec.prec) > count ? static_cast<size_t>(spec.prec) - count : 0;
  if (spec.alt && conversion == 'o' && zeros == 0 && (count == 0 || *at != '0')) zeros = 1;
  char lead[3];
  size_t leadLength = 0;
  if (isSigned && negative) {
    lead[leadLength++] = '-';
  } else if (isSigned && spec.plus) {
    lead[leadLength++] = '+';
  } else if (isSigned && spec.space) {
    lead[leadLength++] = ' ';
  }
  if (spec.alt && (conversion == 'x' || conversion == 'X') && magnitude != 0) {
    lead[leadLength++] = '0';
    lead[leadLength++] = static_cast<char>(conversion);
  }
  const size_t width = static_cast<size_t>(spec.width);
  size_t body = saturatingAdd(saturatingAdd(leadLength, zeros), count);
  if (spec.zero && !spec.left && !spec.hasPrec && width > body) {
    zeros += width - body;
    body = width;
  }
  if (!spec.left && width > body && !o.fill(static_cast<Unit>(' '), width - body)) return false;
  for (size_t i = 0; i < leadLength; ++i) {
    if (!o.put(static_cast<Unit>(lead[i]))) return false;
  }
  if (!o.fill(static_cast<Unit>('0'), zeros)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!o.put(static_cast<Unit>(at[i]))) return false;
  }
  return !(spec.left && width > body) || o.fill(static_cast<Unit>(' '), width - body);
}

// "%p": C leaves its text to the library, and the libraries differ; Veskin
// writes the address as Windows does on every build, upper-case
// hexadecimal with all the digits of a pointer. Only width and '-' apply.
template <typename Unit>
bool putPointer(Output<Unit>& o, const Spec& spec, const void* pointer) {
  constexpr size_t kDigits = 2 * sizeof(void*);
  uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
  char digits[kDigits];
  for (size_t i = kDigits; i-- > 0; value >>= 4) digits[i] = "0123456789ABCDEF"[value & 15];
  const size_t width = static_cast<size_t>(spec.width);
  if (!spec.left && width > kDigits && !o.fill(static_cast<Unit>(' '), width - kDigits)) return false;
  for (char digit : digits) {
    if (!o.put(static_cast<Unit>(digit))) return false;
  }
  return !(spec.left && width > kDigits) || o.fill(static_cast<Unit>(' '), width - kDigits);
}

// Infinities and NaNs: "inf" and "nan" (upper case for F E G A), with the
// sign of the value, '+' or ' ' as for any number, padded with blanks. (One
// library drops the sign of a negative NaN, and the Windows one writes
// "-nan(ind)"; C asks for the sign.)
template <typename Unit>
bool putNonFinite(Output<Unit>& o, const Spec& spec, bool isNan, bool negative, int conversion) {
  const bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G' || conversion == 'A';
  char text[4];
  size_t n = 0;
  if (negative) {
    text[n++] = '-';
  } else if (spec.plus) {
    text[n++] = '+';
  } else if (spec.space) {
    text[n++] = ' ';
  }
  const char* word = isNan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  const size_t width = static_cast<size_t>(spec.width);
  const size_t body = n + 3;
  if (!spec.left && width > body && !o.fill(static_cast<Unit>(' '), width - body)) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!o.put(static_cast<Unit>(text[i]))) return false;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (!o.put(static_cast<Unit>(word[i]))) return false;
  }
  return !(spec.left && width > body) || o.fill(static_cast<Unit>(' '), width - body);
}

// Runs snprintf into the free tail of the output (and widens the result
// there for wide output).
template <typename T>
void putNumber(Output<char16_t>& o, const Spec& spec, const char* length, char conversion, T value) {
  char narrowSpec[48];
  const size_t room = o.room();
  buildNarrowSpec(narrowSpec, spec, room, length, conversion);
  // room + 1 bytes fit in the room + 1 free units (the last is the
  // terminator's); snprintf writes at most room characters and a zero.
  char* bytes = reinterpret_cast<char*>(o.out + o.pos);
  const int result = std::snprintf(bytes, room + 1, narrowSpec, value);
  if (result <= 0) return;
  const size_t n = static_cast<size_t>(result) < room ? static_cast<size_t>(result) : room;
  for (size_t i = n; i-- > 0;) o.out[o.pos + i] = static_cast<unsigned char>(bytes[i]);
  o.pos += n;
}

template <typename T>
void putNumber(Output<char>& o, const Spec& spec, const char* length, char conversion, T value) {
  char narrowSpec[48];
  const size_t room = o.room();
  buildNarrowSpec(narrowSpec, spec, room, length, conversion);
  const int result = std::snprintf(o.out + o.pos, room + 1, narrowSpec, value);
  if (result <= 0) return;
  o.pos += static_cast<size_t>(result) < room ? static_cast<size_t>(result) : room;
}

template <typename Unit, typename T>
bool putFloating(Output<Unit>& o, const Spec& spec, const char* length, int conversion, T value) {
  if (std::isnan(value) || std::isinf(value)) {
    return putNonFinite(o, spec, std::isnan(value), std::signbit(value), conversion);
  }
  putNumber(o, spec, length, static_cast<char>(conversion), value);
  return !o.full();
}

// A wide string without width or precision. Answers false when it did not
// fit whole.
bool putWideString(Output<char16_t>& o, const char16_t* text) {
  // The length first, four units a turn (never a unit past the
  // terminator), then one copy.
  size_t n = 0;
  for (;; n += 4) {
    if (text[n] == 0) break;
    if (text[n + 1] == 0) {
      n += 1;
      break;
    }
    if (text[n + 2] == 0) {
      n += 2;
      break;
    }
    if (text[n + 3] == 0) {
      n += 3;
      break;
    }
  }
  return o.putRun(text, n);
}

inline void appendCodePoint(char32_t cp, char16_t* units, size_t& n) {
  if (cp >= 0x10000) {
    units[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    units[n++] = static_cast<char16_t>(cp);
  }
}

// The UTF-8 bytes of one code point (U+FFFD for a surrogate or anything
// past U+10FFFF); answers their number.
inline size_t encodeUtf8(char32_t cp, char* bytes) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
  bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// The code point of a wide text at text[i] (an unpaired surrogate stands
// for U+FFFD); i moves past it. Never reads past limit units.
inline char32_t nextCodePoint(const char16_t* text, size_t& i, size_t limit) {
  const char32_t unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < limit && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit;
}

// Pads a body of `length` units to the width: before it (answers whether the
// output still has room) ...
template <typename Unit>
inline bool padBefore(Output<Unit>& o, const Spec& spec, size_t length) {
  const size_t width = static_cast<size_t>(spec.width);
  return spec.left || width <= length || o.fill(static_cast<Unit>(' '), width - length);
}
// ... and after it.
template <typename Unit>
inline bool padAfter(Output<Unit>& o, const Spec& spec, size_t length) {
  const size_t width = static_cast<size_t>(spec.width);
  return !spec.left || width <= length || o.fill(static_cast<Unit>(' '), width - length);
}

// A narrow (UTF-8) string into wide output, decoded by the same converter as
// the string conversions, so that the two never tell malformed text apart
// differently. The precision counts units of output and never splits a pair.
bool putNarrowString(Output<char16_t>& o, const Spec& spec, const char* text) {
  const size_t limit = spec.hasPrec ? static_cast<size_t>(spec.prec) : SIZE_MAX;
  const size_t bytes = std::strlen(text);
  size_t units = 0;
  std::unique_ptr<char16_t[]> decoded;
  const char16_t* from = nullptr;
  if (bytes > 0 && bytes <= INT_MAX) {
    const int needed = platform::utf8ToUtf16(text, static_cast<int>(bytes), nullptr, 0);
    if (needed > 0) {
      units = static_cast<size_t>(needed);
      if (units <= o.room() && !spec.hasPrec && spec.width == 0) {
        // The common case: straight into the output.
        platform::utf8ToUtf16(text, static_cast<int>(bytes), o.out + o.pos, needed);
        o.pos += units;
        return true;
      }
      decoded.reset(new char16_t[units]);
      platform::utf8ToUtf16(text, static_cast<int>(bytes), decoded.get(), needed);
      from = decoded.get();
    }
  }
  if (units > limit) {
    units = limit;
    // The precision falls inside a pair: the pair is left out.
    if (units > 0 && from[units - 1] >= 0xD800 && from[units - 1] <= 0xDBFF) --units;
  }
  return padBefore(o, spec, units) && (units == 0 || o.putRun(from, units)) && padAfter(o, spec, units);
}

// A wide string into narrow output, as UTF-8. The precision counts bytes and
// never splits a character.
bool putWideAsUtf8(Output<char>& o, const Spec& spec, const char16_t* text) {
  const size_t limit = spec.hasPrec ? static_cast<size_t>(spec.prec) : SIZE_MAX;
  size_t units = 0;
  while (text[units] != 0) ++units;
  // The length in bytes, for the padding in front.
  size_t length = 0;
  for (size_t i = 0; i < units;) {
    char bytes[4];
    const size_t n = encodeUtf8(nextCodePoint(text, i, units), bytes);
    if (length + n > limit) break;
    length += n;
  }
  if (!padBefore(o, spec, length)) return false;
  size_t written = 0;
  for (size_t i = 0; i < units;) {
    char bytes[4];
    const size_t n = encodeUtf8(nextCodePoint(text, i, units), bytes);
    if (written + n > length) break;
    if (!o.putRun(bytes, n)) return false;
    written += n;
  }
  return padAfter(o, spec, length);
}

template <typename T>
inline T next(va_list* ap) {
  return va_arg(*ap, T);
}

using SignedSize = std::make_signed<size_t>::type;
using UnsignedPtrdiff = std::make_unsigned<ptrdiff_t>::type;

long long signedArg(va_list* ap, Length length) {
  switch (length) {
    case Length::HH: return static_cast<signed char>(next<int>(ap));
    case Length::H: return static_cast<short>(next<int>(ap));
    case Length::L: return next<long>(ap);
    case Length::LL:
    case Length::BigL:
    case Length::I64: return next<long long>(ap);
    case Length::J: return static_cast<long long>(next<intmax_t>(ap));
    case Length::Z: return next<SignedSize>(ap);
    case Length::T:
    case Length::I: return next<ptrdiff_t>(ap);
    case Length::I32: return next<int32_t>(ap);
    default: return next<int>(ap);
  }
}

unsigned long long unsignedArg(va_list* ap, Length length) {
  switch (length) {
    case Length::HH: return static_cast<unsigned char>(next<unsigned>(ap));
    case Length::H: return static_cast<unsigned short>(next<unsigned>(ap));
    case Length::L: return next<unsigned long>(ap);
    case Length::LL:
    case Length::BigL:
    case Length::I64: return next<unsigned long long>(ap);
    case Length::J: return static_cast<unsigned long long>(next<uintmax_t>(ap));
    case Length::Z:
    case Length::I: return next<size_t>(ap);
    case Length::T: return next<UnsignedPtrdiff>(ap);
    case Length::I32: return next<uint32_t>(ap);
    default: return next<unsigned>(ap);
  }
}

const char16_t kNull[] = u"(null)";
const char kNarrowNull[] = "(null)";

inline bool isConversion(int c) {
  switch (c) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
    case 'c': case 'C': case 's': case 'S': case 'p': case 'n':
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
    case '%':
      return true;
    default:
      return false;
  }
}

// Whether a character or string conversion takes the other width's text:
// "%hc" "%hs" and "%C" "%S" in a wide format, "%lc" "%ls" "%wc" "%ws" and
// "%C" "%S" in a narrow one.
inline bool otherWidth(bool wideFormat, int conversion, Length length) {
  const bool upper = conversion == 'C' || conversion == 'S';
  if (wideFormat) return length == Length::H || (upper && length != Length::L && length != Length::W);
  return length == Length::L || length == Length::W || (upper && length != Length::H);
}

// "%c" (both widths): a zero ends the text, as the text of a C string ends at
// its zero. Wide output takes one UTF-16 unit, or the pair of a code point
// beyond the basic plane; narrow output takes one byte.
bool putCharacter(Output<char16_t>& o, const Spec& spec, bool narrowArgument, int value) {
  char16_t units[2];
  size_t n = 0;
  if (narrowArgument) {
    const unsigned char byte = static_cast<unsigned char>(value);
    units[n++] = byte < 0x80 ? byte : u'\uFFFD';  // a lone non-ASCII byte is not UTF-8
  } else if (value >= 0 && value <= 0x10FFFF) {
    appendCodePoint(static_cast<char32_t>(value), units, n);
  } else {
    units[n++] = u'\uFFFD';
  }
  if (!padBefore(o, spec, n)) return false;
  if (units[0] == 0) return false;
  return o.putRun(units, n) && padAfter(o, spec, n);
}

bool putCharacter(Output<char>& o, const Spec& spec, bool wideArgument, int value) {
  char bytes[4];
  size_t n = 1;
  if (wideArgument) {
    n = encodeUtf8(value >= 0 ? static_cast<char32_t>(value) : 0xFFFD, bytes);
  } else {
    bytes[0] = static_cast<char>(static_cast<unsigned char>(value));
  }
  if (!padBefore(o, spec, n)) return false;
  if (bytes[0] == 0) return false;
  return o.putRun(bytes, n) && padAfter(o, spec, n);
}

// Strings (both widths): a null pointer is "(null)"; a precision never reads
// a string past its units.
bool putString(Output<char16_t>& o, const Spec& spec, bool narrowArgument, const void* pointer) {
  if (narrowArgument && pointer != nullptr) return putNarrowString(o, spec, static_cast<const char*>(pointer));
  const char16_t* text = pointer != nullptr ? static_cast<const char16_t*>(pointer) : kNull;
  const size_t limit = spec.hasPrec ? static_cast<size_t>(spec.prec) : SIZE_MAX;
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return padBefore(o, spec, length) && o.putRun(text, length) && padAfter(o, spec, length);
}

bool putString(Output<char>& o, const Spec& spec, bool wideArgument, const void* pointer) {
  if (wideArgument && pointer != nullptr) return putWideAsUtf8(o, spec, static_cast<const char16_t*>(pointer));
  const char* text = pointer != nullptr ? static_cast<const char*>(pointer) : kNarrowNull;
  const size_t limit = spec.hasPrec ? static_cast<size_t>(spec.prec) : SIZE_MAX;
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return padBefore(o, spec, length) && o.putRun(text, length) && padAfter(o, spec, length);
}

// Formats one conversion whose spec is parsed (stars not yet read). Answers
// false once the output is full or the text has ended.
template <typename Unit>
bool convert(Output<Unit>& o, Spec& spec, int conversion, va_list* ap) {
  if (spec.widthStar) {
    const int w = next<int>(ap);
    if (w < 0) {
      spec.left = true;
      spec.width = w == INT_MIN ? INT_MAX : -w;
    } else {
      spec.width = w;
    }
  }
  if (spec.precStar) {
    const int p = next<int>(ap);
    spec.hasPrec = p >= 0;
    spec.prec = p >= 0 ? p : 0;
  }
  constexpr bool kWideFormat = std::is_same<Unit, char16_t>::value;
  switch (conversion) {
    case 'd':
    case 'i': {
      const long long value = signedArg(ap, spec.length);
      const unsigned long long magnitude =
          value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
      if (isPlain(spec)) {
        putPlainInteger(o, magnitude, value < 0, 'd');
        return !o.full();
      }
      return putInteger(o, spec, magnitude, value < 0, 'd') && !o.full();
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const unsigned long long value = unsignedArg(ap, spec.length);
      if (isPlain(spec)) {
        putPlainInteger(o, value, false, conversion);
        return !o.full();
      }
      return putInteger(o, spec, value, false, conversion) && !o.full();
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      if (spec.length == Length::BigL) return putFloating(o, spec, "L", conversion, next<long double>(ap));
      return putFloating(o, spec, "", conversion, next<double>(ap));
    case 'p':
      return putPointer(o, spec, next<void*>(ap)) && !o.full();
    case 'n':
      (void)next<void*>(ap);  // never written through
      return true;
    case '%':
      return o.put(static_cast<Unit>('%'));
    case 'c':
    case 'C':
      return putCharacter(o, spec, otherWidth(kWideFormat, conversion, spec.length), next<int>(ap));
    default:  // s, S
      return putString(o, spec, otherWidth(kWideFormat, conversion, spec.length), next<const void*>(ap));
  }
}

// Applies the engine to one format; answers the units written.
template <typename Unit>
size_t formatV(Unit* out, size_t capacity, const Unit* format, va_list args) {
  if (out == nullptr || capacity == 0) return 0;
  Output<Unit> o{out, 0, capacity - 1};
  if (format == nullptr) {
    out[0] = 0;
    return 0;
  }
  va_list ap;
  va_copy(ap, args);
  const Unit* f = format;
  while (*f != 0) {
    if (*f != '%') {
      const Unit* run = f;
      while (*f != 0 && *f != '%') ++f;
      if (!o.putRun(run, static_cast<size_t>(f - run))) break;
      continue;
    }
    const Unit* start = f++;
    // "%d" and "%s" as they stand make up most log formats: no spec to
    // parse, the same output as the general path below.
    if (*f == 'd' || *f == 'i') {
      ++f;
      const int value = va_arg(ap, int);
      const unsigned long long magnitude =
          value < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value))
                    : static_cast<unsigned long long>(value);
      putDecimal(o, magnitude, value < 0);
      if (o.full()) break;
      continue;
    }
    if (*f == 's') {
      ++f;
      const void* pointer = va_arg(ap, const void*);
      if constexpr (std::is_same<Unit, char16_t>::value) {
        if (!putWideString(o, pointer != nullptr ? static_cast<const char16_t*>(pointer) : kNull)) break;
      } else {
        if (!putString(o, Spec(), false, pointer)) break;
      }
      continue;
    }
    Spec spec;
    for (;; ++f) {
      if (*f == '-') spec.left = true;
      else if (*f == '+') spec.plus = true;
      else if (*f == ' ') spec.space = true;
      else if (*f == '#') spec.alt = true;
      else if (*f == '0') spec.zero = true;
      else break;
    }
    if (*f == '*') {
      spec.widthStar = true;
      ++f;
    } else {
      while (isDigit(*f)) spec.width = addDigit(spec.width, *f++);
    }
    if (*f == '.') {
      spec.hasPrec = true;
      ++f;
      if (*f == '*') {
        spec.precStar = true;
        ++f;
      } else {
        while (isDigit(*f)) spec.prec = addDigit(spec.prec, *f++);
      }
    }
    switch (*f) {
      case 'h':
        ++f;
        if (*f == 'h') ++f, spec.length = Length::HH;
        else spec.length = Length::H;
        break;
      case 'l':
        ++f;
        if (*f == 'l') ++f, spec.length = Length::LL;
        else spec.length = Length::L;
        break;
      case 'j': ++f, spec.length = Length::J; break;
      case 'z': ++f, spec.length = Length::Z; break;
      case 't': ++f, spec.length = Length::T; break;
      case 'L': ++f, spec.length = Length::BigL; break;
      case 'w': ++f, spec.length = Length::W; break;
      case 'I':
        ++f;
        if (f[0] == '3' && f[1] == '2') f += 2, spec.length = Length::I32;
        else if (f[0] == '6' && f[1] == '4') f += 2, spec.length = Length::I64;
        else spec.length = Length::I;
        break;
      default: break;
    }
    if (!isConversion(*f)) {
      // Unknown (or cut short by the end): copied as it stands, no argument
      // read. Positional forms ("%1$d") are not supported and go the same way.
      if (*f != 0) ++f;
      if (!o.putRun(start, static_cast<size_t>(f - start))) break;
      continue;
    }
    if (!convert(o, spec, *f++, &ap)) break;
  }
  va_end(ap);
  out[o.pos] = 0;
  return o.pos;
}

// Formats into a growing string until the output fits or reaches maxLength.
template <typename Unit>
std::basic_string<Unit> formatString(size_t maxLength, const Unit* format, va_list args) {
  std::basic_string<Unit> result;
  if (maxLength >= result.max_size()) maxLength = result.max_size() - 1;
  size_t size = maxLength < 255 ? maxLength : 255;
  for (;;) {
    result.resize(size + 1);
    va_list copy;
    va_copy(copy, args);
    const size_t n = formatV(&result[0], size + 1, format, copy);
    va_end(copy);
    if (n < size || size == maxLength) {
      result.resize(n);
      return result;
    }
    size = size > maxLength / 2 ? maxLength : size * 2 + 1;
  }
}

}  // namespace

size_t formatWideV(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  return formatV(out, capacity, format, args);
}

size_t formatWide(char16_t* out, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = formatWideV(out, capacity, format, args);
  va_end(args);
  return n;
}

std::u16string formatWideStringV(size_t maxLength, const char16_t* format, va_list args) {
  return formatString(maxLength, format, args);
}

std::u16string formatWideString(size_t maxLength, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string result = formatWideStringV(maxLength, format, args);
  va_end(args);
  return result;
}

size_t formatNarrowV(char* out, size_t capacity, const char* format, va_list args) {
  return formatV(out, capacity, format, args);
}

std::string formatNarrowStringV(size_t maxLength, const char* format, va_list args) {
  return formatString(maxLength, format, args);
}
