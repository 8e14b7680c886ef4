// application_context.h - the one workflow of the process: its session log,
// the bound worker library and session, the host's event callback and the
// exit code.
//
// No lock guards the context: the host does not overlap its calls of the
// exports. Worker events arrive on the worker's threads while a host call
// may be running, so the two fields they share with host calls, the exit
// code and the host callback, are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/outcome_event.h"
#include "bridge/worker_library.h"
#include "veskin/veskin.h"

class LogSession;

// The bridge's version, as the START banner and the outcome events give it.
constexpr const char16_t kBridgeVersion[] = u"4.4.1.298";

// The operation the host began last: the action that began it and the
// product as the request names it (empty when it names none).
struct Operation {
  std::u16string action;
  std::u16string product;
  bool ended = false;  // its completion has come
  std::u16string productVersion;  // as the request names it; empty when it names none
};

class ApplicationContext {
 public:
  // The context, created on first use with its session log (START banner
  // and version line). Throws std::bad_alloc when creation fails; nothing
  // is published then.
  static ApplicationContext& get();
  // The end of the workflow: exit summary, worker released, END banner,
  // session log and context destroyed. Nothing happens without a context.
  static void end() noexcept;

  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  // Binds the worker library, keeps the host callback and opens a session.
  // A start that fails sends its outcome event (action "startWorkflow").
  int32_t start(const VeskinStartRecord* start, int32_t mode);

  // A worker call's result: folded, and stored as the exit code unless 0.
  int32_t workerResult(int32_t result);
  void setExitCode(int32_t code) { exitCode_.store(code); }
  int32_t exitCode() const { return exitCode_.load(); }

  VeskinHostCallback hostCallback() const { return hostCallback_.load(); }
  // The actions and queries call the worker only once a start bound all
  // of its functions.
  bool workerBound() const { return worker_.isBound(); }
  void* session() const { return worker_.session(); }
  const WorkerFunctions& worker() const { return worker_.functions(); }
  LogSession& sessionLog() { return *sessionLog_; }

  // The operation whose completion the worker reports next. Kept under a
  // lock of its own: completions arrive on the worker's threads.
  Operation operation() const;
  // Makes next the current operation and answers the one it replaces.
  Operation replaceOperation(Operation next);
  // The current operation's completion has come.
  void endOperation();

  // The outcome of operation as it stands now, from the session log's
  // counts, the exit code and the process: gathered once, where the
  // operation ends (completion: a completion event ends it). summaryFile is
  // left to the caller, who writes the page.
  Outcome gatherOutcome(const Operation& operation, int32_t result, bool completion) const;
  // The workflow's run id: a random UUID, logged after the START banner.
  const std::u16string& runId() const { return runId_; }
  // After an action whose operation ended before the action returned (an
  // update check answers at once): previous, an operation that it replaced
  // and that has not ended, is current again, for the completion that comes
  // next is that one's.
  void resumeOperation(Operation previous);

 private:
  ApplicationContext() = default;
  int32_t startWorker(const VeskinStartRecord* start, int32_t mode);
  // keepLoaded: the session is terminated but the library stays mapped (the
  // calling thread is the worker's own, inside one of its events, and still
  // has to return through its code); its handle is given up, not released.
  void releaseWorkerQuietly(bool keepLoaded = false) noexcept;

  WorkerLibrary worker_;
  std::atomic<VeskinHostCallback> hostCallback_{nullptr};
  std::unique_ptr<LogSession> sessionLog_;
  std::atomic<int32_t> exitCode_{0};
  mutable std::mutex operationLock_;
  Operation operation_;
  std::u16string runId_;
};

// The bridge's own records: INFO and above with the module tag "Veskin" and
// the component tag "ApplicationContext", through the session log.
void logContext(int32_t level, const char16_t* format, const char16_t* argument = nullptr);
