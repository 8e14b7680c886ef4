// fuzz_support.h - small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

// A broken property: abort, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// The bytes as UTF-16LE units (an odd last byte is dropped), any unit allowed:
// unpaired surrogates and zeros included.
inline std::u16string utf16(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return text;
}

// The same, cut at the first zero unit: a C string as the boundary gets it.
inline std::u16string utf16String(const uint8_t* data, size_t size) {
  std::u16string text = utf16(data, size);
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  return text;
}

}  // namespace fuzz_support
