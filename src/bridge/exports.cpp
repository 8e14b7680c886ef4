// The five functions the host calls. Each is a thin wrapper that turns any
// failure inside (no memory above all) into its rejected result, so that no
// exception crosses into the host.
#include "bridge/action_dispatch.h"
#include "bridge/application_context.h"
#include "bridge/information_queries.h"
#include "veskin/veskin.h"

extern "C" {

VESKIN_API int32_t tolv_startWorkflow(const VeskinStartRecord* start) {
  try {
    return ApplicationContext::get().start(start, 1);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_startWorkflowWithMode(const VeskinStartRecord* start, int32_t mode) {
  try {
    return ApplicationContext::get().start(start, mode);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_UserAction(const VeskinRequestRecord* request) {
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
  try {
    ApplicationContext& context = ApplicationContext::get();
    if (request == nullptr || answer == nullptr || !context.workerBound()) return 1;
    return queryInformation(context, *request, answer);
  } catch (...) {
    return 1;
  }
}

VESKIN_API int32_t tolv_endWorkflow(void) {
  ApplicationContext::end();
  return 0;
}

}  // extern "C"
