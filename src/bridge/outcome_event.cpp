#include "bridge/outcome_event.h"

#include "bridge/application_context.h"
#include "bridge/event_delivery.h"
#include "bridge/log_session.h"
#include "logging/log_record.h"
#include "logging/logger.h"
#include "utils/date_time.h"
#include "veskin/worker.h"
#include "xml/xml_parser.h"

namespace {

// Long enough for any message a support person needs to see, short enough
// that the whole event fits one syslog datagram (8 KiB is the common limit;
// the POSIX message is held to it besides, as these count UTF-16 units).
constexpr size_t kProductLimit = 256;
constexpr size_t kFirstErrorLimit = 1024;
constexpr size_t kPathLimit = 1024;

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
  for (char16_t c : trimmed(value)) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  return lower == u"off" || lower == u"0" || lower == u"false" || lower == u"no";
}

platform::SystemLogLevel levelOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Succeeded: return platform::SystemLogLevel::Information;
    case OutcomeKind::SucceededWithWarnings: return platform::SystemLogLevel::Warning;
    default: return platform::SystemLogLevel::Error;
  }
}

const char* msgIdOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Succeeded: return "succeeded";
    case OutcomeKind::SucceededWithWarnings: return "succeeded-with-warnings";
    case OutcomeKind::Failed: return "failed";
    case OutcomeKind::ConflictingProcesses: return "conflicting-processes";
    default: return "refused";
  }
}

const char16_t* verbOf(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::Succeeded: return u"succeeded";
    case OutcomeKind::SucceededWithWarnings: return u"succeeded with warnings";
    case OutcomeKind::Failed: return u"failed";
    case OutcomeKind::ConflictingProcesses: return u"failed: conflicting processes are running";
    default: return u"was refused";
  }
}

// A logger that writes nowhere: the product is read from the payload
// without a word in the log, whatever the payload holds.
class SilentLogger : public ostrel::Logger {
 public:
  SilentLogger() { targetName.clear(); }
};

void send(const Outcome& outcome) {
  if (!outcomeEventsEnabled()) return;
  noteOutcomeDelivery(platform::sendSystemLogEvent(outcomeEvent(outcome, Clock::nowMillis())));
}

Outcome gather(ApplicationContext& context, const Operation& operation, int32_t result) {
  LogSession& log = context.sessionLog();
  Outcome outcome;
  outcome.product = operation.product;
  outcome.action = operation.action;
  outcome.result = result;
  outcome.exitCode = context.exitCode();
  outcome.fatalErrors = log.fatalCount();
  outcome.errors = log.errorCount();
  outcome.warnings = log.warningCount();
  outcome.firstError = log.firstErrorMessage();
  outcome.installLog = log.logPath();
  outcome.processId = platform::currentProcessId();
  outcome.version = kBridgeVersion;
  return outcome;
}

}  // namespace

OutcomeKind outcomeKind(const Outcome& outcome) {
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

platform::SystemLogEvent outcomeEvent(const Outcome& outcome, uint64_t timeMillis) {
  const OutcomeKind kind = outcomeKind(outcome);
  const std::u16string product = eventText(outcome.product, kProductLimit);
  const std::u16string action = eventText(outcome.action, kProductLimit);
  const std::u16string words = resultWords(outcome.result);

  platform::SystemLogEvent event;
  event.level = levelOf(kind);
  event.eventId = static_cast<uint32_t>(kind);
  event.msgId = msgIdOf(kind);
  event.timeMillis = timeMillis;
  // The order is the order of the insertion strings %1 ... %14 of the
  // Windows messages: never change it, only add at the end.
  event.fields = {
      {"product", product},
      {"action", action},
      {"result", number(outcome.result)},
      {"resultText", words},
      {"exitCode", number(outcome.exitCode)},
      {"fatalErrors", number(outcome.fatalErrors)},
      {"errors", number(outcome.errors)},
      {"warnings", number(outcome.warnings)},
      {"firstError", eventText(outcome.firstError, kFirstErrorLimit)},
      {"installLog", eventText(outcome.installLog, kPathLimit)},
      {"summaryFile", eventText(outcome.summaryFile, kPathLimit)},
      {"pid", number(outcome.processId)},
      {"version", eventText(outcome.version, kProductLimit)},
      {"eventId", number(event.eventId)},
  };
  event.message = (action.empty() ? std::u16string(u"operation") : action) +
                  (product.empty() ? std::u16string() : u" of " + product) + u" " + verbOf(kind) + u": result " +
                  number(outcome.result) + u" (" + words + u"), exit code " + number(outcome.exitCode) + u", " +
                  number(outcome.fatalErrors) + u" fatal error(s), " + number(outcome.errors) + u" error(s), " +
                  number(outcome.warnings) + u" warning(s)";
  return event;
}

bool outcomeEventsEnabled() { return !switchedOff(platform::environmentVariable(u"VESKIN_SYSLOG")); }

std::u16string productOfPayload(const char16_t* payload, bool bareNameAllowed) {
  if (payload == nullptr) return std::u16string();
  const std::u16string text = trimmed(payload);
  if (text.empty()) return text;
  if (text[0] != u'<') return bareNameAllowed ? text : std::u16string();
  SilentLogger silent;
  XMLParser parser(&silent);
  if (!parser.initWithXMLString(text)) return std::u16string();
  // The text of a Name with elements inside is theirs as well: a credential
  // element there, masked in the log as markup, would come back here as
  // plain text. Such a Name names no product.
  if (parser.nodeExistsXQuery(u"/DriverInfo/Product/Name/*")) return std::u16string();
  int32_t count = 0;
  const XMLNodeList names = parser.getNodeListForXQuery(u"/DriverInfo/Product/Name", &count);
  std::u16string name;
  if (count > 0) {
    try {
      parser.getTextFromNodeList(names, 0, name);
    } catch (...) {
      // A DOM failure: the product stays unknown.
      name.clear();
    }
  }
  return trimmed(name);
}

void reportCompletionOutcome(ApplicationContext& context, int32_t result, const std::u16string& summaryFile) noexcept {
  try {
    Outcome outcome = gather(context, context.operation(), result);
    outcome.completion = true;
    outcome.summaryFile = summaryFile;
    send(outcome);
  } catch (...) {
    // The system log is a second copy of the outcome: without memory for
    // it the workflow goes on regardless.
  }
}

void reportActionOutcome(ApplicationContext& context, const Operation& operation, int32_t result) noexcept {
  try {
    send(gather(context, operation, result));
  } catch (...) {
  }
}
