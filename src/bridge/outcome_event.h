// outcome_event.h - one system-log event per operation outcome, for the
// administrators who collect the outcomes of many machines.
//
// An operation ends with the worker's completion event, or with the answer
// of the action that should have begun it when that answer is a failure
// (refused by the bridge or by the worker; no completion follows then), or,
// for "launchApp", with its answer whatever it is. Each end sends one event
// to the system log: the Application event log (source "Veskin") on Windows,
// the local syslog socket on POSIX. Install.log and Summary.htm do not
// change for it.
//
// The texts of an event pass the log's token rule and credential masking,
// so that no secret the log keeps out reaches the system log either.
//
// On by default; VESKIN_SYSLOG=off (or 0, false, no) in the environment of
// the host process switches it off.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class ApplicationContext;
struct Operation;

// The kinds of outcome, each with the event id of its message on Windows.
enum class OutcomeKind : uint32_t {
  Succeeded = 1000,              // result 0, nothing collected (information)
  SucceededWithWarnings = 1001,  // result 0, warnings or errors collected (warning)
  Failed = 1002,                 // completion with a failure result (error)
  ConflictingProcesses = 1003,   // completion with result 131 (error)
  Refused = 1004,                // the action's own answer was a failure (error)
};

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
  std::u16string summaryFile;  // empty when the operation wrote none
  uint32_t processId = 0;
  std::u16string version;
};

OutcomeKind outcomeKind(const Outcome& outcome);
// A few words for a result code: "success", "conflicting processes", ...
std::u16string resultWords(int32_t result);
// A text fit for an event: the token notice instead of a text carrying an
// access token, credentials masked, control characters as blanks, and cut
// to limit units.
std::u16string eventText(const std::u16string& text, size_t limit);
// The event: its level, id, message and the fields in their fixed order.
platform::SystemLogEvent outcomeEvent(const Outcome& outcome, uint64_t timeMillis);

// False when VESKIN_SYSLOG switches the events off.
bool outcomeEventsEnabled();

// The product a request payload names: the text of /DriverInfo/Product/Name
// of a request document, else (bareNameAllowed) the payload itself when it
// is no markup. Empty when it names none, and when a Name holds elements
// (their text could be a credential the log masks). Nothing is logged on
// the way.
std::u16string productOfPayload(const char16_t* payload, bool bareNameAllowed);

// Gathers the outcome from the context and its session log and sends it.
// Never fails towards the caller; waits for a full system-log queue at most
// platform::kSystemLogWaitMs, and counts an event not taken (event_delivery.h).
void reportCompletionOutcome(ApplicationContext& context, int32_t result, const std::u16string& summaryFile) noexcept;
void reportActionOutcome(ApplicationContext& context, const Operation& operation, int32_t result) noexcept;
