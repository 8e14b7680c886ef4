// record_reference.h - the bytes that one record must put into Install.log,
// built the plain way, step by step, so that every quicker way of writing a
// record can be held against it.
//
// The message is formatted in full by the general formatter, up to the bound
// of a message; credentials are masked on the whole of it, record-like lines
// indented and the text cut to what a record keeps (maskThenCut); a message
// that carries a token becomes the notice, at WARN. The line is the time
// stamp, the separator, "[LEVEL]", the separator, each column followed by the
// separator, the thread id, the separator, the message and CR LF.
//
// Header-only and free of the test framework: the fuzz targets use it too.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "logging/abstract_logger.h"
#include "logging/log_record.h"
#include "platform/platform.h"
#include "utils/wide_format.h"

namespace record_reference {

inline std::u16string ascii(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

// The level's name in a record: seven levels have one, every other value
// reads "ALL".
inline std::u16string levelText(ostrel::LogLevel level) {
  switch (level) {
    case 10: return u"TRACE";
    case 20: return u"DEBUG";
    case 30: return u"INFO";
    case 40: return u"WARN";
    case 50: return u"ERROR";
    case 60: return u"FATAL";
    case 70: return u"NONE";
    default: return u"ALL";
  }
}

// "MM/DD/YY HH:MM:SS:mmm" of ms since 1970, read as UTC (the tests pin the
// local zone to UTC). Civil date from the day count as in the proleptic
// Gregorian calendar (days to year, month, day by 400-year eras).
inline std::u16string timeText(uint64_t millis) {
  const int64_t seconds = static_cast<int64_t>(millis / 1000);
  const int64_t days = seconds / 86400;
  const int64_t inDay = seconds % 86400;
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d:%03d", static_cast<int>(month),
                static_cast<int>(day), static_cast<int>(year % 100), static_cast<int>(inDay / 3600),
                static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60), static_cast<int>(millis % 1000));
  return ascii(text);
}

inline std::u16string threadText() { return ascii(std::to_string(platform::currentThreadId()).c_str()); }

// A column as a record shows it: a null column is empty.
inline std::u16string column(const char16_t* text) { return text == nullptr ? std::u16string() : text; }

// The message of a record from the whole formatted text; level becomes WARN
// when the text carries a token.
inline std::u16string recordedMessage(std::u16string text, ostrel::MessageCut cut, ostrel::LogLevel& level) {
  if (!ostrel::maskThenCut(text, cut, true)) {
    level = ostrel::kWarn;
    return std::u16string(ostrel::kTokenNotice);
  }
  return text;
}

// The whole line of one record, CR LF included, for the formatted message,
// written by the thread whose id is thread (the calling one when empty).
inline std::u16string line(uint64_t millis, ostrel::LogLevel level, const std::u16string (&columns)[6],
                           std::u16string_view separator, const std::u16string& formatted,
                           ostrel::MessageCut cut = ostrel::MessageCut::Units, const std::u16string& thread = u"") {
  const std::u16string message = recordedMessage(formatted, cut, level);
  const std::u16string sep(separator);
  std::u16string out = timeText(millis) + sep + u"[" + levelText(level) + u"]" + sep;
  for (const std::u16string& text : columns) out += text + sep;
  out += (thread.empty() ? threadText() : thread) + sep + message + u"\r\n";
  return out;
}

// The general formatter over the whole message, as a record sees it before
// the cut.
inline std::u16string formatted(const char16_t* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  std::u16string text = formatWideStringV(ostrel::kMessageFormatLimit, format, copy);
  va_end(copy);
  return text;
}

// UTF-8 text as a record holds it: widened by the library's converter
// (malformed bytes become U+FFFD).
inline std::u16string widened(const std::string& text) {
  if (text.empty()) return std::u16string();
  const int units = platform::utf8ToUtf16(text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(units), u'\0');
  const int written = platform::utf8ToUtf16(text.data(), static_cast<int>(text.size()), &out[0], units);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// The same for a narrow format: formatted in full over UTF-8 bytes, then
// widened; a record cuts it by the bytes of its UTF-8 form.
inline std::u16string formattedNarrow(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const std::string text = formatNarrowStringV(ostrel::kMessageFormatLimit, format, copy);
  va_end(copy);
  return widened(text);
}

// The units of a UTF-16LE file's bytes (an odd last byte is dropped).
inline std::u16string unitsOf(const std::string& bytes, size_t fromByte = 0) {
  std::u16string text;
  for (size_t i = fromByte; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

// A line shown readably in a failure message: ASCII as it stands, every
// other unit as \uXXXX, long runs of one unit as a count.
inline std::string show(std::u16string_view text, size_t limit = 600) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    size_t run = 1;
    while (i + run < text.size() && text[i + run] == text[i]) ++run;
    const char16_t c = text[i];
    char unit[16];
    if (c >= 0x20 && c < 0x7F) {
      unit[0] = static_cast<char>(c);
      unit[1] = '\0';
    } else {
      std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(c));
    }
    if (run > 8) {
      out += std::string("{") + unit + " x" + std::to_string(run) + "}";
      i += run - 1;
    } else {
      out += unit;
    }
  }
  if (out.size() >= limit) out += "...";
  return out;
}

// What a log holds that the expected lines do not: empty when written is
// exactly the lines one after the other, else where and how the first line
// that differs differs.
inline std::string firstDifference(const std::u16string& written, const std::vector<std::u16string>& lines) {
  size_t at = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::u16string got = written.substr(at, lines[k].size());
    if (got != lines[k]) {
      size_t first = 0;
      while (first < got.size() && got[first] == lines[k][first]) ++first;
      return "record " + std::to_string(k) + " differs from unit " + std::to_string(first) + " on\n  written:  " +
             show(std::u16string_view(got).substr(first)) + "\n  expected: " +
             show(std::u16string_view(lines[k]).substr(first)) + "\n  whole expected line: " + show(lines[k]);
    }
    at += lines[k].size();
  }
  if (written.size() != at) return "more than the expected records: " + show(std::u16string_view(written).substr(at));
  return std::string();
}

}  // namespace record_reference
