// wide_format.cpp - printf-style formatting of UTF-16 text (see wide_format.h).
//
// formatWideV is the logger's hot path: it allocates nothing, builds no
// temporary strings, and writes straight into the caller's buffer. Plain text
// between conversions is copied in bulk. Numbers go through the C library's
// narrow snprintf, which writes its bytes into the free tail of the caller's
// buffer; they are then widened in place (back to front, so every byte is read
// before the unit that covers it is written).
#include "utils/wide_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Copies n units. Text runs and numbers are mostly short: up to 16 units go
// as two overlapping moves of a fixed size rather than a call of memcpy.
template <size_t kUnits>
inline void move(char16_t* to, const char16_t* from) {
  std::memcpy(to, from, kUnits * sizeof(char16_t));
}

inline void copyUnits(char16_t* to, const char16_t* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n * sizeof(char16_t));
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
struct Output {
  char16_t* out;
  size_t pos;
  size_t limit;

  size_t room() const { return limit - pos; }
  bool full() const { return pos == limit; }

  // Each answers false once the output is full (and no more can go in).
  bool put(char16_t unit) {
    if (pos == limit) return false;
    out[pos++] = unit;
    return true;
  }
  bool putRun(const char16_t* text, size_t count) {
    const size_t n = count < room() ? count : room();
    copyUnits(out + pos, text, n);
    pos += n;
    return n == count;
  }
  bool fill(char16_t unit, size_t count) {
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

inline int addDigit(int value, char16_t digit) {
  const int d = digit - u'0';
  return value > (INT_MAX - d) / 10 ? INT_MAX : value * 10 + d;
}

inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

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
// body), so that "%*d" with INT_MAX does not make snprintf pad for seconds.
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
// every log call holds; its digits are written here rather than through
// snprintf, whose set-up costs far more than the conversion itself. The
// output is the same, cut at the same place.
inline bool isPlain(const Spec& spec) {
  return !spec.left && !spec.plus && !spec.space && !spec.alt && !spec.zero && spec.width == 0 && !spec.hasPrec;
}

bool putPlainInteger(Output& o, unsigned long long magnitude, bool negative, char16_t conversion) {
  char16_t digits[24];
  size_t n = sizeof digits / sizeof digits[0];
  if (conversion == u'x' || conversion == u'X') {
    const char* set = conversion == u'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    do {
      digits[--n] = static_cast<char16_t>(set[magnitude & 15]);
      magnitude >>= 4;
    } while (magnitude != 0);
  } else if (conversion == u'o') {
    do {
      digits[--n] = static_cast<char16_t>(u'0' + (magnitude & 7));
      magnitude >>= 3;
    } while (magnitude != 0);
  } else {
    // Two digits a division.
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
    while (magnitude >= 100) {
      const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
      magnitude /= 100;
      digits[--n] = static_cast<char16_t>(kPairs[pair + 1]);
      digits[--n] = static_cast<char16_t>(kPairs[pair]);
    }
    if (magnitude >= 10) {
      const unsigned pair = static_cast<unsigned>(magnitude) * 2;
      digits[--n] = static_cast<char16_t>(kPairs[pair + 1]);
      digits[--n] = static_cast<char16_t>(kPairs[pair]);
    } else {
      digits[--n] = static_cast<char16_t>(u'0' + magnitude);
    }
  }
  if (negative) digits[--n] = u'-';
  return o.putRun(digits + n, sizeof digits / sizeof digits[0] - n);
}

// A wide string without width or precision. Answers false when it did not
// fit whole.
bool putWideString(Output& o, const char16_t* text) {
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

// Runs snprintf into the free tail of the output and widens the result there.
template <typename T>
void putNumber(Output& o, const Spec& spec, const char* length, char conversion, T value) {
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

// One code point of NUL-terminated UTF-8; a byte that does not begin a valid
// sequence (overlong, surrogate, beyond U+10FFFF, cut short) gives U+FFFD and
// decoding resumes at the next byte. Never reads past the terminator.
inline char32_t decodeUtf8(const unsigned char*& s) {
  const unsigned b0 = *s++;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  for (int i = 0; i < need; ++i) {
    const unsigned b = s[i];
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  s += need;
  return cp;
}

inline size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Units of UTF-16 that `text` gives, at most `limit`; a code point that would
// go past the limit is left out whole.
size_t narrowUnits(const char* text, size_t limit) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  while (*s != 0) {
    const size_t u = unitsOf(decodeUtf8(s));
    if (n + u > limit) break;
    n += u;
  }
  return n;
}

// Writes the units of `text`, at most `limit` (a code point that would go
// past the limit is left out whole); answers false once the output is full.
bool putNarrow(Output& o, const char* text, size_t limit) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t n = 0;
  while (*s != 0) {
    const char32_t cp = decodeUtf8(s);
    if (cp >= 0x10000) {
      if (n + 2 > limit) break;
      if (!o.put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)))) return false;
      if (!o.put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)))) return false;
      n += 2;
    } else {
      if (n + 1 > limit) break;
      if (!o.put(static_cast<char16_t>(cp))) return false;
      ++n;
    }
  }
  return true;
}

// Pads a body of `length` units to the width: before it (answers whether the
// output still has room) ...
inline bool padBefore(Output& o, const Spec& spec, size_t length) {
  const size_t width = static_cast<size_t>(spec.width);
  return spec.left || width <= length || o.fill(u' ', width - length);
}
// ... and after it.
inline bool padAfter(Output& o, const Spec& spec, size_t length) {
  const size_t width = static_cast<size_t>(spec.width);
  return !spec.left || width <= length || o.fill(u' ', width - length);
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

inline bool isConversion(char16_t c) {
  switch (c) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o':
    case u'c': case u'C': case u's': case u'S': case u'p': case u'n':
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
    case u'%':
      return true;
    default:
      return false;
  }
}

// Formats one conversion whose spec is parsed (stars not yet read). Answers
// false once the output is full.
bool convert(Output& o, Spec& spec, char16_t conversion, va_list* ap) {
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
  switch (conversion) {
    case u'd':
    case u'i': {
      const long long value = signedArg(ap, spec.length);
      if (isPlain(spec)) {
        const unsigned long long magnitude =
            value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        putPlainInteger(o, magnitude, value < 0, u'd');
      } else {
        putNumber(o, spec, "ll", static_cast<char>(conversion), value);
      }
      return !o.full();
    }
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
      const unsigned long long value = unsignedArg(ap, spec.length);
      if (isPlain(spec)) {
        putPlainInteger(o, value, false, conversion);
      } else {
        putNumber(o, spec, "ll", static_cast<char>(conversion), value);
      }
      return !o.full();
    }
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      if (spec.length == Length::BigL) {
        putNumber(o, spec, "L", static_cast<char>(conversion), next<long double>(ap));
      } else {
        putNumber(o, spec, "", static_cast<char>(conversion), next<double>(ap));
      }
      return !o.full();
    case u'p':
      putNumber(o, spec, "", 'p', next<void*>(ap));
      return !o.full();
    case u'n':
      (void)next<void*>(ap);  // never written through
      return true;
    case u'%':
      return o.put(u'%');
    case u'c':
    case u'C': {
      // %c %lc %wc: a UTF-16 unit; %hc and %C: a narrow char.
      const bool narrow = spec.length == Length::H ||
                          (conversion == u'C' && spec.length != Length::L && spec.length != Length::W);
      const int value = next<int>(ap);
      char16_t unit = static_cast<char16_t>(value);
      if (narrow) {
        const unsigned char byte = static_cast<unsigned char>(value);
        unit = byte < 0x80 ? byte : u'\uFFFD';
      }
      return padBefore(o, spec, 1) && o.put(unit) && padAfter(o, spec, 1);
    }
    default: {  // s, S
      // %s %ls %ws: UTF-16 units; %hs and %S: narrow UTF-8.
      const bool narrow = spec.length == Length::H ||
                          (conversion == u'S' && spec.length != Length::L && spec.length != Length::W);
      const size_t limit = spec.hasPrec ? static_cast<size_t>(spec.prec) : SIZE_MAX;
      const void* pointer = next<const void*>(ap);
      if (narrow && pointer != nullptr) {
        const char* text = static_cast<const char*>(pointer);
        // The length is only needed for padding in front.
        if (!spec.left && spec.width > 0 && !padBefore(o, spec, narrowUnits(text, limit))) return false;
        const size_t before = o.pos;
        if (!putNarrow(o, text, limit)) return false;
        return padAfter(o, spec, o.pos - before);
      }
      const char16_t* text = pointer != nullptr ? static_cast<const char16_t*>(pointer) : kNull;
      size_t length = 0;
      while (length < limit && text[length] != 0) ++length;  // never reads past the precision
      return padBefore(o, spec, length) && o.putRun(text, length) && padAfter(o, spec, length);
    }
  }
}

}  // namespace

size_t formatWideV(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  if (out == nullptr || capacity == 0) return 0;
  Output o{out, 0, capacity - 1};
  if (format == nullptr) {
    out[0] = 0;
    return 0;
  }
  va_list ap;
  va_copy(ap, args);
  const char16_t* f = format;
  while (*f != 0) {
    if (*f != u'%') {
      const char16_t* run = f;
      while (*f != 0 && *f != u'%') ++f;
      if (!o.putRun(run, static_cast<size_t>(f - run))) break;
      continue;
    }
    const char16_t* start = f++;
    // "%d" and "%s" as they stand make up most log formats: no spec to
    // parse, the same output as the general path below.
    if (*f == u'd' || *f == u'i') {
      ++f;
      const int value = va_arg(ap, int);
      const unsigned long long magnitude =
          value < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value))
                    : static_cast<unsigned long long>(value);
      putPlainInteger(o, magnitude, value < 0, u'd');
      if (o.full()) break;
      continue;
    }
    if (*f == u's') {
      ++f;
      const void* pointer = va_arg(ap, const void*);
      if (!putWideString(o, pointer != nullptr ? static_cast<const char16_t*>(pointer) : kNull)) break;
      continue;
    }
    Spec spec;
    for (;; ++f) {
      if (*f == u'-') spec.left = true;
      else if (*f == u'+') spec.plus = true;
      else if (*f == u' ') spec.space = true;
      else if (*f == u'#') spec.alt = true;
      else if (*f == u'0') spec.zero = true;
      else break;
    }
    if (*f == u'*') {
      spec.widthStar = true;
      ++f;
    } else {
      while (isDigit(*f)) spec.width = addDigit(spec.width, *f++);
    }
    if (*f == u'.') {
      spec.hasPrec = true;
      ++f;
      if (*f == u'*') {
        spec.precStar = true;
        ++f;
      } else {
        while (isDigit(*f)) spec.prec = addDigit(spec.prec, *f++);
      }
    }
    switch (*f) {
      case u'h':
        ++f;
        if (*f == u'h') ++f, spec.length = Length::HH;
        else spec.length = Length::H;
        break;
      case u'l':
        ++f;
        if (*f == u'l') ++f, spec.length = Length::LL;
        else spec.length = Length::L;
        break;
      case u'j': ++f, spec.length = Length::J; break;
      case u'z': ++f, spec.length = Length::Z; break;
      case u't': ++f, spec.length = Length::T; break;
      case u'L': ++f, spec.length = Length::BigL; break;
      case u'w': ++f, spec.length = Length::W; break;
      case u'I':
        ++f;
        if (f[0] == u'3' && f[1] == u'2') f += 2, spec.length = Length::I32;
        else if (f[0] == u'6' && f[1] == u'4') f += 2, spec.length = Length::I64;
        else spec.length = Length::I;
        break;
      default: break;
    }
    if (!isConversion(*f)) {
      // Unknown (or cut short by the end): copied as it stands, no argument read.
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

size_t formatWide(char16_t* out, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = formatWideV(out, capacity, format, args);
  va_end(args);
  return n;
}

std::u16string formatWideString(size_t maxLength, const char16_t* format, ...) {
  // Formats into a growing string until the output fits or reaches maxLength.
  std::u16string result;
  if (maxLength >= result.max_size()) maxLength = result.max_size() - 1;
  size_t size = maxLength < 255 ? maxLength : 255;
  for (;;) {
    result.resize(size + 1);
    va_list args;
    va_start(args, format);
    const size_t n = formatWideV(&result[0], size + 1, format, args);
    va_end(args);
    if (n < size || size == maxLength) {
      result.resize(n);
      return result;
    }
    size = size > maxLength / 2 ? maxLength : size * 2 + 1;
  }
}
