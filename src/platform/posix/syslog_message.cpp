// The RFC 5424 message of one event (section 6: HEADER, STRUCTURED-DATA, MSG).
#include "platform/posix/syslog_message.h"

#include <ctime>
#include <utility>
#include <vector>

#include "platform/posix/posix_support.h"

namespace platform {
namespace posix {
namespace {

// Builds the text of one syslog event by joining its parts in the fixed order the format demands.
// syslogMessage drives the work: it computes the priority number, appends the header fields
// separated by single spaces, then the bracketed element with the event's fields, then the
// optional message. The helpers clean or escape their own part, so a stray space or quote in the
// input cannot shift the fields that follow. Nothing is kept between calls.
int severity(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::Error: return 3;
    case SystemLogLevel::Warning: return 4;
    default: return 6;  // informational
  }
}

// PRINTUSASCII (33-126), cut to the field's limit; "-" when nothing is left.
std::string headerField(const std::string& text, size_t limit) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters: "my host" becomes "myhost". Bytes of 0x80 and above fail
    // the range test whether char is signed or not.
    if (c >= 33 && c <= 126 && out.size() < limit) out += c;
  }
  return out.empty() ? std::string("-") : out;
}

// SD-NAME: PRINTUSASCII except '=', ' ', ']' and '"', at most 32.
std::string sdName(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0' && out.size() < 32; ++p) {
    const char c = *p;
    // A name that loses all its characters comes back empty, and syslogMessage then leaves out
    // that field.
    if (c >= 33 && c <= 126 && c != '=' && c != ']' && c != '"') out += c;
  }
  return out;
}

// FULL-DATE "T" FULL-TIME in UTC with milliseconds.
std::string timestamp(uint64_t millis) {
  const time_t seconds = static_cast<time_t>(millis / 1000);
  struct tm utc;
  // 1700000000123 gives "2023-11-14T22:13:20" here and ".123Z" below.
  if (gmtime_r(&seconds, &utc) == nullptr) return "-";
  char text[32];
  const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The format has room for four year digits, so a year such as 10000 becomes "-".
  if (n == 0 || utc.tm_year + 1900 > 9999 || utc.tm_year + 1900 < 0) return "-";
  char fraction[8];
  snprintf(fraction, sizeof fraction, ".%03uZ", static_cast<unsigned>(millis % 1000));
  return std::string(text, n) + fraction;
}

// At most limit bytes of an escaped PARAM-VALUE or of a MSG: never the
// start of a character without its continuation bytes, nor an escaping
// backslash without what it escapes.
void cutText(std::string& text, size_t limit, bool escaped) {
  if (text.size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  if (escaped) {
    size_t backslashes = 0;
    while (backslashes < cut && text[cut - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 != 0) --cut;
  }
  text.resize(cut);
}

}  // namespace

std::string syslogParamValue(const std::u16string& value) {
  const std::string utf8 = narrow(value);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    // Escaping bytes after the conversion works because multi-byte UTF-8 sequences hold no byte
    // below 0x80.
    if (c == '"' || c == '\\' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::string syslogMessage(const SystemLogEvent& event, const std::string& hostname, uint32_t processId) {
  std::string out = "<" + std::to_string(kSyslogFacilityUser * 8 + severity(event.level)) + ">1 ";
  out += timestamp(event.timeMillis) + ' ';
  out += headerField(hostname, 255) + ' ';
  out += std::string(kSyslogAppName) + ' ';
  out += std::to_string(processId) + ' ';
  out += headerField(event.msgId != nullptr ? event.msgId : "", 32) + ' ';
  std::vector<std::pair<std::string, std::string>> params;
  size_t size = out.size() + 2 + std::string(kSyslogStructuredDataId).size();  // "[" SD-ID ... "]"
  for (const SystemLogField& field : event.fields) {
    const std::string name = sdName(field.name);
    if (name.empty()) continue;
    params.emplace_back(name, syslogParamValue(field.value));
    size += name.size() + 4 + params.back().second.size();  // ' ' name '="' value '"'
  }
  std::string message = event.message.empty() ? std::string() : narrow(event.message);
  // Within kSyslogMessageLimit: the message text, which repeats the fields,
  // gives way first, then the longest values.
  const size_t messageRoom = size + 4 < kSyslogMessageLimit ? kSyslogMessageLimit - size - 4 : 0;
  cutText(message, messageRoom, false);
  while (size > kSyslogMessageLimit) {
    std::string* longest = nullptr;
    for (auto& param : params) {
      if (longest == nullptr || param.second.size() > longest->size()) longest = &param.second;
    }
    if (longest == nullptr || longest->empty()) break;
    const size_t before = longest->size();
    const size_t over = size - kSyslogMessageLimit;
    cutText(*longest, before > over ? before - over : 0, true);
    size -= before - longest->size();
  }
  out += '[';
  out += kSyslogStructuredDataId;
  for (const auto& param : params) out += ' ' + param.first + "=\"" + param.second + '"';
  out += ']';
  if (!message.empty()) {
    // MSG-UTF8: the byte-order mark tells the receiver that UTF-8 follows.
    out += " \xEF\xBB\xBF";
    out += message;
  }
  return out;
}

}  // namespace posix
}  // namespace platform
