// The printf formatter, wide and narrow.
//
// Input: two bytes of capacity, then a UTF-16LE format. The format is cut
// into pieces of one conversion each, and each piece is formatted with
// exactly the arguments its conversion takes, read off by a parser of our
// own that follows the formatter's documented grammar. Behind every piece
// sits one more conversion, "%s" with a marker text: when the formatter
// reads more or fewer arguments than the piece gives it, the marker goes
// missing (or the formatter reads through a wrong pointer, which the
// sanitizers catch). The output buffer is allocated at exactly its
// capacity, so a write past it is caught too; "%n" gets a canary that must
// never change. Each piece goes through the narrow formatter too, as UTF-8.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "utils/wide_format.h"

namespace {

enum class Arg { None, Int, Double, LongDouble, Wide, Narrow, Pointer, Count };

struct Piece {
  size_t end = 0;      // one past the conversion
  int stars = 0;       // '*' arguments before the value
  Arg arg = Arg::None;
  Arg narrowArg = Arg::None;  // the same conversion in a narrow format
};

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The conversion that starts at format[at] == '%'.
Piece parse(const std::u16string& f, size_t at) {
  Piece p;
  size_t i = at + 1;
  auto peek = [&](size_t k) -> char16_t { return k < f.size() ? f[k] : u'\0'; };
  while (std::u16string_view(u"-+ #0").find(peek(i)) != std::u16string_view::npos && peek(i) != 0) ++i;
  int stars = 0;
  if (peek(i) == u'*') {
    ++stars, ++i;
  } else {
    while (isDigit(peek(i))) ++i;
  }
  if (peek(i) == u'.') {
    ++i;
    if (peek(i) == u'*') {
      ++stars, ++i;
    } else {
      while (isDigit(peek(i))) ++i;
    }
  }
  enum { None, H, HH, L, LL, BigL, W, Other } length = None;
  switch (peek(i)) {
    case u'h': ++i; if (peek(i) == u'h') ++i, length = HH; else length = H; break;
    case u'l': ++i; if (peek(i) == u'l') ++i, length = LL; else length = L; break;
    case u'j': case u'z': case u't': ++i, length = Other; break;
    case u'L': ++i, length = BigL; break;
    case u'w': ++i, length = W; break;
    case u'I':
      ++i;
      if ((peek(i) == u'3' && peek(i + 1) == u'2') || (peek(i) == u'6' && peek(i + 1) == u'4')) i += 2;
      length = Other;
      break;
    default: break;
  }
  const char16_t c = peek(i);
  p.end = c == 0 ? i : i + 1;
  switch (c) {
    case u'd': case u'i': case u'u': case u'x': case u'X': case u'o': p.arg = Arg::Int; break;
    case u'c': case u'C': p.arg = Arg::Int; break;
    case u'f': case u'F': case u'e': case u'E': case u'g': case u'G': case u'a': case u'A':
      p.arg = length == BigL ? Arg::LongDouble : Arg::Double;
      break;
    case u'p': p.arg = Arg::Pointer; break;
    case u'n': p.arg = Arg::Count; break;
    case u's':
      p.arg = length == H ? Arg::Narrow : Arg::Wide;
      p.narrowArg = (length == L || length == W) ? Arg::Wide : Arg::Narrow;
      break;
    case u'S':
      p.arg = (length == L || length == W) ? Arg::Wide : Arg::Narrow;
      p.narrowArg = length == H ? Arg::Narrow : Arg::Wide;
      break;
    case u'%': p.arg = Arg::None; break;
    default: stars = 0, p.arg = Arg::None;  // unknown or cut short: copied, reads nothing
  }
  p.stars = stars;
  if (c != u's' && c != u'S') p.narrowArg = p.arg;
  return p;
}

const char16_t kMarker[] = u"<<end>>";
const char16_t kWide[] = u"wide \xD83D\xDE00 text";
const char kNarrow[] = "narrow \xC3\xA9 \xFF text";

struct Call {
  char16_t* out;
  size_t capacity;
  const char16_t* format;
  int star1, star2;
};

template <typename T>
size_t run(const Call& c, int stars, T value) {
  switch (stars) {
    case 0: return formatWide(c.out, c.capacity, c.format, value, kMarker);
    case 1: return formatWide(c.out, c.capacity, c.format, c.star1, value, kMarker);
    default: return formatWide(c.out, c.capacity, c.format, c.star1, c.star2, value, kMarker);
  }
}

// The narrow formatter: the same piece as UTF-8 (a unit above 0x7F becomes
// two bytes that hold no ASCII, so the piece keeps its conversions).
const char kNarrowMarker[] = "<<end>>";

struct NarrowCall {
  char* out;
  size_t capacity;
  const char* format;
  int star1, star2;
};

size_t formatNarrow(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = formatNarrowV(out, capacity, format, args);
  va_end(args);
  return n;
}

template <typename T>
size_t runNarrow(const NarrowCall& c, int stars, T value) {
  switch (stars) {
    case 0: return formatNarrow(c.out, c.capacity, c.format, value, kNarrowMarker);
    case 1: return formatNarrow(c.out, c.capacity, c.format, c.star1, value, kNarrowMarker);
    default: return formatNarrow(c.out, c.capacity, c.format, c.star1, c.star2, value, kNarrowMarker);
  }
}

size_t runNarrowNone(const NarrowCall& c, int stars) {
  switch (stars) {
    case 0: return formatNarrow(c.out, c.capacity, c.format, kNarrowMarker);
    case 1: return formatNarrow(c.out, c.capacity, c.format, c.star1, kNarrowMarker);
    default: return formatNarrow(c.out, c.capacity, c.format, c.star1, c.star2, kNarrowMarker);
  }
}

std::string asUtf8Piece(const std::u16string& piece) {
  std::string out;
  for (char16_t unit : piece) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      out += "\xC3\xA9";
    }
  }
  return out;
}

// "%%" with stars reads them and nothing else.
size_t runNone(const Call& c, int stars) {
  switch (stars) {
    case 0: return formatWide(c.out, c.capacity, c.format, kMarker);
    case 1: return formatWide(c.out, c.capacity, c.format, c.star1, kMarker);
    default: return formatWide(c.out, c.capacity, c.format, c.star1, c.star2, kMarker);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t capacity = (data[0] | (data[1] << 8)) % 1500;
  // Small star values keep padding short; negative ones mean '-' and "no precision".
  const int star1 = static_cast<int8_t>(data[2]);
  const int star2 = static_cast<int8_t>(data[3]);
  // Odd, so that "%c" never formats a zero unit.
  const uint64_t number = 0x0123456789ABCDEFull * (2u * data[4] + 1u);
  const std::u16string format = fuzz_support::utf16String(data + 6, size - 6);

  size_t begin = 0;
  while (begin < format.size()) {
    size_t percent = format.find(u'%', begin);
    Piece piece;
    if (percent == std::u16string::npos) {
      piece.end = format.size();
    } else {
      piece = parse(format, percent);
    }
    if (piece.end <= begin) piece.end = begin + 1;
    std::u16string text = format.substr(begin, piece.end - begin);
    // A piece ending in a cut-short spec would swallow the marker's "%s".
    const bool cut = percent != std::u16string::npos && piece.arg == Arg::None && piece.end == format.size();
    text += cut ? u"" : u"%s";
    begin = piece.end;

    std::unique_ptr<char16_t[]> out(capacity > 0 ? new char16_t[capacity] : nullptr);
    if (capacity > 0) std::memset(out.get(), 0xAB, capacity * sizeof(char16_t));
    const Call call{out.get(), capacity, text.c_str(), star1, star2};
    int canary = 0x5A5A5A5A;
    size_t written = 0;
    switch (piece.arg) {
      case Arg::None: written = runNone(call, piece.stars); break;
      case Arg::Int: written = run(call, piece.stars, static_cast<long long>(number)); break;
      case Arg::Double: written = run(call, piece.stars, static_cast<double>(number) / 7.0); break;
      case Arg::LongDouble: written = run(call, piece.stars, static_cast<long double>(number) / 7.0L); break;
      case Arg::Wide: written = run(call, piece.stars, kWide); break;
      case Arg::Narrow: written = run(call, piece.stars, kNarrow); break;
      case Arg::Pointer: written = run(call, piece.stars, static_cast<const void*>(&number)); break;
      case Arg::Count: written = run(call, piece.stars, &canary); break;
    }
    if (canary != 0x5A5A5A5A) fuzz_support::fail("%n wrote memory");
    {
      // The same piece through the narrow formatter, into a buffer of exactly
      // the same capacity in bytes.
      const std::string narrowText = asUtf8Piece(text);
      std::unique_ptr<char[]> bytes(capacity > 0 ? new char[capacity] : nullptr);
      if (capacity > 0) std::memset(bytes.get(), 0xAB, capacity);
      const NarrowCall narrowCall{bytes.get(), capacity, narrowText.c_str(), star1, star2};
      size_t n = 0;
      switch (piece.narrowArg) {
        case Arg::None: n = runNarrowNone(narrowCall, piece.stars); break;
        case Arg::Int: n = runNarrow(narrowCall, piece.stars, static_cast<long long>(number)); break;
        case Arg::Double: n = runNarrow(narrowCall, piece.stars, static_cast<double>(number) / 7.0); break;
        case Arg::LongDouble: n = runNarrow(narrowCall, piece.stars, static_cast<long double>(number) / 7.0L); break;
        case Arg::Wide: n = runNarrow(narrowCall, piece.stars, kWide); break;
        case Arg::Narrow: n = runNarrow(narrowCall, piece.stars, kNarrow); break;
        case Arg::Pointer: n = runNarrow(narrowCall, piece.stars, static_cast<const void*>(&number)); break;
        case Arg::Count: n = runNarrow(narrowCall, piece.stars, &canary); break;
      }
      if (canary != 0x5A5A5A5A) fuzz_support::fail("%n wrote memory (narrow)");
      if (capacity == 0 && n != 0) fuzz_support::fail("wrote into a buffer of no capacity (narrow)");
      if (capacity > 0) {
        if (n > capacity - 1) fuzz_support::fail("narrow output longer than the capacity allows");
        if (bytes[n] != 0) fuzz_support::fail("narrow output not terminated where its length says");
        for (size_t k = 0; k < n; ++k) {
          if (bytes[k] == 0) fuzz_support::fail("a zero byte inside the narrow output");
        }
        const size_t markerLength = sizeof(kNarrowMarker) - 1;
        const std::string got(bytes.get(), n);
        if (!cut && n + 1 < capacity &&
            (got.size() < markerLength || got.compare(got.size() - markerLength, markerLength, kNarrowMarker) != 0)) {
          fuzz_support::fail("the narrow formatter read a different number of arguments than the conversion takes");
        }
      }
    }
    if (capacity == 0) {
      if (written != 0) fuzz_support::fail("wrote into a buffer of no capacity");
      continue;
    }
    if (written > capacity - 1) fuzz_support::fail("output longer than the capacity allows");
    if (out[written] != 0) fuzz_support::fail("output not terminated where its length says");
    for (size_t k = 0; k < written; ++k) {
      if (out[k] == 0) fuzz_support::fail("a zero unit inside the output");
    }
    // With room to spare, the marker that followed the piece's arguments is the tail.
    const size_t markerLength = sizeof(kMarker) / sizeof(char16_t) - 1;
    if (!cut && written + 1 < capacity) {
      const std::u16string got(out.get(), written);
      if (got.size() < markerLength || got.compare(got.size() - markerLength, markerLength, kMarker) != 0) {
        fuzz_support::fail("the formatter read a different number of arguments than the conversion takes");
      }
    }
  }
  return 0;
}
