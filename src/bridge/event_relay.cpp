#include "bridge/event_relay.h"

#include <atomic>
#include <cstddef>
#include <string>

#include "bridge/application_context.h"
#include "bridge/conflicting_processes.h"
#include "bridge/event_delivery.h"
#include "bridge/log_session.h"
#include "bridge/outcome_event.h"
#include "platform/platform.h"

namespace {

// The threads inside relayWorkerEvent now (a worker has one or two), in
// slots that need no destructor: a worker thread may still be leaving an
// event while the process exits and destroys its static objects.
constexpr size_t kEventSlots = 16;
std::atomic<uint32_t> g_eventThreads[kEventSlots];
// The threads inside that found every slot taken. Any of them may be the
// one that asks, so while there are some, every thread counts as inside:
// keeping the worker loaded a while longer is the safe mistake.
std::atomic<uint32_t> g_unslottedThreads{0};

class InsideEvent {
 public:
  InsideEvent() : thread_(platform::currentThreadId()) {
    for (std::atomic<uint32_t>& slot : g_eventThreads) {
      uint32_t empty = 0;
      if (slot.compare_exchange_strong(empty, thread_)) {
        slot_ = &slot;
        return;
      }
    }
    ++g_unslottedThreads;
  }
  ~InsideEvent() {
    if (slot_ != nullptr) {
      slot_->store(0);
    } else {
      --g_unslottedThreads;
    }
  }
  InsideEvent(const InsideEvent&) = delete;
  InsideEvent& operator=(const InsideEvent&) = delete;

 private:
  uint32_t thread_;
  std::atomic<uint32_t>* slot_ = nullptr;
};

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
    context.sessionLog().logExitSummary(host.result);
    context.sessionLog().writeSummaryFile(std::u16string(), host.result, summaryPath);
    noteSummaryWritten();
    host.summaryPath = toBoundary(summaryPath.c_str());
    host.details = event.errorDocument;
    processes = conflictingProcessText(host.result, fromBoundary(event.errorDocument));
    if (!processes.empty()) host.details = toBoundary(processes.c_str());
    reportCompletionOutcome(context, host.result, summaryPath);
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
    InsideEvent inside;
    relay(*event);
  } catch (...) {
    // A worker thread has no one to hand a failure to; the event is lost.
  }
  return 0;
}

bool insideWorkerEvent() {
  const uint32_t self = platform::currentThreadId();
  for (const std::atomic<uint32_t>& slot : g_eventThreads) {
    if (slot.load() == self) return true;
  }
  return g_unslottedThreads.load() != 0;
}
