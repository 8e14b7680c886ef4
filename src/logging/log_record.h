// log_record.h - the one-line record layout, the token rule and the masking
// of credentials. Pure functions, so that each can be tested by a table.
//
// A record reads: time stamp, separator, [LEVEL], separator, six columns
// each followed by the separator, the thread id, the separator, the message.
// No line ending: the target adds it when it emits the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "logging/abstract_logger.h"

namespace ostrel {

// Written instead of a message that carries a JSON Web Token.
constexpr std::u16string_view kTokenNotice = u"Found access/device token. Log skipped.";

// The element names whose values never reach a log, in the order applied.
constexpr std::u16string_view kMaskedKeys[] = {u"proxyusername", u"proxy-user",     u"proxyuser", u"user",
                                               u"username",      u"proxy-password", u"proxypassword", u"password"};

// "eyJ" opens the Base64url form of a JSON object; a token is the header
// part followed later by ".eyJ", the payload part.
bool containsAccessToken(std::u16string_view message);

// Replaces the value of every element of each key in text[from..] by "****",
// keys taken in order. Names compare ASCII case-insensitively and an opening
// tag may carry attributes ("<password type=\"plain\">"); tags stay as they
// are, empty and self-closing elements stay empty.
void maskCredentials(std::u16string& text, size_t from = 0);

// A formatted message keeps at most this many units (wide formats) or
// UTF-8 bytes (narrow formats) in its record; it is first formatted in full,
// up to kMessageFormatLimit, so that masking sees the whole of it.
constexpr size_t kMessageKept = 4094;
constexpr size_t kMessageFormatLimit = 65536;

// How a message is cut to kMessageKept: not at all (a message given as it
// stands), by UTF-16 units, or by the bytes of its UTF-8 form. No cut
// leaves part of a character: never the high half of a pair alone, never
// some of a code point's bytes.
enum class MessageCut : uint8_t { None, Units, Utf8Bytes };
size_t keptLength(std::u16string_view text, MessageCut cut);

// The message of a record from its whole formatted text: false when it
// carries a token (checked on the text that the cut keeps, before and after
// masking); otherwise the credentials are masked, record-like lines
// indented when asked (indentRecordLikeLines), and then the text is cut.
bool maskThenCut(std::u16string& text, MessageCut cut, bool indentLines = false);

// Whether a line of the message after its first (after a line feed) begins
// like a record, with the picture of a time stamp "99/99/99 99:99:99:999";
// indentRecordLikeLines puts one blank in front of each such line, so that
// no message can pass for a record of its own.
bool forgesRecord(std::u16string_view message);
void indentRecordLikeLines(std::u16string& text);

// "MM/DD/YY HH:MM:SS" (the POSIX locale's %x %X) of a local time.
void formatLocalTime(int year, int month, int day, int hour, int minute, int second, char16_t (&out)[17]);

// The local-time text of the current second, recomputed only when the
// second changes: most records of a busy log share it.
class TimeStampCache {
 public:
  static constexpr size_t kLength = 21;
  // Appends "MM/DD/YY HH:MM:SS:mmm" of ms since 1970 UTC.
  void append(uint64_t millis, std::u16string& out);
  // Writes the same kLength units at out.
  void write(uint64_t millis, char16_t* out);
  void reset() { valid_ = false; }

 private:
  bool valid_ = false;
  int64_t second_ = 0;
  char16_t text_[17] = {};
};

// The fields of a record between its time stamp and its message: separator,
// "[LEVEL]", separator, the six columns each followed by the separator, the
// thread id, the separator. Measured first, so that a record is laid out in
// one go (a string append per part costs more than the copy).
struct RecordFields {
  const char16_t* name;
  size_t nameLength;
  const char16_t* columns[6];
  size_t lengths[6];
  std::u16string_view separator;
  std::u16string_view thread;
  // Units from the end of the time stamp to the message.
  size_t length;
};
// Null columns are empty.
RecordFields measureFields(LogLevel level, const char16_t* const (&columns)[6], std::u16string_view separator,
                           std::u16string_view thread);
// Writes the fields at `at`; answers where the message begins.
char16_t* writeFields(const RecordFields& fields, char16_t* at);

// The calling thread's identifier in decimal, computed once per thread (and
// once more in a forked child, whose thread has an id of its own).
std::u16string_view threadIdText();
// The same text with its stamp, which no other thread of the process (nor
// the thread of a forked child) shares: the same stamp, the same text.
struct ThreadText {
  std::u16string_view text;
  uint64_t stamp;
};
ThreadText threadText();
// The stamp alone, as threadText would give it, but 0 while the thread's
// text is not known (no stamp is 0): one read, nothing learnt.
uint64_t threadStamp();

}  // namespace ostrel
