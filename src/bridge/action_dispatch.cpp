#include "bridge/action_dispatch.h"

#include <string>

#include "bridge/application_context.h"
#include "bridge/event_relay.h"
#include "bridge/install_request.h"
#include "bridge/log_session.h"
#include "bridge/outcome_event.h"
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

// How an action stands to the operations whose outcomes reach the system
// log: it begins one (the completion event ends it), it repeats the failed
// one, it is one that ends with its answer, or it is no operation.
enum class Role { None, Begins, Repeats, Immediate };

struct Action {
  const char16_t* name;
  int32_t (*run)(const Call&);
  Role role;
  bool takesDocument;  // the payload is a request document, not a product name
};

const Action kActions[] = {
    {u"install", install, Role::Begins, true},
    {u"update", install, Role::Begins, true},
    {u"uninstall", uninstall, Role::Begins, false},
    {u"retry", retryOnce, Role::Repeats, false},
    {u"retryv2", retryWithText, Role::Repeats, false},
    {u"cancel", cancel, Role::None, false},
    {u"launchApp", launch, Role::Immediate, false},
    {u"checkForUpdate", checkForUpdate, Role::Begins, false},
};

const Action* findAction(const VeskinRequestRecord& request) {
  if (request.name == nullptr) return nullptr;
  const std::u16string name = fromBoundary(request.name);
  for (const Action& action : kActions) {
    if (name == action.name) return &action;
  }
  return nullptr;
}

// The operation an action stands for; a retry without a product of its own
// repeats the product of the operation before it.
Operation operationOf(const ApplicationContext& context, const Action& action, const VeskinRequestRecord& request) {
  Operation operation;
  operation.action = action.name;
  operation.product = productOfPayload(fromBoundary(request.payload), !action.takesDocument);
  // A document names the version (an install's or update's, or what a host
  // that knows it says it removes); a bare product name names none.
  operation.productVersion = productVersionOfPayload(fromBoundary(request.payload));
  if (action.role == Role::Repeats && operation.product.empty()) {
    const Operation repeated = context.operation();
    operation.product = repeated.product;
    operation.productVersion = repeated.productVersion;
  }
  return operation;
}

// The outcome of an operation that ended with the action's answer.
void reportAnswer(ApplicationContext& context, const Operation& operation, int32_t result) noexcept {
  try {
    sendOutcome(context.gatherOutcome(operation, result, false));
  } catch (...) {
    // The system log is a second copy of the outcome: without memory for
    // it the workflow goes on regardless.
  }
}

}  // namespace

int32_t dispatchAction(ApplicationContext& context, const VeskinRequestRecord& request) {
  const Action* action = findAction(request);
  if (action == nullptr) return kRejected;
  if (action->role == Role::None) return action->run(Call{context, request});

  const Operation operation = operationOf(context, *action, request);
  if (action->role == Role::Immediate) {
    const int32_t result = action->run(Call{context, request});
    reportAnswer(context, operation, result);
    return result;
  }
  // The operation is current before the worker hears of it: its completion
  // may come before the call returns. A refusal gives the place back to the
  // operation before it, which may still be running.
  Operation previous = context.replaceOperation(operation);
  const int32_t result = action->run(Call{context, request});
  if (result != 0) {
    context.replaceOperation(std::move(previous));
    reportAnswer(context, operation, result);
  } else {
    // Ended already (its completion came on this thread): an operation
    // still running before it takes the place back.
    context.resumeOperation(std::move(previous));
  }
  return result;
}

int32_t refuseAction(ApplicationContext& context, const VeskinRequestRecord& request) {
  const Action* action = findAction(request);
  if (action != nullptr && action->role != Role::None) {
    reportAnswer(context, operationOf(context, *action, request), kRejected);
  }
  return kRejected;
}
