// log_record.h - the one-line record layout, the token rule and the masking
// of credentials. Pure functions, so that each can be tested by a table.
//
// A record reads: time stamp, separator, [LEVEL], separator, six columns
// each followed by the separator, the thread id, the separator, the message.
// No line ending: the target adds it when it emits the line.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The calling thread's identifier in decimal, computed once per thread.
std::u16string_view threadIdText();

}  // namespace ostrel
