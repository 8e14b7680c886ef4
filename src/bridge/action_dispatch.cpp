#include "bridge/action_dispatch.h"

#include <string>

#include "bridge/application_context.h"
#include "bridge/event_relay.h"
#include "bridge/install_request.h"
#include "bridge/log_session.h"
#include "logging/abstract_logger.h"

namespace {

constexpr int32_t kRejected = 1;

struct Call {
  ApplicationContext& context;
  const VeskinRequestRecord& request;
  const char16_t* payload() const { return fromBoundary(request.payload); }
  void* session() const { return context.session(); }
  const WorkerFunctions& worker() const { return context.worker(); }
};

int32_t install(const Call& call) {
  if (call.payload() == nullptr || call.worker().installProduct == nullptr) return kRejected;
  const InstallRequest built = buildInstallRequest(call.payload(), fromBoundary(call.request.installDir),
                                                   fromBoundary(call.request.installLanguage));
  if (built.refusedElement != nullptr) {
    // Refused like any other request the worker cannot be given; the exit
    // code stays as it was.
    logContext(ostrel::kWarn,
               u"The install request was not sent: the text for %s holds a character that XML does not allow",
               built.refusedElement);
    return kRejected;
  }
  return call.context.workerResult(
      call.worker().installProduct(call.session(), toBoundary(built.document.c_str()), relayWorkerEvent));
}

int32_t uninstall(const Call& call) {
  if (call.payload() == nullptr || call.worker().uninstallProduct == nullptr) return kRejected;
  return call.context.workerResult(
      call.worker().uninstallProduct(call.session(), call.request.payload, relayWorkerEvent));
}

int32_t control(const Call& call, int32_t code, const char16_t* text) {
  if (call.worker().controlProgress == nullptr) return kRejected;
  return call.context.workerResult(call.worker().controlProgress(call.session(), code, toBoundary(text)));
}

// A retry starts the workflow's result afresh: the exit code and the
// collected errors of the failed attempt go.
int32_t retry(const Call& call, const char16_t* text) {
  call.context.setExitCode(0);
  call.context.sessionLog().clearErrors();
  return control(call, DRAXEL_CONTROL_RETRY, text);
}

int32_t retryOnce(const Call& call) { return retry(call, u""); }

int32_t retryWithText(const Call& call) { return retry(call, call.payload() != nullptr ? call.payload() : u""); }

int32_t cancel(const Call& call) { return control(call, DRAXEL_CONTROL_CANCEL, u""); }

int32_t launch(const Call& call) {
  if (call.payload() == nullptr || call.worker().launchProduct == nullptr) return kRejected;
  return call.context.workerResult(call.worker().launchProduct(call.session(), call.request.payload, nullptr));
}

int32_t checkForUpdate(const Call& call) {
  if (call.payload() == nullptr || call.worker().checkForUpdate == nullptr) return kRejected;
  return call.context.workerResult(
      call.worker().checkForUpdate(call.session(), call.request.payload, relayWorkerEvent));
}

struct Action {
  const char16_t* name;
  int32_t (*run)(const Call&);
};

const Action kActions[] = {
    {u"install", install},     {u"update", install},      {u"uninstall", uninstall},
    {u"retry", retryOnce},     {u"retryv2", retryWithText}, {u"cancel", cancel},
    {u"launchApp", launch},    {u"checkForUpdate", checkForUpdate},
};

}  // namespace

int32_t dispatchAction(ApplicationContext& context, const VeskinRequestRecord& request) {
  if (request.name == nullptr) return kRejected;
  const std::u16string name = fromBoundary(request.name);
  for (const Action& action : kActions) {
    if (name == action.name) return action.run(Call{context, request});
  }
  return kRejected;
}
