#include "bridge/application_context.h"

#include "bridge/event_delivery.h"
#include "bridge/event_threads.h"
#include "bridge/outcome_event.h"
#include "bridge/log_session.h"
#include "platform/platform.h"
#include "bridge/result_words.h"
#include "utils/date_time.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"

namespace {

// The process-wide context; the worker's event threads read it too.
std::atomic<ApplicationContext*> g_context{nullptr};

// Set while an end runs. Terminating the session may make the worker report
// the operation it cancels, and a host that ends its workflow on every
// completion then ends it again from inside that event (on the worker's
// thread, or on this one when the worker sends it before it returns): that
// end leaves the workflow to the one under way instead of destroying the
// context under it.
std::atomic<bool> g_ending{false};

}  // namespace

void logContext(int32_t level, const char16_t* format, const char16_t* argument) {
  LogSession::sessionLogCallback(level, toBoundary(u"Veskin"), toBoundary(u"ApplicationContext"), toBoundary(u""),
                                 toBoundary(u""), toBoundary(format), toBoundary(argument));
}

namespace {

// The worker runs with the host's rights, root's or SYSTEM's as an
// installer runs: its folder comes from the environment (the common program
// files), so a library that another user could have put or changed there is
// never loaded. The start fails as for a missing worker, saying why.
bool trustedWorkerLibrary(const std::u16string& path) {
  std::u16string folder = path;
  platform::pathRemoveFileSpec(folder);
  std::u16string offending;
  // A folder that is not there holds no library: the load fails as it does.
  if (!ownFolderPath(folder, offending, true)) {
    LogSession::sessionLogCallback(50, toBoundary(u"Veskin"), toBoundary(u"ApplicationContext"), toBoundary(u""),
                                   toBoundary(u""),
                                   toBoundary(u"The worker library %s is not loaded: %s may be changed by others (%s)"),
                                   toBoundary(path.c_str()), toBoundary(offending.c_str()),
                                   toBoundary(kOwnFolderRule));
    return false;
  }
  if (platform::fileKind(path) != platform::FileKind::Missing && !platform::ownFile(path)) {
    LogSession::sessionLogCallback(
        50, toBoundary(u"Veskin"), toBoundary(u"ApplicationContext"), toBoundary(u""), toBoundary(u""),
        toBoundary(u"The worker library %s is not loaded: the file may be changed by others (it must be a file, not "
                   u"a link, owned by root or the running user and writable by no one else)"),
        toBoundary(path.c_str()));
    return false;
  }
  return true;
}

void logWorkerProblem(const char16_t* format, const std::u16string& path, const std::u16string& detail) {
  LogSession::sessionLogCallback(50, toBoundary(u"Veskin"), toBoundary(u"ApplicationContext"), toBoundary(u""),
                                 toBoundary(u""), toBoundary(format), toBoundary(path.c_str()),
                                 toBoundary(detail.c_str()));
}

// Why the worker cannot be used, in words that say what to do: the file is
// missing, the loader refused it (its own reason), or it lacks an export.
void reportUnboundWorker(const WorkerLibrary& worker, const std::u16string& path) {
  if (platform::fileKind(path) == platform::FileKind::Missing) {
    logWorkerProblem(u"The worker library %s is not there: install the worker in that folder, or name its file in "
                     u"%s (veskin-host: --worker)",
                     path, kWorkerLibraryVariable);
  } else if (!worker.isLoaded()) {
    std::u16string reason;
    utf8ToWide(worker.loadFailure(), reason);
    logWorkerProblem(u"The worker library %s cannot be loaded: %s", path, reason);
  } else {
    std::u16string name;
    utf8ToWide(worker.missingExport() != nullptr ? worker.missingExport() : "", name);
    logWorkerProblem(u"The library %s is not a worker: it has no export %s", path, name);
  }
}

}  // namespace

ApplicationContext& ApplicationContext::get() {
  if (ApplicationContext* context = g_context.load()) return *context;
  std::unique_ptr<ApplicationContext> context(new ApplicationContext());
  beginEventDelivery();
  context->sessionLog_ = std::make_unique<LogSession>();
  LogSession::setCurrent(context->sessionLog_.get());
  logContext(30, u"************************* START Corvane Setup *************************");
  logContext(30, u"Corvane Setup Version: %s", kBridgeVersion);
  // The run id joins this run's records to the outcome events it sends.
  context->runId_ = randomUuid();
  logContext(30, u"Run id: %s", context->runId_.c_str());
  g_context.store(context.get());
  return *context.release();
}

ApplicationContext::~ApplicationContext() {
  // A context that dies before end() (its creation failed half way) must
  // not leave its session log published.
  if (sessionLog_ && LogSession::current() == sessionLog_.get()) LogSession::setCurrent(nullptr);
  releaseWorkerQuietly();
}

int32_t ApplicationContext::start(const VeskinStartRecord* start, int32_t mode) {
  // A workflow refused at its start is an outcome too: the host learns it
  // from the answer, the administrator from the event ("startWorkflow").
  const int32_t result = startWorker(start, mode);
  if (result != 0) {
    try {
      Operation refused;
      refused.action = u"startWorkflow";
      sendOutcome(gatherOutcome(refused, result, false));
    } catch (...) {
      // Without memory for the event the answer still tells the host.
    }
  }
  return result;
}

int32_t ApplicationContext::startWorker(const VeskinStartRecord* start, int32_t mode) {
  if (start == nullptr || start->callback == nullptr) return 1;
  std::u16string path;
  if (!workerLibraryPath(path)) {
    logContext(50, u"The worker library's path cannot be formed: the common program files folder is unknown, or "
                   u"too long for a path of at most 259 characters with the worker's folders and file name");
    return 1;
  }
  if (!trustedWorkerLibrary(path)) return 1;
  if (!worker_.bind(path)) {
    reportUnboundWorker(worker_, path);
    return 1;
  }
  hostCallback_.store(start->callback);
  return workerResult(worker_.createSession(&LogSession::sessionLogCallback, mode));
}

void ApplicationContext::releaseWorkerQuietly(bool keepLoaded) noexcept {
  try {
    worker_.release(keepLoaded);
  } catch (...) {
    // Only a worker written in C++ can throw back through its C interface;
    // its session is gone either way.
  }
  hostCallback_.store(nullptr);
}

int32_t ApplicationContext::workerResult(int32_t result) {
  const int32_t folded = foldResult(result);
  if (folded != 0) exitCode_.store(folded);
  return folded;
}

Operation ApplicationContext::operation() const {
  std::lock_guard<std::mutex> hold(operationLock_);
  return operation_;
}

Operation ApplicationContext::replaceOperation(Operation next) {
  std::lock_guard<std::mutex> hold(operationLock_);
  std::swap(operation_, next);
  return next;
}

void ApplicationContext::endOperation() {
  std::lock_guard<std::mutex> hold(operationLock_);
  operation_.ended = true;
}

Outcome ApplicationContext::gatherOutcome(const Operation& operation, int32_t result, bool completion) const {
  const LogSession& log = *sessionLog_;
  const uint64_t now = Clock::nowMillis();
  Outcome outcome;
  outcome.completion = completion;
  outcome.product = operation.product;
  outcome.action = operation.action;
  outcome.result = result;
  outcome.exitCode = exitCode();
  outcome.fatalErrors = log.fatalCount();
  outcome.errors = log.errorCount();
  outcome.warnings = log.warningCount();
  outcome.firstError = log.firstErrorMessage();
  outcome.installLog = log.logPath();
  outcome.processId = platform::currentProcessId();
  outcome.version = kBridgeVersion;
  outcome.eventUuid = randomUuid();
  outcome.runId = runId_;
  outcome.productVersion = operation.productVersion;
  utf8ToWide(results::resultWords(result), outcome.reason);
  const platform::UserIdentity user = platform::currentUser();
  outcome.userId = user.id;
  outcome.userName = user.name;
  outcome.timeZone = localTimeZoneOffset(now);
  return outcome;
}

void ApplicationContext::resumeOperation(Operation previous) {
  std::lock_guard<std::mutex> hold(operationLock_);
  if (operation_.ended && !previous.action.empty() && !previous.ended) std::swap(operation_, previous);
}

void ApplicationContext::end() noexcept {
  if (g_ending.exchange(true)) return;
  ApplicationContext* context = g_context.load();
  if (context == nullptr) {
    g_ending.store(false);
    return;
  }
  // Ended from inside a worker event, on the worker's thread: unloading the
  // worker now would pull its code from under that very thread.
  const bool keepWorkerLoaded = insideWorkerEvent();
  // Each step runs even when an earlier one failed (no memory for the
  // summary, a worker that throws back at us): the worker and the library
  // must be released whatever happens.
  // Outcome events the system log did not take are told before the exit
  // summary, which then lists the warning with the others.
  bool toldLoss = reportLostOutcomeEvents();
  try {
    context->sessionLog_->logExitSummary(context->exitCode());
  } catch (...) {
  }
  context->releaseWorkerQuietly(keepWorkerLoaded);
  // Releasing the worker may end an operation (the worker reports it
  // cancelled) whose event is lost too; and the page of the last completion
  // was written before its own event was sent. So the page is written again
  // with the loss in it.
  toldLoss = reportLostOutcomeEvents() || toldLoss;
  if (toldLoss && summaryWritten()) {
    try {
      std::u16string page;
      const std::string outcome = context->sessionLog_->lastOutcomeSection();
      context->sessionLog_->writeSummaryFile(std::u16string(), context->exitCode(), page, outcome);
    } catch (...) {
    }
  }
  try {
    logContext(30, u"*************************  END Corvane Setup  *************************");
  } catch (...) {
  }
  LogSession::setCurrent(nullptr);
  context->sessionLog_.reset();
  context->releaseWorkerQuietly(keepWorkerLoaded);
  if (!keepWorkerLoaded) context->worker_.unload();
  g_context.store(nullptr);
  delete context;
  g_ending.store(false);
}
