// record_format.h - from one log call to the bytes of its record.
//
// The general way of a record, for every target: the message formatted
// from the call (wide or narrow format, or the finished text), masked, cut
// to what a record keeps, replaced by the notice when it carries a token,
// and laid out behind the time stamp and the fields; then, for a UTF-8
// log, converted. No file, no lock and no clock: the caller gives the time
// of the record and writes the line where it belongs.
//
// The common record (a plain wide format) is laid out in one pass by
// RecordLine (record_line.h), which gives the same bytes; everything it
// cannot tell is plain takes this way.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging/abstract_logger.h"
#include "logging/log_call.h"
#include "logging/log_record.h"

namespace ostrel {

// The formatted message is cut to this many units, terminator included.
constexpr size_t kMessageCapacity = 4095;

// What the record step must look at in a message: markup ('<'), perhaps a
// token ('J') and line feeds. One pass, eight units a step, without a
// branch until the end; most messages hold none of them.
struct MessageTraits {
  bool markup = false;
  bool maybeToken = false;
  bool lineBreak = false;
};
MessageTraits scanMessage(const char16_t* text, size_t size);

// The record text of a message: the message itself when it needs nothing
// (no markup, no token, no record-like line, nothing to cut), else the
// masked, indented and cut text in scratch, or the notice of a token (and
// level turned to WARN).
std::u16string_view recordMessage(std::u16string_view message, MessageCut cut, LogLevel& level,
                                  std::u16string& scratch);

// Appends the record of a finished message (no line ending) to record:
// time stamp of millis, fields, the record text of message.
void appendRecord(uint64_t millis, LogLevel level, const char16_t* const (&columns)[6], std::u16string_view message,
                  MessageCut cut, std::u16string_view separator, std::u16string_view thread,
                  TimeStampCache& stamps, std::u16string& scratch, std::u16string& record);

// A record's UTF-8 form (a log written in UTF-8), into out.
std::string_view recordUtf8(std::u16string_view record, std::string& out);

// The formatting state of one target: reused buffers, so that the hot path
// allocates nothing once warm, and the date text of the last second.
class RecordFormatter {
 public:
  RecordFormatter();
  RecordFormatter(const RecordFormatter&) = delete;
  RecordFormatter& operator=(const RecordFormatter&) = delete;

  // The whole message of a call, formatted by the library's formatter
  // (wide, or narrow and then widened), and the cut that its record makes
  // (by units, or by the bytes of the UTF-8 form for a narrow format; none
  // for a finished text). The view lives until the next call.
  std::u16string_view message(const LogCall& call, MessageCut& cut);
  std::u16string_view message(const char16_t* format, va_list* args, MessageCut& cut);
  std::u16string_view message(const char* format, va_list* args, MessageCut& cut);

  // appendRecord with this formatter's date text and scratch, the calling
  // thread's id.
  void append(uint64_t millis, LogLevel level, const char16_t* const (&columns)[6], std::u16string_view message,
              MessageCut cut, std::u16string_view separator, std::u16string& record);

  // The record of a call at millis, the general way (no line ending). The
  // view lives until the next call.
  std::u16string_view record(const LogCall& call, uint64_t millis, std::u16string_view separator);

 private:
  TimeStampCache stamps_;
  // The masked message of a record, and a formatted message longer than a
  // record keeps.
  std::u16string scratch_;
  std::u16string longMessage_;
  // One unit more than a record keeps, to tell a message that must be cut.
  char16_t message_[kMessageCapacity + 1];
  char narrowMessage_[kMessageCapacity];
  std::u16string wideMessage_;
  std::u16string record_;
};

}  // namespace ostrel
