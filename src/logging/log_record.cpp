#include "logging/log_record.h"

#include "logging/log_targets.h"
#include "logging/logger.h"
#include "platform/platform.h"
#include "utils/date_time.h"

namespace ostrel {
namespace {

inline char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

inline bool isXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Does text hold the lower-case pattern at pos, ignoring ASCII case?
bool matchesAt(const std::u16string& text, size_t pos, std::u16string_view pattern) {
  if (pos > text.size() || text.size() - pos < pattern.size()) return false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (asciiLower(text[pos + k]) != pattern[k]) return false;
  }
  return true;
}

// The closing tag "</key>" at or after from, or npos.
size_t findClosingTag(const std::u16string& text, std::u16string_view key, size_t from) {
  for (size_t pos = text.find(u"</", from); pos != std::u16string::npos; pos = text.find(u"</", pos + 1)) {
    if (matchesAt(text, pos + 2, key) && pos + 2 + key.size() < text.size() && text[pos + 2 + key.size()] == u'>') {
      return pos;
    }
  }
  return std::u16string::npos;
}

void maskKey(std::u16string& text, size_t from, std::u16string_view key) {
  const size_t closingLength = key.size() + 3;
  size_t pos = from;
  while ((pos = text.find(u'<', pos)) != std::u16string::npos) {
    const size_t afterName = pos + 1 + key.size();
    if (!matchesAt(text, pos + 1, key) || afterName >= text.size() ||
        (text[afterName] != u'>' && !isXmlSpace(text[afterName]))) {
      ++pos;
      continue;
    }
    size_t tagEnd = afterName;
    if (text[afterName] != u'>') {
      tagEnd = text.find(u'>', afterName);
      if (tagEnd == std::u16string::npos) return;
      if (text[tagEnd - 1] == u'/') {  // <password type="x"/>: no value
        pos = tagEnd + 1;
        continue;
      }
    }
    const size_t valueStart = tagEnd + 1;
    const size_t closing = findClosingTag(text, key, valueStart);
    if (closing == std::u16string::npos) return;  // no later element can close either
    if (closing == valueStart) {
      pos = closing + closingLength;
      continue;
    }
    text.replace(valueStart, closing - valueStart, u"****");
    pos = valueStart + 4 + closingLength;
  }
}

}  // namespace

bool containsAccessToken(std::u16string_view message) {
  const size_t first = message.find(u"eyJ");
  return first != std::u16string_view::npos && message.find(u".eyJ", first) != std::u16string_view::npos;
}

void maskCredentials(std::u16string& text, size_t from) {
  // Most messages hold no markup at all.
  if (text.find(u'<', from) == std::u16string::npos) return;
  for (std::u16string_view key : kMaskedKeys) maskKey(text, from, key);
}

void formatLocalTime(int year, int month, int day, int hour, int minute, int second, char16_t (&out)[17]) {
  auto two = [](char16_t* at, int value) {
    value %= 100;
    if (value < 0) value += 100;
    at[0] = static_cast<char16_t>(u'0' + value / 10);
    at[1] = static_cast<char16_t>(u'0' + value % 10);
  };
  two(out + 0, month);
  out[2] = u'/';
  two(out + 3, day);
  out[5] = u'/';
  two(out + 6, year);
  out[8] = u' ';
  two(out + 9, hour);
  out[11] = u':';
  two(out + 12, minute);
  out[14] = u':';
  two(out + 15, second);
}

void TimeStampCache::append(uint64_t millis, std::u16string& out) {
  const int64_t second = static_cast<int64_t>(millis / 1000);
  const int ms = static_cast<int>(millis % 1000);
  if (!valid_ || second != second_) {
    CivilTime local;
    if (!Clock::toLocal(second, local)) utcCivilTime(second, local);
    formatLocalTime(local.year, local.month, local.day, local.hour, local.minute, local.second, text_);
    second_ = second;
    valid_ = true;
  }
  const char16_t tail[4] = {u':', static_cast<char16_t>(u'0' + ms / 100), static_cast<char16_t>(u'0' + ms / 10 % 10),
                            static_cast<char16_t>(u'0' + ms % 10)};
  out.append(text_, 17);
  out.append(tail, 4);
}

std::u16string_view threadIdText() {
  // gettid is a system call; a record needs the text, not the number.
  thread_local char16_t text[11];
  thread_local size_t length = 0;
  if (length == 0) {
    uint32_t id = platform::currentThreadId();
    char16_t reversed[10];
    size_t n = 0;
    do {
      reversed[n++] = static_cast<char16_t>(u'0' + id % 10);
      id /= 10;
    } while (id != 0);
    for (size_t k = 0; k < n; ++k) text[k] = reversed[n - 1 - k];
    length = n;
  }
  return std::u16string_view(text, length);
}

// ---- The target's record step ---------------------------------------------

void LogTargetDefault::buildRecord(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                                   const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                                   std::u16string_view message, std::u16string& record) {
  const uint64_t millis = recordTime != 0 ? recordTime : Clock::nowMillis();
  lastRecordTime = static_cast<int64_t>(millis / 1000);

  const bool token = containsAccessToken(message);
  if (token) {
    level = kWarn;
    message = kTokenNotice;
  }

  timeStamps_.append(millis, record);
  record += separator;
  record += u'[';
  record += levelName(level);
  record += u']';
  record += separator;
  for (const char16_t* column : {c1, c2, c3, c4, c5, c6}) {
    if (column != nullptr) record += column;
    record += separator;
  }
  record += threadIdText();
  record += separator;
  const size_t messageStart = record.size();
  record += message;
  if (!token) maskCredentials(record, messageStart);
}

}  // namespace ostrel
