// UTF-8 <-> UTF-16 in place of the system code-page conversion. Malformed
// input follows the usual replacement practice: each maximal invalid
// subsequence of UTF-8, and each unpaired surrogate, becomes one U+FFFD.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

// Converts between UTF-8 and UTF-16 and keeps errno as the platform's last error. The two
// conversion functions run in one of two modes: with capacity 0 they measure, otherwise they also
// write. narrow and widen call them twice, first to size the string and then to fill it, so both
// passes must see the same text. Bad input never stops a conversion; a return of 0 means bad
// arguments, a full buffer or a result too long for int, with the reason in errno.
uint32_t lastError() { return static_cast<uint32_t>(errno); }
void setLastError(uint32_t code) { errno = static_cast<int>(code); }

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at in[i..n); advances i.
char32_t decodeUtf8(const unsigned char* in, size_t n, size_t& i) {
  // Needs i < n. At least one byte is consumed on each call, which is what lets the caller's loop
  // end.
  const unsigned char b0 = in[i++];
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  // These bounds narrow the second byte only. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are missing because they could only start overlong forms of ASCII. C3 A9 gives 3,
  // then 3 << 6 | 0x29 = U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that does not fit is left for the next call: E2 82 41 becomes U+FFFD followed by
    // "A".
    if (i >= n || in[i] < lo || in[i] > hi) return kReplacement;  // maximal subpart consumed
    cp = (cp << 6) | (in[i++] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

// The length of a zero-terminated text, the terminator included.
template <typename T>
size_t terminatedLength(const T* in) {
  size_t n = 0;
  while (in[n] != 0) ++n;
  return n + 1;
}

}  // namespace

// A negative inLength means text up to and including its terminator, which is then converted and
// counted too. With outCapacity 0 nothing is written and out may be null.
int utf16ToUtf8(const char16_t* in, int inLength, char* out, int outCapacity) {
  if (in == nullptr || inLength == 0 || outCapacity < 0) {
    errno = EINVAL;
    return 0;
  }
  const size_t n = inLength < 0 ? terminatedLength(in) : static_cast<size_t>(inLength);
  size_t written = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp = in[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A unit that is no low surrogate
      // is not consumed, so it is converted by itself in the next round.
      if (i < n && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i++] - 0xDC00);
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    char bytes[4];
    size_t len;
    if (cp < 0x80) {
      bytes[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (outCapacity > 0) {
      // Tested for the whole sequence before any of its bytes is stored, so a character is never
      // split. Characters written earlier remain in out.
      if (written + len > static_cast<size_t>(outCapacity)) {
        errno = ENOBUFS;  // ERROR_INSUFFICIENT_BUFFER in spirit
        return 0;
      }
      for (size_t k = 0; k < len; ++k) out[written + k] = bytes[k];
    }
    written += len;
    // Checked in each round, also when measuring, so that the final cast to int holds.
    if (written > INT32_MAX) {
      errno = EOVERFLOW;
      return 0;
    }
  }
  return static_cast<int>(written);
}

// The mirror of utf16ToUtf8, with the same rules for lengths, capacity and errors.
int utf8ToUtf16(const char* in, int inLength, char16_t* out, int outCapacity) {
  if (in == nullptr || inLength == 0 || outCapacity < 0) {
    errno = EINVAL;
    return 0;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
  const size_t n = inLength < 0 ? terminatedLength(bytes) : static_cast<size_t>(inLength);
  size_t written = 0;
  for (size_t i = 0; i < n;) {
    const char32_t cp = decodeUtf8(bytes, n, i);
    // Code points from U+10000 on need a surrogate pair. U+1F600 leaves 0xF600, whose upper part
    // 0x3D gives D83D and whose low ten bits 0x200 give DE00.
    const size_t len = cp >= 0x10000 ? 2 : 1;
    if (outCapacity > 0) {
      if (written + len > static_cast<size_t>(outCapacity)) {
        errno = ENOBUFS;
        return 0;
      }
      if (len == 2) {
        out[written] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[written + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[written] = static_cast<char16_t>(cp);
      }
    }
    written += len;
    if (written > INT32_MAX) {
      errno = EOVERFLOW;
      return 0;
    }
  }
  return static_cast<int>(written);
}

namespace posix {

std::string narrow(const std::u16string& text) {
  std::string out;
  // The conversion reports a length of 0 as an error, so empty text is answered before it.
  if (text.empty()) return out;
  const int n = utf16ToUtf8(text.data(), static_cast<int>(text.size()), nullptr, 0);
  out.resize(static_cast<size_t>(n));
  // n is the exact size from the first pass, without a terminator. Zeros inside the text are kept,
  // because the length is passed explicitly.
  utf16ToUtf8(text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::u16string widen(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  const int n = utf8ToUtf16(text.data(), static_cast<int>(text.size()), nullptr, 0);
  out.resize(static_cast<size_t>(n));
  utf8ToUtf16(text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

// A variable that is set but empty counts as unset. fallback must not be null, since a string is
// built from it.
std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
}

}  // namespace posix
}  // namespace platform
