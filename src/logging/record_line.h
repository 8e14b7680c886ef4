// record_line.h - the common record, laid out in one pass.
//
// Nearly every record of an install is a plain message ("%d" and "%s" in
// some text) under the same level and columns as the record before it,
// without markup, token or line break. RecordLine writes such a record in
// one pass into the line that goes to the file: the time stamp, the fields
// up to the message (kept from the last record while they are the same),
// the message formatted in place with the look for markup folded into its
// copies, and CR LF. Whatever it cannot tell is plain - another conversion
// than "%d %i %u %s %%", markup, a 'J', a line feed, a message that a
// record may have to cut - it leaves to the target's general path, which
// gives the same bytes the long way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "logging/abstract_logger.h"
#include "logging/log_call.h"
#include "logging/log_record.h"

namespace ostrel {

// Formats the plain formats of a record: text with "%d" "%i" "%u" "%s" and
// "%%" only. A format is parsed once and kept by its address (a small table
// of the formats seen last); every call compares the text at that address
// with the kept copy, eight units a step, for a caller may write another
// format into the same memory.
class PlainFormatter {
 public:
  // The answer when the format or the message is not plain (another
  // conversion, a message longer than room, or markup, a 'J' or a line
  // feed in it): the caller formats the general way.
  static constexpr size_t kNotPlain = static_cast<size_t>(-1);

  // Formats into out (room units, no terminator written) and answers the
  // units written; the text is that of formatWideV. Text is moved eight
  // units a step, so out must have eight units more than room, which it may
  // write over. Reads the arguments from args itself: the caller passes a
  // copy of its list.
  size_t format(char16_t* out, size_t room, const char16_t* format, va_list args);

  PlainFormatter() = default;
  // It keeps a pointer into itself.
  PlainFormatter(const PlainFormatter&) = delete;
  PlainFormatter& operator=(const PlainFormatter&) = delete;

 private:
  // At most this many pieces of text with a conversion after each but the
  // last ("%%" counts as one): a format with more is not plain.
  static constexpr int kMaxPieces = 16;
  // What follows a piece's text.
  enum Kind : uint32_t { kInteger, kString, kText, kUnsigned, kEnd };
  // One step of the message: up to eight units of text, then a conversion
  // (kText: none, more text follows). The format is parsed into these once:
  // a "%%" becomes a '%' of the text, a longer run of text several steps.
  struct Piece {
    // The text, then what the parse left there: stored in one move, the
    // units past the length written over by what follows.
    char16_t head[8];
    uint32_t length;
    Kind kind;
    // For a string: the units the pieces after it take at their widest.
    uint32_t fixedAfter;
    uint32_t unused;
  };
  // Eight units, on a sixteen-byte boundary.
  struct alignas(16) Block {
    char16_t units[8];
  };
  struct Parsed {
    const char16_t* address = nullptr;
    // The text, its terminator, and slack for eight-unit steps; the blocks
    // on their boundary, as units::sameKeptText takes them.
    std::unique_ptr<Block[]> text;
    size_t length = 0;
    // In units.
    size_t capacity = 0;
    bool plain = false;
    // The units of the text and of every integer at its widest; kNoRoom
    // while the format is not plain.
    size_t fixedUnits = kNoRoom;
    std::unique_ptr<Piece[]> piece;
    size_t pieceCapacity = 0;
  };
  static constexpr size_t kEntries = 8;
  static constexpr size_t kNoRoom = ~size_t{0};

  Parsed& lookUp(const char16_t* format);
  static void parse(Parsed& entry, const char16_t* format);
  // The pieces from `piece` on, each measured against the room first.
  static size_t formatCarefully(const Piece* piece, size_t pos, char16_t* out, size_t room, va_list args);

  Parsed entries_[kEntries];
  // The entry of the last call: most calls of a target have the format of
  // the one before.
  Parsed* last_ = entries_;
};

class RecordLine {
 public:
  RecordLine() = default;
  RecordLine(const RecordLine&) = delete;
  RecordLine& operator=(const RecordLine&) = delete;

  // Lays out the line of one wide call, CR LF included, all but its time
  // stamp, and answers its number (never 0); 0 when the call takes the
  // general path. The target lays the line out before it takes the lock,
  // so that other writers wait only for the stamp and the append.
  uint64_t build(LogLevel level, const RecordColumns& columns, std::u16string_view separator,
                 const char16_t* format, va_list args);
  // Whether the line laid out last is the one of that number.
  bool holds(uint64_t number) const { return number != 0 && number == builds_ && lineLength_ != 0; }
  // The line laid out last, with the time stamp of millis. The view stays
  // valid until the next build.
  std::u16string_view stamped(uint64_t millis) {
    // Records come many to a millisecond: the stamp in the line is then right.
    if (millis != stampedMillis_) {
      timeStamps_.write(millis, line_.get());
      stampedMillis_ = millis;
    }
    return std::u16string_view(line_.get(), lineLength_);
  }
  // Whether text is the last built line without its CR LF.
  bool isLine(std::u16string_view text) const {
    return lineLength_ != 0 && text.data() == line_.get() && text.size() + 2 == lineLength_;
  }

 private:
  // Whether the fields cached before the message are those of this call.
  bool prefixHolds(LogLevel level, const RecordColumns& columns, std::u16string_view separator,
                   uint64_t threadStamp) const;
  // Lays the fields out afresh behind the time stamp and remembers them.
  bool layPrefix(LogLevel level, const char16_t* const (&columns)[6], std::u16string_view separator,
                 std::u16string_view thread);

  // The line: time stamp, fields, message, CR LF; with room behind the
  // longest message a record keeps, and slack for eight-unit steps.
  std::unique_ptr<char16_t[]> line_;
  size_t capacity_ = 0;
  // Where the message begins; 0 while no fields are laid out.
  size_t messageAt_ = 0;
  // The last line built, CR LF included; 0 when the last call built none.
  size_t lineLength_ = 0;
  // Lines built so far: the number of the last.
  uint64_t builds_ = 0;
  LogLevel level_ = 0;
  // The time of the stamp at the start of line_ (kNoStamp: none there).
  static constexpr uint64_t kNoStamp = ~uint64_t{0};
  uint64_t stampedMillis_ = kNoStamp;
  // Position and length in line_ of each column, and the separator's length
  // (its first copy follows the time stamp).
  uint32_t columnAt_[6] = {};
  uint32_t columnLength_[6] = {};
  // The stamps of the columns laid out, 0 when not known (no stamp is 0).
  alignas(16) uint64_t columnStamp_[6] = {};
  uint32_t separatorLength_ = 0;
  // The separator's length when it is two to four units, as two words
  // (its first two units and its last two); else kNoWordSeparator.
  static constexpr size_t kNoWordSeparator = ~size_t{0};
  size_t wordSeparatorLength_ = kNoWordSeparator;
  uint32_t separatorHead_ = 0;
  uint32_t separatorTail_ = 0;
  // The stamp of the thread id laid out (ThreadText::stamp).
  uint64_t threadStamp_ = 0;
  TimeStampCache timeStamps_;
  PlainFormatter formatter_;
  // Each column as it was last laid out, with its terminator, when it is
  // shorter than sixteen units: compared in one or two steps (lanes: the
  // bits of the units that must match, two a unit, as a byte mask gives
  // them).
  alignas(16) char16_t shortColumn_[6][16] = {};
  uint32_t columnLanes_[6] = {};
  // Every column is shorter than sixteen units.
  bool shortColumns_ = false;
};

}  // namespace ostrel
