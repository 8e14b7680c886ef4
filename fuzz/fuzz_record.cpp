// Record builder: the token rule and the masking of credentials.
//
// Input: one byte for the level, the rest a UTF-16LE message. Properties: a
// message carrying a token never reaches the record (the notice goes at WARN
// instead); no element of a masked key keeps a plain value; the record ends
// with the message part and the separator text is where the layout puts it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "logging/log_record.h"
#include "logging/log_targets.h"

namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string lowered(std::u16string text) {
  for (auto& c : text) c = lower(c);
  return text;
}

// Every "<key>value</key>" of the message whose value is plain text (no
// markup, not already the mask): the masking must not let one through.
void expectNoPlainElementSurvives(const std::u16string& message, const std::u16string& recordMessage) {
  const std::u16string in = lowered(message);
  const std::u16string out = lowered(recordMessage);
  for (std::u16string_view keyView : ostrel::kMaskedKeys) {
    const std::u16string key(keyView);
    const std::u16string open = u"<" + key + u">";
    const std::u16string close = u"</" + key + u">";
    for (size_t i = in.find(open); i != std::u16string::npos; i = in.find(open, i + 1)) {
      const size_t start = i + open.size();
      const size_t end = in.find(close, start);
      if (end == std::u16string::npos) break;
      const std::u16string value = in.substr(start, end - start);
      if (value.empty() || value == u"****" || value.find_first_of(u"<>") != std::u16string::npos) continue;
      if (out.find(open + value + close) != std::u16string::npos) fuzz_support::fail("a masked element kept its value");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ostrel::LogTargetDefault* target = new ostrel::LogTargetDefault();
  if (size < 1) return 0;
  const ostrel::LogLevel level = static_cast<int8_t>(data[0]);
  const std::u16string message = fuzz_support::utf16(data + 1, size - 1);

  std::u16string record;
  target->buildRecord(0, level, nullptr, u"Brennet", u"Brennet", nullptr, u"", nullptr, message, record);

  // time stamp (21 units), " | [LEVEL] | ", six columns, thread id, message.
  if (record.size() < 24 || record.compare(21, 4, u" | [") != 0) fuzz_support::fail("record does not open with its time stamp");
  size_t at = record.find(u"] | ", 25);
  if (at == std::u16string::npos) fuzz_support::fail("no level field");
  const std::u16string levelName = record.substr(25, at - 25);
  at += 4;
  for (int column = 0; column < 7; ++column) {  // six columns and the thread id
    at = record.find(u" | ", at);
    if (at == std::u16string::npos) fuzz_support::fail("a column separator is missing");
    at += 3;
  }
  const std::u16string recordMessage = record.substr(at);

  const size_t first = message.find(u"eyJ");
  const bool token = first != std::u16string::npos && message.find(u".eyJ", first) != std::u16string::npos;
  if (token) {
    if (recordMessage != ostrel::kTokenNotice) fuzz_support::fail("a token message was written");
    if (levelName != u"WARN") fuzz_support::fail("the token notice is not at WARN");
    return 0;
  }
  static const struct { int level; const char16_t* name; } kNames[] = {
      {10, u"TRACE"}, {20, u"DEBUG"}, {30, u"INFO"}, {40, u"WARN"}, {50, u"ERROR"}, {60, u"FATAL"}, {70, u"NONE"}};
  std::u16string expected = u"ALL";
  for (const auto& entry : kNames) {
    if (entry.level == level) expected = entry.name;
  }
  if (levelName != expected) fuzz_support::fail("wrong level name");
  expectNoPlainElementSurvives(message, recordMessage);
  return 0;
}
