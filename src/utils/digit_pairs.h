// digit_pairs.h - "00" to "99" as pairs of UTF-16 units: numbers in records
// are written two digits a division.
#pragma once

#include <cstdint>
#include <cstring>

namespace units {

struct DigitPairs {
  char16_t units[200];
  constexpr DigitPairs() : units() {
    for (int k = 0; k < 100; ++k) {
      units[2 * k] = static_cast<char16_t>(u'0' + k / 10);
      units[2 * k + 1] = static_cast<char16_t>(u'0' + k % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// The two digits of a value below 100 at `at`.
inline void putPair(char16_t* at, uint32_t value) {
  std::memcpy(at, kDigitPairs.units + 2 * value, 2 * sizeof(char16_t));
}

}  // namespace units
