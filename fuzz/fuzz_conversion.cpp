// UTF-8 <-> UTF-16 conversion, both families.
//
// Input: any bytes, taken once as UTF-8 and once as UTF-16LE. Properties:
// no conversion fails on malformed text; valid text round-trips exactly;
// the output of either direction is always valid (every malformed piece
// became U+FFFD), so converting it again gives it back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "utils/string_utils.h"

namespace {

// Strict UTF-8 check (no overlongs, no surrogates, nothing past U+10FFFF).
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t need;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + need >= s.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += need + 1;
  }
  return true;
}

bool validUtf16(const std::u16string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As UTF-8: the C-string forms stop at the first zero byte.
  std::string narrow(reinterpret_cast<const char*>(data), size);
  narrow.resize(narrow.find('\0') == std::string::npos ? narrow.size() : narrow.find('\0'));
  std::u16string wide = u"unchanged";
  if (!utf8ToNative(narrow.c_str(), wide)) fuzz_support::fail("utf8ToNative failed");
  std::u16string quiet = u"unchanged";
  if (!utf8ToWide(narrow, quiet)) fuzz_support::fail("utf8ToWide failed");
  if (quiet != wide) fuzz_support::fail("the two UTF-8 conversions differ");
  if (!validUtf16(wide)) fuzz_support::fail("UTF-16 output is not well formed");
  if (wide.find(u'\0') != std::u16string::npos) fuzz_support::fail("a zero unit in the output");
  std::string back;
  if (!nativeToUTF8(wide.c_str(), back)) fuzz_support::fail("nativeToUTF8 failed on converted text");
  if (validUtf8(narrow) && back != narrow) fuzz_support::fail("valid UTF-8 did not round-trip");
  if (!validUtf8(back)) fuzz_support::fail("UTF-8 output is not well formed");

  // As UTF-16LE.
  const std::u16string units = fuzz_support::utf16String(data, size);
  std::string bytes = "unchanged";
  if (!nativeToUTF8(units.c_str(), bytes)) fuzz_support::fail("nativeToUTF8 failed");
  std::string quietBytes = "unchanged";
  if (!wideToUTF8(units, quietBytes)) fuzz_support::fail("wideToUTF8 failed");
  if (quietBytes != bytes) fuzz_support::fail("the two UTF-16 conversions differ");
  if (!validUtf8(bytes)) fuzz_support::fail("UTF-8 output is not well formed");
  std::u16string again;
  if (!utf8ToWide(bytes, again)) fuzz_support::fail("utf8ToWide failed on converted text");
  if (validUtf16(units) && again != units) fuzz_support::fail("valid UTF-16 did not round-trip");
  if (!validUtf16(again)) fuzz_support::fail("UTF-16 output is not well formed");
  // Each unpaired surrogate is one U+FFFD: the lengths tell.
  if (again.size() != units.size()) fuzz_support::fail("a malformed unit did not become exactly one U+FFFD");
  return 0;
}
