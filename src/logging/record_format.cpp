#include "logging/record_format.h"

#include <cstring>

#include "platform/platform.h"
#include "utils/wide_format.h"

namespace ostrel {

void widenUtf8(const char* text, size_t length, std::u16string& out) {
  out.clear();
  if (text == nullptr || length == 0) return;
  const int units = platform::utf8ToUtf16(text, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return;
  out.resize(static_cast<size_t>(units));
  const int written = platform::utf8ToUtf16(text, static_cast<int>(length), &out[0], units);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
}

void widenUtf8(const char* text, std::u16string& out) {
  widenUtf8(text, text != nullptr ? std::char_traits<char>::length(text) : 0, out);
}

// One pass, eight units a step (a vector compare where the target has one,
// plain code elsewhere). When nothing is found the record step needs no
// other look; otherwise the text is read once more, unit by unit.
MessageTraits scanMessage(const char16_t* text, size_t size) {
  typedef uint16_t Units __attribute__((vector_size(16)));
  constexpr size_t kStep = sizeof(Units) / sizeof(char16_t);
  // The scalars as the vector's own unit type: clang 14 crashes comparing
  // a vector of uint16_t with a char16_t.
  const uint16_t open = u'<';
  const uint16_t jay = u'J';
  // With bit 6 set a line feed (0x0A) reads as a 'J' (0x4A): one test finds
  // both, and nothing else.
  const uint16_t bit6 = 0x40;
  MessageTraits traits;
  if (size >= kStep) {
    Units seen = {};
    size_t i = 0;
    for (; i + kStep <= size; i += kStep) {
      Units block;
      std::memcpy(&block, text + i, sizeof block);
      seen |= (block == open) | ((block | bit6) == jay);
    }
    if (i < size) {  // the tail as one more block, overlapping the last
      Units block;
      std::memcpy(&block, text + size - kStep, sizeof block);
      seen |= (block == open) | ((block | bit6) == jay);
    }
    uint64_t halves[2];
    std::memcpy(halves, &seen, sizeof halves);
    if ((halves[0] | halves[1]) == 0) return traits;
  }
  for (size_t k = 0; k < size; ++k) {
    traits.markup = traits.markup || text[k] == u'<';
    traits.maybeToken = traits.maybeToken || text[k] == u'J';
    traits.lineBreak = traits.lineBreak || text[k] == u'\n';
  }
  return traits;
}


std::u16string_view recordMessage(std::u16string_view message, MessageCut cut, LogLevel& level,
                                  std::u16string& scratch) {
  // A token holds a 'J', markup a '<'; without either nothing is searched.
  const MessageTraits traits = scanMessage(message.data(), message.size());
  const size_t keep = keptLength(message, cut);
  bool token;
  if (traits.markup || keep < message.size() || (traits.lineBreak && forgesRecord(message))) {
    scratch.assign(message.data(), message.size());
    token = !maskThenCut(scratch, cut, traits.lineBreak);
    message = scratch;
  } else {
    token = traits.maybeToken && containsAccessToken(message);
  }
  if (!token) return message;
  level = kWarn;
  return kTokenNotice;
}

void appendRecord(uint64_t millis, LogLevel level, const char16_t* const (&columns)[6], std::u16string_view message,
                  MessageCut cut, std::u16string_view separator, std::u16string_view thread,
                  TimeStampCache& stamps, std::u16string& scratch, std::u16string& record) {
  message = recordMessage(message, cut, level, scratch);
  const RecordFields fields = measureFields(level, columns, separator, thread);
  const size_t start = record.size();
  record.resize(start + TimeStampCache::kLength + fields.length + message.size());
  stamps.write(millis, &record[start]);
  char16_t* at = writeFields(fields, &record[start] + TimeStampCache::kLength);
  if (!message.empty()) std::memcpy(at, message.data(), message.size() * sizeof(char16_t));
}

std::string_view recordUtf8(std::u16string_view record, std::string& out) {
  out.clear();
  const int bytes = platform::utf16ToUtf8(record.data(), static_cast<int>(record.size()), nullptr, 0);
  if (bytes > 0) {
    out.resize(static_cast<size_t>(bytes));
    platform::utf16ToUtf8(record.data(), static_cast<int>(record.size()), &out[0], bytes);
  }
  return out;
}

RecordFormatter::RecordFormatter() {
  message_[0] = u'\0';
  narrowMessage_[0] = '\0';
}

std::u16string_view RecordFormatter::message(const LogCall& call, MessageCut& cut) {
  return call.narrow() ? message(call.narrowFormat, call.args, cut) : message(call.format, call.args, cut);
}

std::u16string_view RecordFormatter::message(const char16_t* format, va_list* args, MessageCut& cut) {
  // A null format is an empty message: a worker's slip costs its record's
  // text, never the process.
  if (args == nullptr) return format != nullptr ? std::u16string_view(format) : std::u16string_view();
  va_list copy;
  // Every target of a name formats the same captured list. One unit more
  // than a record keeps tells a message that must be cut.
  va_copy(copy, *args);
  const size_t length = formatWideV(message_, kMessageCapacity + 1, format, copy);
  va_end(copy);
  // Cut once masked, as for UTF-16 output: a mask can make even a short
  // text longer than a record keeps.
  cut = MessageCut::Units;
  if (length < kMessageCapacity) return std::u16string_view(message_, length);
  // Perhaps longer than a record keeps: formatted again in full (up to a
  // bound), for masking comes before the cut.
  va_copy(copy, *args);
  longMessage_ = formatWideStringV(kMessageFormatLimit, format, copy);
  va_end(copy);
  return longMessage_;
}

std::u16string_view RecordFormatter::message(const char* format, va_list* args, MessageCut& cut) {
  if (args == nullptr) {
    widenUtf8(format, wideMessage_);
    return wideMessage_;
  }
  // The library's own formatter, as for wide formats: no format writes
  // memory, and both builds give the same text.
  va_list copy;
  va_copy(copy, *args);
  size_t length = formatNarrowV(narrowMessage_, kMessageCapacity, format, copy);
  va_end(copy);
  const char* text = narrowMessage_;
  std::string whole;
  if (length + 1 >= kMessageCapacity) {
    // Perhaps longer than a record keeps: formatted again in full (up to a
    // bound), for masking comes before the cut.
    va_copy(copy, *args);
    whole = formatNarrowStringV(kMessageFormatLimit, format, copy);
    va_end(copy);
    text = whole.data();
    length = whole.size();
  }
  // Cut once masked: a mask can make even a short text longer than a
  // record keeps.
  cut = MessageCut::Utf8Bytes;
  widenUtf8(text, length, wideMessage_);
  return wideMessage_;
}

void RecordFormatter::append(uint64_t millis, LogLevel level, const char16_t* const (&columns)[6],
                             std::u16string_view message, MessageCut cut, std::u16string_view separator,
                             std::u16string& record) {
  appendRecord(millis, level, columns, message, cut, separator, threadIdText(), stamps_, scratch_, record);
}

std::u16string_view RecordFormatter::record(const LogCall& call, uint64_t millis, std::u16string_view separator) {
  MessageCut cut = MessageCut::None;
  const std::u16string_view text = message(call, cut);
  record_.clear();
  append(millis, call.level, call.columns.texts, text, cut, separator, record_);
  return record_;
}

}  // namespace ostrel
