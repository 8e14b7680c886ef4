// outcome_event.h - the outcome of one operation: one value, gathered once
// where the operation ends, shown in Summary.htm and sent to the system log
// as one event, for the administrators who collect the outcomes of many
// machines.
//
// An operation ends with the worker's completion event, or with the answer
// of the action that should have begun it when that answer is a failure
// (refused by the bridge or by the worker; no completion follows then), or,
// for "launchApp", with its answer whatever it is. Each end sends one event
// to the system log: the Application event log (source "Veskin") on Windows,
// the local syslog socket on POSIX. A completion also shows the outcome in
// Summary.htm.
//
// The kinds and the fields are one table, outcome_fields.def: a field is
// one row there, one member of Outcome below and the line that gathers it
// (ApplicationContext::gatherOutcome).
//
// The texts of an event pass the log's token rule and credential masking,
// so that no secret the log keeps out reaches the system log either.
//
// On by default; VESKIN_SYSLOG=off (or 0, false, no) in the environment of
// the host process switches the events off (Summary.htm still shows the
// outcome).
//
// This file knows nothing of the application context or the relay: they
// gather the value and hand it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// The kinds of outcome, each with the event id of its message on Windows.
enum class OutcomeKind : uint32_t {
#define VESKIN_OUTCOME_KIND(kind, id, msgId, level, verb, symbol, description) kind = id,
#include "bridge/outcome_fields.def"
#undef VESKIN_OUTCOME_KIND
};

// The fields, in their fixed order.
enum class OutcomeField : size_t {
#define VESKIN_OUTCOME_FIELD(name, label, description, value) name,
#include "bridge/outcome_fields.def"
#undef VESKIN_OUTCOME_FIELD
};

struct OutcomeKindInfo {
  OutcomeKind kind;
  const char* msgId;
  platform::SystemLogLevel level;
  const char16_t* verb;
  const char* symbol;       // the Windows message's symbolic name
  const char* description;  // README's words
};
struct OutcomeFieldInfo {
  const char* name;         // the structured-data parameter
  const char* label;        // Summary.htm's and the Windows message's name of it
  const char* description;  // README's words
};
extern const OutcomeKindInfo kOutcomeKinds[];
extern const size_t kOutcomeKindCount;
extern const OutcomeFieldInfo kOutcomeFields[];
extern const size_t kOutcomeFieldCount;
const OutcomeKindInfo& outcomeKindInfo(OutcomeKind kind);

// What the event tells, gathered where the operation ends.
struct Outcome {
  bool completion = false;  // a completion event, else the action's answer
  std::u16string product;   // as the request names it; empty when unknown
  std::u16string action;
  int32_t result = 0;       // folded (101 is 1)
  int32_t exitCode = 0;
  int32_t fatalErrors = 0;
  int32_t errors = 0;
  int32_t warnings = 0;
  std::u16string firstError;
  std::u16string installLog;
  std::u16string summaryFile;  // empty when the operation writes none
  uint32_t processId = 0;
  std::u16string version;
  std::u16string eventUuid;
  std::u16string runId;
  std::u16string productVersion;
  std::u16string reason;
  std::u16string userId;
  std::u16string userName;
  std::u16string timeZone;
};

// The result code of a user's cancel, as the worker reports it.
constexpr int32_t kCancelledResult = 2;

OutcomeKind outcomeKind(const Outcome& outcome);
// A few words for a result code: "success", "conflicting processes", ...
std::u16string resultWords(int32_t result);
// A text fit for an event: the token notice instead of a text carrying an
// access token, credentials masked, control characters as blanks, and cut
// to limit units.
std::u16string eventText(const std::u16string& text, size_t limit);
// The texts of the fields, in the table's order: what the event carries and
// Summary.htm shows, each shortened to its limit and all together to what
// one event may hold (kOutcomeEventBudget).
std::vector<std::u16string> outcomeFieldTexts(const Outcome& outcome);
// The event: its level, id, message and the fields in their fixed order.
platform::SystemLogEvent outcomeEvent(const Outcome& outcome, uint64_t timeMillis);
// The outcome section of Summary.htm: one "label: value" line per field,
// CRLF each, as UTF-8.
std::string outcomeSummaryText(const Outcome& outcome);

// The most bytes the structured data and the message of one event take on
// POSIX (UTF-8, escaped as RFC 5424 asks). With the header (at most 340
// bytes with a 255-byte host name) a datagram stays under 8,000 bytes, which
// rsyslog keeps whole through imuxsock and a relay that re-renders the time.
constexpr size_t kOutcomeEventBudget = 7600;
// The bytes that the structured data and the message of event take, sent.
size_t outcomeEventSize(const platform::SystemLogEvent& event);

// False when VESKIN_SYSLOG switches the events off.
bool outcomeEventsEnabled();
// Sends the event of outcome, unless switched off. Never fails towards the
// caller and never waits for the system log.
void sendOutcome(const Outcome& outcome) noexcept;

// A random UUID (version 4) from the system's random source.
std::u16string randomUuid();
// The machine's local offset from UTC at the moment, "+hh:mm" / "-hh:mm".
std::u16string localTimeZoneOffset(uint64_t utcMillis);

// The product a request payload names: the text of /DriverInfo/Product/Name
// of a request document, else (bareNameAllowed) the payload itself when it
// is no markup. Empty when it names none, and when a Name holds elements
// (their text could be a credential the log masks). Nothing is logged on
// the way.
std::u16string productOfPayload(const char16_t* payload, bool bareNameAllowed);
// The version a request document names (/DriverInfo/Product/Version), under
// the same rules; empty for a bare name.
std::u16string productVersionOfPayload(const char16_t* payload);
