// log_call.h - one log call on its way from the logger to the targets.
//
// Whatever form a call takes at the front (the logger's level operations,
// its component operations, the registry's or a target's narrow and wide
// write), it is turned into one LogCall there, once, and every target
// receives that: one path through the registry and one into each target.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logging/abstract_logger.h"

namespace ostrel {

// The columns of a record as its caller knows them: the six texts (null is
// empty) and the stamps (ColumnText::stamp: the same stamp, the same text)
// of the first `stamped` of them: none, the logger's four, or all six (the
// session log, which keeps columns 5 and 6 as column texts too).
struct RecordColumns {
  const char16_t* texts[6];
  uint64_t stamps[6];
  uint8_t stamped;
};

// A call's six columns are always wide: a narrow call's columns 5 and 6 are
// widened where it enters (narrowColumns keeps them as the caller gave
// them, for a target that takes the narrow form itself). Its message stays
// as given: a wide format, or a narrow (UTF-8) one in narrowFormat, with
// the caller's captured list; a null list means the format is the finished
// message. Nothing of it is formatted before a target asks for it: a target
// whose threshold turns the call away costs nothing more.
struct LogCall {
  LogLevel level;
  RecordColumns columns;
  // The wide format; null for a narrow call.
  const char16_t* format;
  // The narrow format and columns 5 and 6 as UTF-8; null for a wide call.
  const char* narrowFormat;
  const char* narrowColumns[2];
  va_list* args;
  // ms since 1970 UTC; 0: the time at which the target takes the record.
  uint64_t recordTime;
  // Under the cross-process lock of the log.
  bool lockRequested;

  bool narrow() const { return narrowFormat != nullptr; }
};

// A wide call at the time it is taken, under the lock.
inline LogCall wideCall(LogLevel level, const RecordColumns& columns, const char16_t* format, va_list* args,
                        uint64_t recordTime = 0, bool lockRequested = true) {
  return LogCall{level, columns, format, nullptr, {nullptr, nullptr}, args, recordTime, lockRequested};
}

// UTF-8 to UTF-16 into a reused text; malformed input becomes U+FFFD, null
// is empty. The conversion of a narrow call's columns and messages.
void widenUtf8(const char* text, std::u16string& out);
void widenUtf8(const char* text, size_t length, std::u16string& out);

// The columns 5 and 6 of a narrow call, widened once where the call enters;
// the texts live as long as this object.
class NarrowColumns {
 public:
  NarrowColumns(const char* c5, const char* c6) : narrow_{c5, c6} {
    widenUtf8(c5, wide_[0]);
    widenUtf8(c6, wide_[1]);
  }
  // The narrow call with the logger's (or the caller's) four wide columns.
  LogCall call(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
               const char* format, va_list* args, uint64_t recordTime = 0, bool lockRequested = true) const {
    return LogCall{level,
                   {{c1, c2, c3, c4, wide_[0].c_str(), wide_[1].c_str()}, {}, 0},
                   nullptr,
                   format,
                   {narrow_[0], narrow_[1]},
                   args,
                   recordTime,
                   lockRequested};
  }

 private:
  const char* narrow_[2];
  std::u16string wide_[2];
};

}  // namespace ostrel
