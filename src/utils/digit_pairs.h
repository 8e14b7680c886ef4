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

// The leading one or two digits of a number, as they are written: "0" to
// "9" (and a 0 behind), "10" to "99", with their count.
struct LeadDigits {
  char16_t units[100][2];
  unsigned char count[100];
  constexpr LeadDigits() : units(), count() {
    for (int k = 0; k < 100; ++k) {
      units[k][0] = static_cast<char16_t>(u'0' + (k < 10 ? k : k / 10));
      units[k][1] = k < 10 ? char16_t{0} : static_cast<char16_t>(u'0' + k % 10);
      count[k] = k < 10 ? 1 : 2;
    }
  }
};
inline constexpr LeadDigits kLeadDigits;

// The one or two digits of a value below 100 at `at`; answers how many.
// Two units are written either way (below ten the second is 0, for the
// caller to write over): one digit or two is as good as random from one
// number to the next, so it is not a branch.
inline size_t putLead(char16_t* at, uint32_t value) {
  std::memcpy(at, kLeadDigits.units[value], 2 * sizeof(char16_t));
  return kLeadDigits.count[value];
}

}  // namespace units
