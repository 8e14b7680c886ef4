// unit_scan.h - copying and comparing UTF-16 text eight units a step.
//
// The record path copies every unit of a message once, and on the way must
// learn whether the message holds markup ('<'), perhaps a token ('J') or a
// line feed: the record step looks closer only then. These helpers copy and
// look in the same pass, with SSE2 where the compiler targets it and plain
// loops elsewhere.
//
// A C string's length is not known before its terminator is met, so a step
// of eight units may read past the terminator. That is harmless as long as
// the sixteen bytes stay inside one page (memory is mapped by pages), which
// every step checks; the C library's own string functions work this way.
// Address and thread sanitizers cannot know it is harmless, so the plain
// loops serve there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
#define VESKIN_UNIT_VECTORS 1
#endif
#else
#define VESKIN_UNIT_VECTORS 1
#endif
#endif

#if defined(VESKIN_UNIT_VECTORS)
#include <emmintrin.h>
#endif

namespace units {

// Whether the helpers below step eight units at a time (else plain loops).
#if defined(VESKIN_UNIT_VECTORS)
constexpr bool kVectorSteps = true;
#else
constexpr bool kVectorSteps = false;
#endif

inline bool isMarked(char16_t c) { return c == u'<' || c == u'J' || c == u'\n'; }

#if defined(VESKIN_UNIT_VECTORS)
// Whether sixteen bytes from p lie in p's page.
inline bool blockFits(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095u) <= 4096u - 16u; }
// Whether thirty-two bytes from p lie in p's page. Two blocks that each fit
// their own page are not enough: the second may begin on the next page,
// which a text ending in the first never reaches.
inline bool blockPairFits(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095u) <= 4096u - 32u; }

#endif

// The answer of copyUnmarked for a string that holds a mark.
constexpr size_t kMarked = static_cast<size_t>(-1);

#if defined(VESKIN_UNIT_VECTORS)
// The stops of sixteen units (two blocks), one byte a unit: zero where the
// copy stops. The units are packed to bytes with signed saturation first:
// a unit below 0x80 keeps its value and every other becomes a byte of 0x7F
// or above (0x7F, 0x80, or for 0xFF80 to 0xFFFF its low byte), none of them
// a stop, so that a byte is a stop exactly when its unit is, and one look
// at sixteen bytes tells what two looks at eight units would. Then min(p, p ^ '<') is zero exactly where p is 0 or '<', and
// (p | 0x40) ^ 'J' where p is 'J' or a line feed (0x0A | 0x40 is 'J');
// the smaller of the two (bytes, unsigned) is zero where either is.
inline __m128i stopBytes(__m128i first, __m128i second) {
  const __m128i p = _mm_packs_epi16(first, second);
  const __m128i zeroOrLt = _mm_min_epu8(p, _mm_xor_si128(p, _mm_set1_epi8(0x3C)));
  const __m128i jayOrLf = _mm_xor_si128(_mm_or_si128(p, _mm_set1_epi8(0x40)), _mm_set1_epi8(0x4A));
  return _mm_min_epu8(zeroOrLt, jayOrLf);
}

// The bit of each unit (of the sixteen stopBytes looked at) that stops.
inline uint32_t stopBits(__m128i stops) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(stops, _mm_setzero_si128())));
}
#endif

// Copies the string at from (up to its terminator, at most room units) to
// to and answers the units copied, or kMarked as soon as a copied unit is
// '<', 'J' or a line feed: such a message takes the long way, and what was
// written then is of no use. Whether the whole string was copied is told by
// from[answer] == 0. The terminator and the marks are looked for with one
// test a step of thirty-two units while they lie in the page (and the
// room): only the step that stops looks at which unit stopped it.
inline size_t copyUnmarked(char16_t* to, const char16_t* from, size_t room) {
  size_t n = 0;
#if defined(VESKIN_UNIT_VECTORS)
  // Whole blocks up to the end of the page (or of the room): the page is
  // looked at once, not at every step.
  size_t window = (4096u - (reinterpret_cast<uintptr_t>(from) & 4095u)) / 2;
  if (window > room) window = room;
  for (;;) {
    const size_t end = window;
    while (n + 32 <= end) {
      const __m128i* in = reinterpret_cast<const __m128i*>(from + n);
      const __m128i b0 = _mm_loadu_si128(in);
      const __m128i b1 = _mm_loadu_si128(in + 1);
      const __m128i b2 = _mm_loadu_si128(in + 2);
      const __m128i b3 = _mm_loadu_si128(in + 3);
      // Stored whole: units past the terminator are overwritten by whatever comes next.
      __m128i* out = reinterpret_cast<__m128i*>(to + n);
      _mm_storeu_si128(out, b0);
      _mm_storeu_si128(out + 1, b1);
      _mm_storeu_si128(out + 2, b2);
      _mm_storeu_si128(out + 3, b3);
      const __m128i low = stopBytes(b0, b1);
      const __m128i high = stopBytes(b2, b3);
      if (stopBits(_mm_min_epu8(low, high)) != 0) {
        const uint32_t lanes = stopBits(low) | stopBits(high) << 16;
        const size_t at = n + static_cast<unsigned>(__builtin_ctz(lanes));
        return from[at] == 0 ? at : kMarked;
      }
      n += 32;
    }
    if (n + 16 <= end) {
      const __m128i* in = reinterpret_cast<const __m128i*>(from + n);
      const __m128i b0 = _mm_loadu_si128(in);
      const __m128i b1 = _mm_loadu_si128(in + 1);
      __m128i* out = reinterpret_cast<__m128i*>(to + n);
      _mm_storeu_si128(out, b0);
      _mm_storeu_si128(out + 1, b1);
      const uint32_t lanes = stopBits(stopBytes(b0, b1));
      if (lanes != 0) {
        const size_t at = n + static_cast<unsigned>(__builtin_ctz(lanes));
        return from[at] == 0 ? at : kMarked;
      }
      n += 16;
    }
    if (n + 8 <= end) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), block);
      const uint32_t lanes = stopBits(stopBytes(block, block)) & 0xFFu;
      if (lanes != 0) {
        const size_t at = n + static_cast<unsigned>(__builtin_ctz(lanes));
        return from[at] == 0 ? at : kMarked;
      }
      n += 8;
    }
    if (room - n < 8) break;
    // Fewer than eight units to the end of the page: those one by one.
    for (; !blockFits(from + n); ++n) {
      const char16_t c = from[n];
      if (c == 0) return n;
      if (isMarked(c)) return kMarked;
      to[n] = c;
    }
    const size_t inPage = (4096u - (reinterpret_cast<uintptr_t>(from + n) & 4095u)) / 2;
    window = n + (inPage < room - n ? inPage : room - n);
  }
#endif
  for (; n < room; ++n) {
    const char16_t c = from[n];
    if (c == 0) break;
    if (isMarked(c)) return kMarked;
    to[n] = c;
  }
  return n;
}

// Whether text is exactly the count units at known (no more, no fewer).
// known must be readable for count rounded up to eight units.
inline bool sameText(const char16_t* text, const char16_t* known, size_t count) {
  if (text == nullptr) return count == 0;
  size_t n = 0;
#if defined(VESKIN_UNIT_VECTORS)
  while (blockFits(text + n)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + n));
    const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, other)));
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_setzero_si128())));
    if (count - n < 8) {
      // The last block: the known units equal, then the terminator.
      const unsigned lanes = static_cast<unsigned>(count - n) * 2;
      const unsigned wanted = (1u << lanes) - 1u;
      return (equal & wanted) == wanted && ((zeros >> lanes) & 1u) != 0;
    }
    if (equal != 0xFFFFu) return false;
    n += 8;
  }
#endif
  for (; n < count; ++n) {
    if (text[n] != known[n]) return false;
  }
  return text[count] == 0;
}

// Whether text is exactly the count units at known, which holds them and
// their terminator, begins on a sixteen-byte boundary and is readable for
// count + 1 rounded up to eight units (what it holds past the terminator
// does not matter). When the count + 1
// units from text lie in its page - the caller's first unit is readable,
// so its whole page is - the blocks that cover them are compared and the
// answers joined, with one look at the end instead of a branch a block:
// the last block ends at the terminator (overlapping the one before it), so
// that no unit past it is read and every lane counts. Else sameText's
// careful steps serve.
inline bool sameKeptText(const char16_t* text, const char16_t* known, size_t count) {
#if defined(VESKIN_UNIT_VECTORS)
  const uintptr_t inPage = reinterpret_cast<uintptr_t>(text) & 4095u;
  if (count >= 7 && inPage + 2 * (count + 1) <= 4096u) {
    const size_t last = count + 1 - 8;
    __m128i differ = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + last)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + last)));
    // The whole blocks before the last.
    const __m128i* blocks = reinterpret_cast<const __m128i*>(known);
    for (size_t n = 0; n < last; n += 8, ++blocks) {
      differ = _mm_or_si128(
          differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n)), _mm_load_si128(blocks)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
  }
  if (count < 7 && blockFits(text)) {
    // One block: the units up to the terminator count.
    const unsigned equal = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(known)))));
    const unsigned lanes = (4u << (2 * count)) - 1u;
    return (equal & lanes) == lanes;
  }
#endif
  return sameText(text, known, count);
}

// Copies n units in steps of eight: reads and writes n rounded up to eight
// units, and eight when n is 0 (most texts between conversions are that
// short: one step, no test before it), which both sides must have room for.
inline void copyBlocks(char16_t* to, const char16_t* from, size_t n) {
#if defined(VESKIN_UNIT_VECTORS)
  size_t i = 0;
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    i += 8;
  } while (i < n);
#else
  std::memcpy(to, from, n * sizeof(char16_t));
#endif
}

// Nonzero when text does not begin with the units of known16 that lanes
// selects (a mask of two bits a unit, as _mm_movemask_epi8 gives them for
// each half of sixteen units); known16 holds sixteen units. Eight units a
// step when all the bytes read lie in text's page, else unit by unit.
inline uint32_t lanesDiffer(const char16_t* text, const char16_t* known16, uint32_t lanes) {
#if defined(VESKIN_UNIT_VECTORS)
  if ((lanes >> 16) == 0 ? blockFits(text) : blockPairFits(text)) {
    const __m128i* known = reinterpret_cast<const __m128i*>(known16);
    uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), _mm_loadu_si128(known))));
    if ((lanes >> 16) != 0) {
      equal |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 8)), _mm_loadu_si128(known + 1))))
               << 16;
    }
    return (equal & lanes) ^ lanes;
  }
#endif
  for (unsigned k = 0; k < 16 && ((lanes >> (2 * k)) & 1u) != 0; ++k) {
    if (text[k] != known16[k]) return 1;
  }
  return 0;
}

// The lanes of count units and the terminator behind them (count < 16), as
// lanesDiffer takes them.
inline uint32_t lanesOf(size_t count) { return static_cast<uint32_t>((uint64_t{1} << (2 * (count + 1))) - 1u); }

// Whether the n units at a and at b are the same. Target names and
// separators are short: up to sixteen units compare as overlapping words,
// without a call.
inline bool sameUnits(const char16_t* a, const char16_t* b, size_t n) {
  if (n >= 2 && n < 4) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 2, 4);
    std::memcpy(&b1, b + n - 2, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n <= 8) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 4, 8);
    std::memcpy(&b1, b + n - 4, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n > 8 && n <= 16) {
    uint64_t a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + 4, 8);
    std::memcpy(&b1, b + 4, 8);
    std::memcpy(&a2, a + n - 8, 8);
    std::memcpy(&b2, b + n - 8, 8);
    std::memcpy(&a3, a + n - 4, 8);
    std::memcpy(&b3, b + n - 4, 8);
    return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3)) == 0;
  }
  if (n == 1) return *a == *b;
  return n == 0 || std::memcmp(a, b, n * sizeof(char16_t)) == 0;
}

// Units before the terminator.
inline size_t length(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
#if defined(VESKIN_UNIT_VECTORS)
  while (blockFits(text + n)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n));
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, _mm_setzero_si128())));
    if (zeros != 0) return n + static_cast<unsigned>(__builtin_ctz(zeros)) / 2;
    n += 8;
  }
#endif
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace units
