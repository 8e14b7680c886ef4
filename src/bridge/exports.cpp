// The five functions the host calls. Each is a thin wrapper that turns any
// failure inside (no memory above all) into its rejected result, so that no
// exception crosses into the host.
#include <atomic>

#include "bridge/action_dispatch.h"
#include "bridge/application_context.h"
#include "bridge/information_queries.h"
#include "veskin/veskin.h"

namespace {

// A host may end its workflow from inside its event callback. When that
// callback runs inside one of these exports (an update check answers on the
// host's thread before its action returns), the end waits until no export
// runs any more: until then the export still uses the context that the end
// destroys. (Counted for the process, not per thread: host calls do not
// overlap, and if they did, waiting for the other call is the safe choice.)
std::atomic<int> g_running{0};
std::atomic<bool> g_endPending{false};

class ExportCall {
 public:
  ExportCall() { ++g_running; }
  ~ExportCall() {
    if (--g_running == 0 && g_endPending.exchange(false)) ApplicationContext::end();
  }
  ExportCall(const ExportCall&) = delete;
  ExportCall& operator=(const ExportCall&) = delete;
};

}  // namespace

extern "C" {

VESKIN_API int32_t tolv_startWorkflow(const VeskinStartRecord* start) {
  ExportCall call;
  try {
    return ApplicationContext::get().start(start, 1);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_startWorkflowWithMode(const VeskinStartRecord* start, int32_t mode) {
  ExportCall call;
  try {
    return ApplicationContext::get().start(start, mode);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_UserAction(const VeskinRequestRecord* request) {
  ExportCall call;
  try {
    ApplicationContext& context = ApplicationContext::get();
    if (request == nullptr || request->name == nullptr) return 1;
    if (!context.workerBound()) return refuseAction(context, *request);
    return dispatchAction(context, *request);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_GetInformation(const VeskinRequestRecord* request, void** answer) {
  ExportCall call;
  try {
    ApplicationContext& context = ApplicationContext::get();
    if (request == nullptr || answer == nullptr || !context.workerBound()) return 1;
    return queryInformation(context, *request, answer);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_endWorkflow(void) {
  if (g_running.load() > 0) {
    g_endPending = true;
    // The export may have returned meanwhile without seeing the request:
    // whoever takes the request back ends the workflow, once.
    if (g_running.load() > 0 || !g_endPending.exchange(false)) return 0;
  }
  ApplicationContext::end();
  return 0;
}

}  // extern "C"
