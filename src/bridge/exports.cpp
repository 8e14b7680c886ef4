// The five functions the host calls. Each is a thin wrapper that turns any
// failure inside (no memory above all) into its rejected result, so that no
// exception crosses into the host.
#include "bridge/action_dispatch.h"
#include "bridge/application_context.h"
#include "bridge/information_queries.h"
#include "veskin/veskin.h"

namespace {

// A host may end its workflow from inside its event callback. When that
// callback runs on the host's own thread, inside one of these exports (an
// update check answers before its action returns), the end waits until the
// outermost export of the thread has returned: until then the export still
// uses the context that the end destroys.
thread_local int t_depth = 0;
thread_local bool t_endPending = false;

class ExportCall {
 public:
  ExportCall() { ++t_depth; }
  ~ExportCall() {
    if (--t_depth == 0 && t_endPending) {
      t_endPending = false;
      ApplicationContext::end();
    }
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
    if (request == nullptr || request->name == nullptr || !context.workerLoaded()) return 1;
    return dispatchAction(context, *request);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_GetInformation(const VeskinRequestRecord* request, void** answer) {
  ExportCall call;
  try {
    ApplicationContext& context = ApplicationContext::get();
    if (request == nullptr || answer == nullptr || !context.workerLoaded()) return 1;
    return queryInformation(context, *request, answer);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_endWorkflow(void) {
  if (t_depth > 0) {
    t_endPending = true;
    return 0;
  }
  ApplicationContext::end();
  return 0;
}

}  // extern "C"
