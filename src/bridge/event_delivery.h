// event_delivery.h - what became of the outcome events of a workflow: how
// many were sent, how many the system log did not take and why, told once
// in the install log so that a loss does not go unseen.
//
// The system log is a second copy of each outcome, for the administrators
// who collect them; the workflow never waits for it long (see
// platform::sendSystemLogEvent). But an event the system did not take is
// gone, and neither the daemon's counters nor the collector can see it: so
// the workflow says so itself, in one WARN record at its end ("N of M
// outcome event(s) of this workflow did not reach the system log: why"),
// which the exit summary and Summary.htm carry like every warning.
//
// Process-wide counters, reset when a workflow begins; events come on the
// host's thread and on the worker's, hence atomics.
#pragma once

#include <cstdint>

// A new workflow: nothing sent, nothing lost.
void beginEventDelivery() noexcept;
// One event handed to the system log; taken is sendSystemLogEvent's answer
// (its error is read here when it is false). On a machine without a system
// log (platform::systemLogAbsent) the event counts neither way.
void noteOutcomeDelivery(bool taken) noexcept;
// A completion wrote Summary.htm: a loss told later is written into it again.
void noteSummaryWritten() noexcept;
bool summaryWritten() noexcept;
// Logs the WARN record for the events lost and not yet told; true when it
// logged one. Nothing when none was lost.
bool reportLostOutcomeEvents() noexcept;
