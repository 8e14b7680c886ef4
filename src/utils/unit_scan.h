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

// Marks of what a copied text held: nonzero when any unit was '<', 'J' or
// a line feed.
using Marks = uint32_t;

inline bool isMarked(char16_t c) { return c == u'<' || c == u'J' || c == u'\n'; }

#if defined(VESKIN_UNIT_VECTORS)
// Whether sixteen bytes from p lie in p's page.
inline bool blockFits(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 4095u) <= 4096u - 16u; }

// Lanes (two bits each, as _mm_movemask_epi8 gives them) of the marked units.
inline unsigned markedLanes(__m128i block) {
  // With bit 6 set a line feed (0x0A) reads as a 'J' (0x4A): one compare
  // finds both, and nothing else.
  const __m128i lt = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'<'));
  const __m128i jay = _mm_cmpeq_epi16(_mm_or_si128(block, _mm_set1_epi16(0x40)), _mm_set1_epi16(u'J'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lt, jay)));
}
#endif

// Copies from[0..] to to[0..] up to (not including) the first zero unit or,
// when stopAtPercent, the first '%', and at most room units; answers the
// number of units copied and adds to marks what they held. Whether the
// copy met its stop is told by from[answer] (a copy that filled room may
// stop there as well).
inline size_t copyUntil(char16_t* to, const char16_t* from, size_t room, bool stopAtPercent, Marks& marks) {
  size_t n = 0;
#if defined(VESKIN_UNIT_VECTORS)
  const __m128i zero = _mm_setzero_si128();
  const __m128i stopUnit = stopAtPercent ? _mm_set1_epi16(u'%') : zero;
  while (n + 8 <= room && blockFits(from + n)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
    // Stored whole: units past the stop are overwritten by whatever comes next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), block);
    const unsigned stops =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(block, zero), _mm_cmpeq_epi16(block, stopUnit))));
    if (stops != 0) {
      const unsigned first = static_cast<unsigned>(__builtin_ctz(stops));  // a byte index, even
      marks |= markedLanes(block) & ((1u << first) - 1u);
      return n + first / 2;
    }
    marks |= markedLanes(block);
    n += 8;
  }
#endif
  for (; n < room; ++n) {
    const char16_t c = from[n];
    if (c == 0 || (stopAtPercent && c == u'%')) break;
    to[n] = c;
    marks |= isMarked(c) ? 1u : 0u;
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

// Copies n units in steps of eight: may read and write up to seven units
// past n, which both sides must have room for.
inline void copyBlocks(char16_t* to, const char16_t* from, size_t n) {
#if defined(VESKIN_UNIT_VECTORS)
  for (size_t i = 0; i < n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
#else
  std::memcpy(to, from, n * sizeof(char16_t));
#endif
}

// Whether text begins with the units of known16 that lanes selects (a mask
// of two bits a unit, as _mm_movemask_epi8 gives them for each half);
// known16 holds sixteen units. A step of eight units each half, when the
// sixteen bytes fit in their page, else unit by unit.
inline bool sameLanes(const char16_t* text, const char16_t* known16, uint32_t lanes) {
#if defined(VESKIN_UNIT_VECTORS)
  if (blockFits(text)) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known16));
    const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, other)));
    const uint32_t low = lanes & 0xFFFFu;
    if ((equal & low) != low) return false;
    if ((lanes >> 16) == 0) return true;
    if (blockFits(text + 8)) {
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 8));
      const __m128i known = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known16 + 8));
      const uint32_t high = lanes >> 16;
      return (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(second, known))) & high) == high;
    }
  }
#endif
  for (unsigned k = 0; k < 16 && ((lanes >> (2 * k)) & 1u) != 0; ++k) {
    if (text[k] != known16[k]) return false;
  }
  return true;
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
