#include "bridge/event_relay.h"

#include <string>

#include "bridge/application_context.h"
#include "bridge/conflicting_processes.h"
#include "bridge/event_delivery.h"
#include "bridge/event_threads.h"
#include "bridge/log_session.h"
#include "bridge/outcome_event.h"
#include "platform/platform.h"

namespace {

void relay(const DraxelWorkerEvent& event) {
  ApplicationContext& context = ApplicationContext::get();
  VeskinHostEvent host{};
  host.value1 = event.value1;
  host.value2 = event.value2;
  host.value3 = event.value3;
  host.kind = hostEventKind(event.type);
  host.result = foldResult(event.result);
  host.zero = 0;

  // Both texts must outlive the host call below.
  std::u16string summaryPath;
  std::u16string processes;
  if (host.kind == VESKIN_EVENT_COMPLETION) {
    host.completed = event.type == DRAXEL_EVENT_SUCCEEDED ? 1 : 0;
    context.setExitCode(host.result);
    LogSession& log = context.sessionLog();
    log.logExitSummary(host.result);
    // The outcome, gathered once: Summary.htm shows it and the system log
    // receives it.
    summaryPath = log.summaryFilePath(std::u16string());
    Outcome outcome;
    std::string section;
    bool gathered = false;
    try {
      outcome = context.gatherOutcome(context.operation(), host.result, true);
      outcome.summaryFile = summaryPath;
      section = outcomeSummaryText(outcome);
      gathered = true;
    } catch (...) {
      // Without memory for the outcome the page still shows the summary.
    }
    log.writeSummaryFile(std::u16string(), host.result, summaryPath, section);
    noteSummaryWritten();
    host.summaryPath = toBoundary(summaryPath.c_str());
    host.details = event.errorDocument;
    processes = conflictingProcessText(host.result, fromBoundary(event.errorDocument));
    if (!processes.empty()) host.details = toBoundary(processes.c_str());
    if (gathered) sendOutcome(outcome);
    context.endOperation();
  }
  if (VeskinHostCallback callback = context.hostCallback()) callback(&host);
}

}  // namespace

int32_t hostEventKind(int32_t workerEventType) {
  switch (workerEventType) {
    case DRAXEL_EVENT_PROGRESS:
    case DRAXEL_EVENT_PROGRESS_DETAIL:
      return VESKIN_EVENT_PROGRESS;
    case DRAXEL_EVENT_FAILED:
    case DRAXEL_EVENT_SUCCEEDED:
      return VESKIN_EVENT_COMPLETION;
    default:
      return VESKIN_EVENT_OTHER;
  }
}

extern "C" int32_t relayWorkerEvent(const DraxelWorkerEvent* event) {
  // The worker always sends a record; a null one is dropped rather than read.
  if (event == nullptr) return 0;
  try {
    InsideWorkerEvent inside;
    relay(*event);
  } catch (...) {
    // A worker thread has no one to hand a failure to; the event is lost.
  }
  return 0;
}
