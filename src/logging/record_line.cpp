#include "logging/record_line.h"

#include <cstring>

#include "utils/digit_pairs.h"
#include "utils/unit_scan.h"

namespace ostrel {
namespace {

// Digits are written from the first: the value is turned into a fraction
// of the power of 100 just above it, 32 bits of integer and 32 of fraction,
// so that the integer part is the leading one or two digits and each
// multiplication of the fraction by 100 brings the next two into the
// integer part - a multiplication a pair instead of a division, and no
// count of digits beforehand. The scale is rounded up, and for the larger
// values kept with more bits and then a small bias, so that the error stays
// above zero and below one unit of the last pair for every 32-bit value.

// The leading one or two digits of y (below 100) and then `pairs` pairs of
// its fraction, at `at`; answers how many units.
template <int pairs>
inline size_t putFraction(char16_t* at, uint64_t y) {
  const uint32_t lead = static_cast<uint32_t>(y >> 32);
  // The unit behind a single digit is written over by what follows, as
  // out's slack allows.
  const size_t n = units::putLead(at, lead);
  for (int k = 0; k < pairs; ++k) {
    y = uint64_t{static_cast<uint32_t>(y)} * 100;
    units::putPair(at + n + 2 * k, static_cast<uint32_t>(y >> 32));
  }
  return n + 2 * pairs;
}

// Writes the digits of value at `at`; answers how many. The digit count is
// found in two tests for every value below 10^6 (three above): a record's
// numbers (counts, sizes, codes) are as often long as short.
inline size_t putDecimal(char16_t* at, uint32_t value) {
  if (value < 10000) {
    if (value < 100) return putFraction<0>(at, uint64_t{value} << 32);
    return putFraction<1>(at, value * uint64_t{42949673});  // 2^32 / 10^2, rounded up
  }
  if (value < 1000000) return putFraction<2>(at, value * uint64_t{429497});  // 2^32 / 10^4, rounded up
  if (value < 100000000) {
    // 2^51 / 10^6 rounded up, and one more
    return putFraction<3>(at, ((value * uint64_t{2251799814}) >> 19) + 4);
  }
  // 2^58 / 10^8 rounded up
  return putFraction<4>(at, ((value * uint64_t{2882303762}) >> 26) + 4);
}

// Writes value with its sign; answers the units written.
inline size_t putInteger(char16_t* at, int value) {
  if (value >= 0) return putDecimal(at, static_cast<uint32_t>(value));
  at[0] = u'-';
  return 1 + putDecimal(at + 1, 0u - static_cast<uint32_t>(value));
}

const char16_t kNull[] = u"(null)";

// The most units a plain integer conversion writes: "-2147483648".
constexpr size_t kIntegerUnits = 11;

}  // namespace

void PlainFormatter::parse(Parsed& entry, const char16_t* format) {
  // Known by its address only once it is whole: the allocation may fail.
  entry.address = nullptr;
  entry.plain = false;
  entry.fixedUnits = kNoRoom;
  const size_t length = units::length(format);
  if (entry.capacity < length + 1 + 8) {
    const size_t blocks = (length + 1 + 8 + 7) / 8;
    entry.text.reset(new Block[blocks]());
    entry.capacity = blocks * 8;
  }
  // Every eight units of text a piece at most, and one for each conversion
  // and the end.
  const size_t pieces = length / 8 + kMaxPieces + 1;
  if (entry.pieceCapacity < pieces) {
    entry.piece.reset(new Piece[pieces]());
    entry.pieceCapacity = pieces;
  }
  char16_t* const text = entry.text.get()->units;
  std::memcpy(text, format, (length + 1) * sizeof(char16_t));
  entry.length = length;
  entry.address = format;
  Piece* piece = entry.piece.get();
  size_t count = 0;
  int conversions = 0;
  size_t fixed = 0;
  // The piece being filled and its text so far.
  Piece* open = &piece[count++];
  *open = Piece{};
  for (size_t at = 0;;) {
    char16_t c = text[at];
    Kind kind = kText;
    if (c == 0) {
      kind = kEnd;
    } else if (c == u'%') {
      if (++conversions == kMaxPieces) return;
      switch (text[at + 1]) {
        case u'd':
        case u'i': kind = kInteger; break;
        case u'u': kind = kUnsigned; break;
        case u's': kind = kString; break;
        case u'%': break;  // a '%' of the text
        default: return;   // any other conversion, or a '%' at the end
      }
      at += 2;
    } else {
      if (units::isMarked(c)) return;  // every message of it is marked
      ++at;
    }
    if (kind == kText) {
      // A ninth unit of text begins the next piece.
      if (open->length == 8) {
        open->kind = kText;
        open = &piece[count++];
        *open = Piece{};
      }
      open->head[open->length++] = c;
      ++fixed;
      continue;
    }
    open->kind = kind;
    if (kind == kInteger || kind == kUnsigned) fixed += kIntegerUnits;
    if (kind == kEnd) break;
    open = &piece[count++];
    *open = Piece{};
  }
  // What each string leaves for the rest at its widest.
  size_t after = 0;
  for (size_t k = count; k-- > 0;) {
    Piece& each = piece[k];
    if (each.kind == kString) each.fixedAfter = static_cast<uint32_t>(after);
    after += each.length + (each.kind == kInteger || each.kind == kUnsigned ? kIntegerUnits : 0);
  }
  entry.fixedUnits = fixed;
  entry.plain = true;
}

PlainFormatter::Parsed& PlainFormatter::lookUp(const char16_t* format) {
  Parsed* entry = last_;
  if (entry->address != format) {
    entry = &entries_[(reinterpret_cast<uintptr_t>(format) >> 1) % kEntries];
    last_ = entry;
  }
  // The address alone proves nothing: the text there may be another now.
  if (entry->address != format || !units::sameKeptText(format, entry->text.get()->units, entry->length)) {
    parse(*entry, format);
  }
  return *entry;
}

size_t PlainFormatter::format(char16_t* out, size_t room, const char16_t* format, va_list args) {
  if (format == nullptr) return kNotPlain;
  const Parsed& entry = lookUp(format);
  // When the text and every integer at its widest fit the room, only a
  // string is measured against it: nearly every message is far shorter.
  // (A format that is not plain fits no room.)
  if (room < entry.fixedUnits) {
    if (!entry.plain) return kNotPlain;
    return formatCarefully(entry.piece.get(), 0, out, room, args);
  }
  size_t pos = 0;
  for (const Piece* piece = entry.piece.get();; ++piece) {
    std::memcpy(out + pos, piece->head, sizeof piece->head);
    pos += piece->length;
    // The most common conversion first.
    const Kind kind = piece->kind;
    if (kind == kInteger) {
      pos += putInteger(out + pos, va_arg(args, int));
    } else if (kind == kString) {
      const char16_t* string = va_arg(args, const char16_t*);
      if (string == nullptr) string = kNull;
      const size_t n = units::copyUnmarked(out + pos, string, room - pos);
      if (n == units::kMarked || string[n] != 0) return kNotPlain;  // marked, or the room is full
      pos += n;
      // What follows may no longer fit at its widest: measured piece by
      // piece from here.
      if (room - pos < piece->fixedAfter) return formatCarefully(piece + 1, pos, out, room, args);
    } else if (kind == kEnd) {
      return pos;
    } else if (kind == kUnsigned) {
      pos += putDecimal(out + pos, va_arg(args, unsigned));
    }
  }
}

size_t PlainFormatter::formatCarefully(const Piece* piece, size_t pos, char16_t* out, size_t room, va_list args) {
  for (;; ++piece) {
    if (room - pos < piece->length) return kNotPlain;
    std::memcpy(out + pos, piece->head, sizeof piece->head);
    pos += piece->length;
    const Kind kind = piece->kind;
    if (kind == kInteger) {
      const int value = va_arg(args, int);
      if (room - pos < kIntegerUnits) return kNotPlain;
      pos += putInteger(out + pos, value);
    } else if (kind == kString) {
      const char16_t* string = va_arg(args, const char16_t*);
      if (string == nullptr) string = kNull;
      const size_t n = units::copyUnmarked(out + pos, string, room - pos);
      if (n == units::kMarked || string[n] != 0) return kNotPlain;  // marked, or the room is full
      pos += n;
    } else if (kind == kUnsigned) {
      const unsigned value = va_arg(args, unsigned);
      if (room - pos < kIntegerUnits) return kNotPlain;
      pos += putDecimal(out + pos, value);
    } else if (kind == kEnd) {
      return pos;
    }
  }
}

uint64_t RecordLine::build(LogLevel level, const RecordColumns& columns, std::u16string_view separator,
                           const char16_t* format, va_list args) {
  lineLength_ = 0;
  // The thread's text is read only when the fields are laid out afresh; a
  // thread that knows no text yet has stamp 0, which no kept field holds.
  const uint64_t threadStamp = ostrel::threadStamp();
  if (messageAt_ == 0 || !prefixHolds(level, columns, separator, threadStamp)) {
    const ThreadText thread = threadText();
    if (!layPrefix(level, columns.texts, separator, thread.text)) return 0;
    threadStamp_ = thread.stamp;
    std::memcpy(columnStamp_, columns.stamps, columns.stamped * sizeof columnStamp_[0]);
  }
  char16_t* message = line_.get() + messageAt_;
  const size_t length = formatter_.format(message, kMessageKept, format, args);
  if (length == PlainFormatter::kNotPlain) return 0;
  message[length] = u'\r';
  message[length + 1] = u'\n';
  lineLength_ = messageAt_ + length + 2;
  return ++builds_;
}

bool RecordLine::prefixHolds(LogLevel level, const RecordColumns& call, std::u16string_view separator,
                             uint64_t threadStamp) const {
  if (call.stamped == 6 && separator.size() == wordSeparatorLength_) {
    // The session's call, nearly always: every column stamped, a separator
    // of two to four units (two words that may overlap); one test of all.
    uint32_t head, tail;
    std::memcpy(&head, separator.data(), sizeof head);
    std::memcpy(&tail, separator.data() + separator.size() - 2, sizeof tail);
    const uint64_t differ = static_cast<uint32_t>(level ^ level_) | (threadStamp ^ threadStamp_) |
                            (head ^ separatorHead_) | (tail ^ separatorTail_);
#if defined(VESKIN_UNIT_VECTORS)
    // The six stamps two at a time.
    const __m128i* stamps = reinterpret_cast<const __m128i*>(call.stamps);
    const __m128i* kept = reinterpret_cast<const __m128i*>(columnStamp_);
    const __m128i stampsDiffer =
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(_mm_loadu_si128(stamps), _mm_load_si128(kept)),
                                  _mm_xor_si128(_mm_loadu_si128(stamps + 1), _mm_load_si128(kept + 1))),
                     _mm_or_si128(_mm_xor_si128(_mm_loadu_si128(stamps + 2), _mm_load_si128(kept + 2)),
                                  _mm_set_epi64x(0, static_cast<long long>(differ))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(stampsDiffer, _mm_setzero_si128())) == 0xFFFF;
#else
    return (differ | (call.stamps[0] ^ columnStamp_[0]) | (call.stamps[1] ^ columnStamp_[1]) |
            (call.stamps[2] ^ columnStamp_[2]) | (call.stamps[3] ^ columnStamp_[3]) |
            (call.stamps[4] ^ columnStamp_[4]) | (call.stamps[5] ^ columnStamp_[5])) == 0;
#endif
  }
  if (level != level_ || separator.size() != separatorLength_ || threadStamp != threadStamp_) return false;
  const char16_t* line = line_.get();
  const char16_t* const (&columns)[6] = call.texts;
  // Same pointers prove nothing: a caller may rewrite its text in place.
  int from = 0;
  if (call.stamped != 0) {
    // The logger's columns carry stamps: the same stamp, the same text.
    if (((call.stamps[0] ^ columnStamp_[0]) | (call.stamps[1] ^ columnStamp_[1]) |
         (call.stamps[2] ^ columnStamp_[2]) | (call.stamps[3] ^ columnStamp_[3])) != 0) {
      return false;
    }
    from = 4;
    if (call.stamped == 6) {
      // The session's call: columns 5 and 6 too.
      if (((call.stamps[4] ^ columnStamp_[4]) | (call.stamps[5] ^ columnStamp_[5])) != 0) return false;
      return units::sameUnits(separator.data(), line + TimeStampCache::kLength, separatorLength_);
    }
  }
  if (shortColumns_) {
    // Nearly always: each column in one or two steps, without a branch
    // between them.
    uint32_t differ = 0;
    for (int k = from; k < 6; ++k) {
      differ |= units::lanesDiffer(columns[k] != nullptr ? columns[k] : u"", shortColumn_[k], columnLanes_[k]);
    }
    if (differ != 0) return false;
  } else {
    for (int k = from; k < 6; ++k) {
      if (!units::sameText(columns[k], line + columnAt_[k], columnLength_[k])) return false;
    }
  }
  return units::sameUnits(separator.data(), line + TimeStampCache::kLength, separatorLength_);
}

bool RecordLine::layPrefix(LogLevel level, const char16_t* const (&columns)[6], std::u16string_view separator,
                           std::u16string_view thread) {
  messageAt_ = 0;
  for (uint64_t& stamp : columnStamp_) stamp = 0;
  const RecordFields fields = measureFields(level, columns, separator, thread);
  const size_t messageAt = TimeStampCache::kLength + fields.length;
  if (messageAt > UINT32_MAX / 2) return false;
  // The message, CR LF, and slack for an eight-unit read of the last column.
  const size_t needed = messageAt + kMessageKept + 2 + 8;
  if (capacity_ < needed) {
    stampedMillis_ = kNoStamp;
    line_.reset(new char16_t[needed]);
    capacity_ = needed;
  }
  char16_t* line = line_.get();
  writeFields(fields, line + TimeStampCache::kLength);
  // Where each part landed, in the order writeFields puts them.
  size_t at = TimeStampCache::kLength + 2 * separator.size() + 2 + fields.nameLength;
  for (int k = 0; k < 6; ++k) {
    columnAt_[k] = static_cast<uint32_t>(at);
    columnLength_[k] = static_cast<uint32_t>(fields.lengths[k]);
    at += fields.lengths[k] + separator.size();
  }
  shortColumns_ = true;
  for (int k = 0; k < 6; ++k) {
    const size_t length = fields.lengths[k];
    shortColumns_ = shortColumns_ && length < 16;
    // The units and the terminator: two mask bits each.
    columnLanes_[k] = length < 16 ? units::lanesOf(length) : 0u;
    std::memset(shortColumn_[k], 0, sizeof shortColumn_[k]);
    if (length < 16 && length > 0) std::memcpy(shortColumn_[k], columns[k], length * sizeof(char16_t));
  }
  separatorLength_ = static_cast<uint32_t>(separator.size());
  wordSeparatorLength_ = kNoWordSeparator;
  if (separator.size() >= 2 && separator.size() <= 4) {
    std::memcpy(&separatorHead_, separator.data(), sizeof separatorHead_);
    std::memcpy(&separatorTail_, separator.data() + separator.size() - 2, sizeof separatorTail_);
    wordSeparatorLength_ = separator.size();
  }
  level_ = level;
  messageAt_ = messageAt;
  return true;
}

}  // namespace ostrel
