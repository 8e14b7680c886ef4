/*
 * Turns log records into JSON lines and appends them to the target's file. Both write overloads
 * drop records below the threshold, format the message into a member buffer and pass it to
 * writeMessage, which masks and cuts it, takes the shared lock if asked, fixes the time and has
 * jsonRecord build the object. writeLine then adds the line ending and gives the bytes to file_.
 * The message, column and line buffers are members reused from record to record, so two writes on
 * one target must not overlap.
 */
#include "logging/log_target_json.h"

#include <cstdio>

#include "logging/log_locations.h"
#include "logging/log_record.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/wide_format.h"

namespace ostrel {

// The comparison is exact: "true" or "01" leaves the log off.
bool jsonLogRequested() { return platform::environmentVariable(u"VESKIN_JSON_LOG") == u"1"; }

namespace {

// text as the body of a JSON string: UTF-8, the quote, the backslash and
// every control character escaped; a lone surrogate becomes U+FFFD.
void appendJsonText(std::string& out, std::u16string_view text) {
  for (size_t k = 0; k < text.size(); ++k) {
    uint32_t c = text[k];
    // The bound on k + 1 keeps a high surrogate at the very end from reading past the text; it
    // falls to the lone-surrogate branch.
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
      // For D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x200 plus 0x10000 gives U+1F600.
      // The extra ++k skips the low half, which would otherwise come out again as U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[k + 1] - 0xDC00);
      ++k;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9, for example, becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// Null adds nothing, so the caller's quotes enclose an empty string.
void appendJsonText(std::string& out, const char16_t* text) {
  if (text != nullptr) appendJsonText(out, std::u16string_view(text));
}

// UTF-8 to UTF-16; malformed input becomes U+FFFD.
void widen(const char* text, std::u16string& out) {
  // Cleared before the early returns, since out is a reused buffer: a null column must not show
  // the previous record's text.
  out.clear();
  if (text == nullptr || *text == '\0') return;
  const int length = static_cast<int>(std::char_traits<char>::length(text));
  // The first call only measures; the second fills a buffer of exactly that many units.
  const int units = platform::utf8ToUtf16(text, length, nullptr, 0);
  if (units <= 0) return;
  out.resize(static_cast<size_t>(units));
  const int written = platform::utf8ToUtf16(text, length, &out[0], units);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
}

}  // namespace

std::string jsonRecord(uint64_t time, LogLevel level, const char16_t* const (&columns)[6],
                       std::u16string_view thread, std::u16string_view message) {
  CivilTime civil{};
  // Seconds go to the calendar and the remainder to the fraction: 90061042 ms gives
  // 1970-01-02T01:01:01.042Z.
  utcCivilTime(static_cast<int64_t>(time / 1000), civil);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", civil.year, civil.month, civil.day,
                civil.hour, civil.minute, civil.second, static_cast<int>(time % 1000));
  std::string out = "{\"time\":\"";
  out += stamp;
  out += "\",\"level\":\"";
  appendJsonText(out, levelName(level));
  out += "\",\"module\":\"";
  appendJsonText(out, columns[2]);
  out += "\",\"component\":\"";
  appendJsonText(out, columns[3]);
  // Written without quotes, as a JSON number; an empty id becomes 0 because a missing value would
  // break the object.
  out += "\",\"thread\":";
  // The thread id is decimal digits already.
  appendJsonText(out, thread.empty() ? std::u16string_view(u"0") : thread);
  out += ",\"message\":\"";
  appendJsonText(out, message);
  out += "\",\"columns\":[";
  // All six columns are written, null ones as "", so a column's position in the array is fixed.
  for (int k = 0; k < 6; ++k) {
    out += k > 0 ? ",\"" : "\"";
    appendJsonText(out, columns[k]);
    out += '"';
  }
  out += "]}";
  return out;
}

LogTargetJson::LogTargetJson()
    : file_(*this, filePath, fileName, fileHandle, wideOutput, threshold, lastRecordTime) {
  name = u"Brennet";
  fileName = kJsonLogName;
  wideOutput = false;
  file_.setByteOrderMark(false);
}

LogTargetJson::~LogTargetJson() = default;

// Only the default folder is created here; a given folder is used as it stands. A failure clears
// enabled, which makes open() refuse until a later call succeeds.
bool LogTargetJson::setLogFolder(const char16_t* folder) {
  std::u16string path;
  if (folder != nullptr && *folder != u'\0') {
    path = folder;
  } else if (!defaultLogFolder(path) || !makeOwnFolders(path)) {
    enabled = false;
    return false;
  }
  if (!joinPath(path, kJsonLogName)) {
    enabled = false;
    return false;
  }
  enabled = true;
  fileHandle.close();
  filePath = path;
  fileName = kJsonLogName;
  return isOpen ? file_.moveOpenLog() : file_.probe();
}

// False only without a usable path. The outcome of file_.open() is not passed on, so the registry
// still accepts the target.
bool LogTargetJson::open() {
  if (!enabled || filePath.empty()) return false;
  file_.open();
  isOpen = true;
  return true;
}

bool LogTargetJson::close() {
  file_.close();
  isOpen = false;
  return true;
}

bool LogTargetJson::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                          const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                          va_list* args, uint64_t recordTime, bool lockRequested) {
  if (level < threshold) return true;
  MessageCut cut = MessageCut::None;
  if (args == nullptr) {
    // Without arguments the format is the message itself: a percent sign stays as it is.
    message_ = format != nullptr ? format : u"";
  } else {
    // Formatted in full (up to a bound): masking comes before the cut.
    va_list copy;
    // The registry hands the same args to each target in turn, so reading must consume a copy, or
    // the next target would find the list spent.
    va_copy(copy, *args);
    message_ = formatWideStringV(kMessageFormatLimit, format, copy);
    va_end(copy);
    cut = MessageCut::Units;
  }
  const char16_t* const columns[6] = {c1, c2, c3, c4, c5, c6};
  writeMessage(level, columns, message_, cut, recordTime, lockRequested);
  return true;
}

bool LogTargetJson::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                          const char16_t* c4, const char* c5, const char* c6, const char* format, va_list* args,
                          uint64_t recordTime, bool lockRequested) {
  if (level < threshold) return true;
  MessageCut cut = MessageCut::None;
  if (args == nullptr) {
    widen(format, message_);
  } else {
    va_list copy;
    va_copy(copy, *args);
    const std::string text = formatNarrowStringV(kMessageFormatLimit, format, copy);
    va_end(copy);
    widen(text.c_str(), message_);
    // The message is already UTF-16 here, but the limit of a narrow call counts UTF-8 bytes.
    cut = MessageCut::Utf8Bytes;
  }
  // The columns array points into these two members, so they must stay unchanged until
  // writeMessage returns.
  widen(c5, column5_);
  widen(c6, column6_);
  const char16_t* const columns[6] = {c1, c2, c3, c4, column5_.c_str(), column6_.c_str()};
  writeMessage(level, columns, message_, cut, recordTime, lockRequested);
  return true;
}

void LogTargetJson::writeMessage(LogLevel level, const char16_t* const (&columns)[6], std::u16string& message,
                                 MessageCut cut, uint64_t recordTime, bool lockRequested) {
  // The rules of every record: a token replaces the message and makes the
  // record a warning; credentials are masked; then the cut.
  if (!maskThenCut(message, cut, true)) {
    level = kWarn;
    message.assign(kTokenNotice.data(), kTokenNotice.size());
  }
  // When the lock is not obtained the record is still written, without it. lastRecordTime is still
  // the previous record's time at this point.
  const bool held = lockRequested && file_.lockForRecord(lastRecordTime);
  // Lives to the end of the function, so the append below falls within the turn as well.
  LockTurn turn(held ? file_.namedLock() : nullptr);
  // The time is read under the lock, as for Install.log: the objects of
  // every writer stand in the order of their times.
  const uint64_t millis = recordTime != 0 ? recordTime : Clock::nowMillis();
  lastRecordTime = static_cast<int64_t>(millis / 1000);
  writeLine(std::string_view(jsonRecord(millis, level, columns, threadIdText(), message)));
}

void LogTargetJson::writeLine(std::string_view line) {
  // Record and line ending are joined first, so that they reach the file in a single append.
  line_.assign(line.data(), line.size());
  line_.append("\r\n", 2);
  file_.appendLine(line_.data(), line_.size());
}

void LogTargetJson::writeLine(std::u16string_view line) {
  std::string text;
  // A failed conversion leaves text empty, and a bare line ending is written.
  const int bytes = platform::utf16ToUtf8(line.data(), static_cast<int>(line.size()), nullptr, 0);
  if (bytes > 0) {
    text.resize(static_cast<size_t>(bytes));
    platform::utf16ToUtf8(line.data(), static_cast<int>(line.size()), &text[0], bytes);
  }
  writeLine(std::string_view(text));
}

void LogTargetJson::reportProblem(const std::u16string& message, bool /*intoLog*/, platform::File* /*into*/) {
  platform::debugOutputLine(message.data(), message.size());
}

}  // namespace ostrel
