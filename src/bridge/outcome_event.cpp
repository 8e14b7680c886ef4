#include "bridge/outcome_event.h"

#include <cstring>

#include "bridge/event_delivery.h"
#include "logging/log_record.h"
#include "logging/logger.h"
#include "utils/date_time.h"
#include "utils/string_utils.h"
#include "veskin/worker.h"
#include "xml/xml_parser.h"

namespace {

// Long enough for any message a support person needs to see, short enough
// that the whole event fits one syslog datagram (8 KiB is the common limit;
// kOutcomeEventBudget holds the event under 8,000 bytes besides, as these
// count UTF-16 units).
constexpr size_t kProductLimit = 256;
constexpr size_t kFirstErrorLimit = 1024;
constexpr size_t kPathLimit = 1024;

// Digits and the minus sign are ASCII, so widening each char gives valid UTF-16. The 64-bit
// parameter takes the unsigned process id without turning it negative.
std::u16string number(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string trimmed(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool switchedOff(const std::u16string& value) {
  std::u16string lower;
  // Only ASCII letters are folded, so the answer does not hang on the locale: " OFF " becomes
  // "off" and counts, while an empty or unknown word leaves the events on.
  for (char16_t c : trimmed(value)) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return lower == u"off" || lower == u"0" || lower == u"false" || lower == u"no";
}

// A logger that writes nowhere: the product is read from the payload
// without a word in the log, whatever the payload holds.
class SilentLogger : public ostrel::Logger {
 public:
  SilentLogger() { targetName.clear(); }
};

// The bytes one UTF-16 unit takes in an RFC 5424 PARAM-VALUE: UTF-8, with
// '"', '\\' and ']' escaped by a backslash (a surrogate pair is 4 bytes, 2
// per unit). The POSIX sender escapes the same way.
size_t encodedBytes(char16_t c) {
  if (c == u'"' || c == u'\\' || c == u']') return 2;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return 2;
  return 3;
}

size_t encodedBytes(const std::u16string& text) {
  size_t bytes = 0;
  for (char16_t c : text) bytes += encodedBytes(c);
  return bytes;
}

std::u16string& fieldText(std::vector<std::u16string>& texts, OutcomeField field) {
  return texts[static_cast<size_t>(field)];
}

std::u16string messageOf(OutcomeKind kind, const std::vector<std::u16string>& texts, const Outcome& o) {
  const std::u16string& action = texts[static_cast<size_t>(OutcomeField::action)];
  const std::u16string& product = texts[static_cast<size_t>(OutcomeField::product)];
  return (action.empty() ? std::u16string(u"operation") : action) +
         (product.empty() ? std::u16string() : u" of " + product) + u" " + outcomeKindInfo(kind).verb +
         u": result " + number(o.result) + u" (" + texts[static_cast<size_t>(OutcomeField::resultText)] +
         u"), exit code " + number(o.exitCode) + u", " + number(o.fatalErrors) + u" fatal error(s), " +
         number(o.errors) + u" error(s), " + number(o.warnings) + u" warning(s)";
}

size_t sizeOf(const std::vector<std::u16string>& texts, const std::u16string& message) {
  size_t size = 2 + std::strlen("veskin@32473");  // "[" SD-ID "]"
  for (size_t i = 0; i < texts.size(); ++i) size += std::strlen(kOutcomeFields[i].name) + 4 + encodedBytes(texts[i]);
  if (!message.empty()) size += 4 + encodedBytes(message);  // " " BOM MSG
  return size;
}

// Shortens text by at least bytes (its encoding), never below floor units
// nor through a surrogate pair; a shortened text ends in "...". A text at
// its floor already stays as it is.
void shorten(std::u16string& text, size_t bytes, size_t floor) {
  const std::u16string marker = u"...";
  if (text.size() <= floor + marker.size()) return;
  size_t cut = text.size();
  size_t removed = 0;
  while (cut > floor && removed < bytes + marker.size()) {
    --cut;
    removed += encodedBytes(text[cut]);
  }
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  text.resize(cut);
  text += marker;
}

}  // namespace

const OutcomeKindInfo kOutcomeKinds[] = {
#define VESKIN_OUTCOME_KIND(kind, id, msgId, level, verb, symbol, description) \
  {OutcomeKind::kind, msgId, platform::SystemLogLevel::level, u"" verb, symbol, description},
#include "bridge/outcome_fields.def"
#undef VESKIN_OUTCOME_KIND
};
const size_t kOutcomeKindCount = sizeof kOutcomeKinds / sizeof kOutcomeKinds[0];

const OutcomeFieldInfo kOutcomeFields[] = {
#define VESKIN_OUTCOME_FIELD(name, label, description, value) {#name, label, description},
#include "bridge/outcome_fields.def"
#undef VESKIN_OUTCOME_FIELD
};
const size_t kOutcomeFieldCount = sizeof kOutcomeFields / sizeof kOutcomeFields[0];

const OutcomeKindInfo& outcomeKindInfo(OutcomeKind kind) {
  for (const OutcomeKindInfo& info : kOutcomeKinds) {
    if (info.kind == kind) return info;
  }
  return kOutcomeKinds[0];
}

OutcomeKind outcomeKind(const Outcome& outcome) {
  // A user's cancel is neither a failure nor a refusal, whether the
  // completion or the action's answer tells it (msiexec's 1602).
  if (outcome.result == kCancelledResult) return OutcomeKind::Cancelled;
  if (!outcome.completion) {
    if (outcome.result != 0) return OutcomeKind::Refused;
  } else if (outcome.result == DRAXEL_RESULT_CONFLICTING_PROCESSES) {
    return OutcomeKind::ConflictingProcesses;
  } else if (outcome.result != 0) {
    return OutcomeKind::Failed;
  }
  return outcome.fatalErrors + outcome.errors + outcome.warnings > 0 ? OutcomeKind::SucceededWithWarnings
                                                                      : OutcomeKind::Succeeded;
}

std::u16string resultWords(int32_t result) {
  switch (result) {
    case 0: return u"success";
    case 1: return u"rejected or failed";
    case kCancelledResult: return u"cancelled";
    case DRAXEL_RESULT_CONFLICTING_PROCESSES: return u"conflicting processes are running";
    default: return u"failed with the worker's code " + number(result);
  }
}

std::u16string eventText(const std::u16string& text, size_t limit) {
  std::u16string out;
  if (ostrel::containsAccessToken(text)) {
    out = ostrel::kTokenNotice;
  } else {
    out = text;
    ostrel::maskCredentials(out);
  }
  // Every control character (C0, DEL, C1: NEL breaks a line for some
  // collectors, CSI opens a terminal sequence) and the line and paragraph
  // separators become blanks: one event is one line wherever it is shown.
  for (char16_t& c : out) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = u' ';
  }
  if (out.size() > limit) {
    // Never half a surrogate pair at the cut.
    size_t cut = limit;
    if (cut > 0 && out[cut - 1] >= 0xD800 && out[cut - 1] <= 0xDBFF) --cut;
    out.resize(cut);
  }
  return out;
}

std::vector<std::u16string> outcomeFieldTexts(const Outcome& o) {
  const uint32_t id = static_cast<uint32_t>(outcomeKind(o));
  std::vector<std::u16string> texts = {
#define VESKIN_OUTCOME_FIELD(name, label, description, value) value,
#include "bridge/outcome_fields.def"
#undef VESKIN_OUTCOME_FIELD
  };
  // The longest values give way first, whole characters at a time and
  // before the structured data is made, so that nothing cuts through it:
  // the first error, then the paths (the longer first), down to a useful
  // length; then, should that not do, the texts a request or the system
  // gave, to nothing.
  std::u16string& installLog = fieldText(texts, OutcomeField::installLog);
  std::u16string& summaryFile = fieldText(texts, OutcomeField::summaryFile);
  const bool logFirst = installLog.size() >= summaryFile.size();
  const std::pair<OutcomeField, size_t> steps[] = {
      {OutcomeField::firstError, 256},
      {logFirst ? OutcomeField::installLog : OutcomeField::summaryFile, 256},
      {logFirst ? OutcomeField::summaryFile : OutcomeField::installLog, 256},
      {OutcomeField::product, 64},
      {OutcomeField::productVersion, 32},
      {OutcomeField::userName, 32},
      {OutcomeField::firstError, 0},
      {OutcomeField::installLog, 0},
      {OutcomeField::summaryFile, 0},
      {OutcomeField::product, 0},
      {OutcomeField::productVersion, 0},
      {OutcomeField::userName, 0},
      {OutcomeField::reason, 0},
  };
  const OutcomeKind kind = outcomeKind(o);
  for (const auto& step : steps) {
    const size_t size = sizeOf(texts, messageOf(kind, texts, o));
    if (size <= kOutcomeEventBudget) break;
    shorten(fieldText(texts, step.first), size - kOutcomeEventBudget, step.second);
  }
  return texts;
}

platform::SystemLogEvent outcomeEvent(const Outcome& outcome, uint64_t timeMillis) {
  const OutcomeKind kind = outcomeKind(outcome);
  const OutcomeKindInfo& info = outcomeKindInfo(kind);
  std::vector<std::u16string> texts = outcomeFieldTexts(outcome);

  platform::SystemLogEvent event;
  event.level = info.level;
  event.eventId = static_cast<uint32_t>(kind);
  event.msgId = info.msgId;
  event.timeMillis = timeMillis;
  event.message = messageOf(kind, texts, outcome);
  event.userSid = outcome.userId;
  // The order is the order of the insertion strings %1 ... %n of the
  // Windows messages: the table's.
  event.fields.reserve(kOutcomeFieldCount);
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) event.fields.push_back({kOutcomeFields[i].name, std::move(texts[i])});
  return event;
}

size_t outcomeEventSize(const platform::SystemLogEvent& event) {
  size_t size = 2 + std::strlen("veskin@32473");
  for (const platform::SystemLogField& field : event.fields) size += std::strlen(field.name) + 4 + encodedBytes(field.value);
  if (!event.message.empty()) size += 4 + encodedBytes(event.message);
  return size;
}

std::string outcomeSummaryText(const Outcome& outcome) {
  const std::vector<std::u16string> texts = outcomeFieldTexts(outcome);
  std::string out;
  std::string value;
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) {
    value.clear();
    nativeToUTF8(texts[i].c_str(), value);
    out += kOutcomeFields[i].label;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  return out;
}

bool outcomeEventsEnabled() { return !switchedOff(platform::environmentVariable(u"VESKIN_SYSLOG")); }

void sendOutcome(const Outcome& outcome) noexcept {
  try {
    if (!outcomeEventsEnabled()) return;
    noteOutcomeDelivery(platform::sendSystemLogEvent(outcomeEvent(outcome, Clock::nowMillis())));
  } catch (...) {
    // The system log is a second copy of the outcome: without memory for
    // it the workflow goes on regardless.
  }
}

std::u16string randomUuid() {
  unsigned char bytes[16] = {};
  platform::randomBytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant of RFC 4122
  static const char16_t kHex[] = u"0123456789abcdef";
  std::u16string out;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += u'-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::u16string localTimeZoneOffset(uint64_t utcMillis) {
  const int64_t seconds = static_cast<int64_t>(utcMillis / 1000);
  platform::CivilTime local;
  if (!platform::toLocalTime(seconds, local)) return std::u16string();
  // The local wall-clock time read as if it were UTC, less the moment:
  // days from the civil date (Howard Hinnant's days_from_civil).
  const int y = local.month <= 2 ? local.year - 1 : local.year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned m = static_cast<unsigned>(local.month);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<unsigned>(local.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468;
  const int64_t wall = days * 86400 + local.hour * 3600 + local.minute * 60 + local.second;
  int64_t minutes = (wall - seconds) / 60;
  const char16_t sign = minutes < 0 ? u'-' : u'+';
  if (minutes < 0) minutes = -minutes;
  std::u16string out(1, sign);
  const int64_t hours = minutes / 60;
  const int64_t rest = minutes % 60;
  out += static_cast<char16_t>(u'0' + hours / 10 % 10);
  out += static_cast<char16_t>(u'0' + hours % 10);
  out += u':';
  out += static_cast<char16_t>(u'0' + rest / 10);
  out += static_cast<char16_t>(u'0' + rest % 10);
  return out;
}

namespace {

// The text of /DriverInfo/Product/<element> of a request document; empty
// when it is none, or when the element holds elements (their text could be
// a credential the log masks).
std::u16string productElement(const std::u16string& text, const std::u16string& element) {
  SilentLogger silent;
  XMLParser parser(&silent);
  if (!parser.initWithXMLString(text)) return std::u16string();
  const std::u16string path = u"/DriverInfo/Product/" + element;
  if (parser.nodeExistsXQuery(path + u"/*")) return std::u16string();
  int32_t count = 0;
  const XMLNodeList nodes = parser.getNodeListForXQuery(path, &count);
  std::u16string value;
  if (count > 0) {
    try {
      parser.getTextFromNodeList(nodes, 0, value);
    } catch (...) {
      // A DOM failure: the value stays unknown.
      value.clear();
    }
  }
  return trimmed(value);
}

}  // namespace

std::u16string productOfPayload(const char16_t* payload, bool bareNameAllowed) {
  if (payload == nullptr) return std::u16string();
  const std::u16string text = trimmed(payload);
  if (text.empty()) return text;
  if (text[0] != u'<') return bareNameAllowed ? text : std::u16string();
  return productElement(text, u"Name");
}

std::u16string productVersionOfPayload(const char16_t* payload) {
  if (payload == nullptr) return std::u16string();
  const std::u16string text = trimmed(payload);
  if (text.empty() || text[0] != u'<') return std::u16string();
  return productElement(text, u"Version");
}
