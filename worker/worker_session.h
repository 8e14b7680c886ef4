// worker_session.h - one session of the worker: the operations that the
// eleven exported functions start, and the one thread that runs them.
//
// Install, update and uninstall run on the session's thread and report
// through the event callback: progress events (type 2) while they work and
// exactly one completion event (16 on success, 8 with the result otherwise).
// A retry repeats the newest failed operation; when the session has never
// been given an event callback (a retry in a session of its own) it runs on
// the caller's thread and answers with the operation's result.
//
// Install, update and uninstall hold the machine-wide install lock while
// they change anything, and first undo (or finish) what an earlier run of
// the same product left when its process was killed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "product.h"
#include "product_store.h"
#include "veskin/worker.h"
#include "worker_log.h"

namespace draxel {

// The event a waiting operation sends once when another installation holds
// the install lock: value 1 the seconds it waits at most, value 2 the
// holder's process id (0 when its note names none). It is none of the
// bridge's types, so a host receives it as VESKIN_EVENT_OTHER.
constexpr int32_t kEventWaiting = 1;

class WorkerSession {
 public:
  WorkerSession(VeskinLogCallback log, int32_t mode);
  ~WorkerSession() = default;
  WorkerSession(const WorkerSession&) = delete;
  WorkerSession& operator=(const WorkerSession&) = delete;

  int32_t install(const std::u16string& request, DraxelEventCallback events);
  int32_t uninstall(const std::u16string& payload, DraxelEventCallback events);
  int32_t control(int32_t code, const std::u16string& text);
  int32_t launch(const std::u16string& payload);
  int32_t checkForUpdate(const std::u16string& payload, DraxelEventCallback events);
  int32_t availableUpdates(const std::u16string& query, void** answer);
  // Cancels what runs and joins the thread; no call of either callback
  // after. Answers true when the session may be deleted now. Called on the
  // session's own thread (from inside one of its events) it cannot wait for
  // itself: it answers false, and that thread deletes the session once the
  // operation has returned (a cancelled one after its undo).
  bool stop();

  const WorkerLog& log() const { return log_; }

 private:
  template <typename Job>
  int32_t runAsync(DraxelEventCallback events, Job job);
  int32_t installNow(const std::u16string& request, DraxelEventCallback events);
  int32_t uninstallNow(const std::u16string& payload, DraxelEventCallback events);
  bool versionNamedIsInstalled(const std::u16string& payload, const Manifest& manifest);
  int32_t copyProduct(const ProductDescription& product, DraxelEventCallback events);
  int32_t removeProduct(const Manifest& manifest, DraxelEventCallback events);
  void logBlocked(const std::u16string& name, const std::vector<std::u16string>& blocked) const;
  // Takes the install lock for the operation; kSuccess, kCancelled or
  // kInstallInProgress (with the holder in errorDocument).
  // Sends the waiting event (kEventWaiting) once when the lock is busy.
  int32_t lockFor(class InstallLock& lock, const std::u16string& name, const char16_t* operation,
                  DraxelEventCallback events, std::u16string& errorDocument);
  // What a killed run of the product left: staged copies removed (or, when
  // its commit had begun, moved into place) and files set aside put back.
  void undoLeftovers(const std::u16string& name);
  // Whether an install of product over the installed version is a
  // downgrade the request does not allow (logged as the refusal); logs an
  // allowed downgrade and a repair of the same version when tell is set.
  bool refusesDowngrade(const ProductDescription& product, const Manifest& installed, bool tell) const;
  // Whether the install folder is one that nobody but the system and this
  // user may change; logs why not.
  bool acceptInstallFolder(const platform::Folder& root, const std::u16string& path, bool shared) const;
  int32_t retry(const std::u16string& text);
  // True, with the reason logged, when the session has no state folder
  // (none could be made, or the one there may be changed by others): every
  // operation then ends with kNoStateFolder.
  bool stateFolderMissing() const;
  bool pause(uint32_t ms) const;  // false when cancelled meanwhile

  // A progress event, unless one went out for the same percent less than
  // 50 ms ago (the first and the one at 100 % always go out).
  void progress(DraxelEventCallback events, double fraction, size_t done, size_t total);
  void sendWaiting(DraxelEventCallback events, uint32_t seconds, uint32_t holder) const;
  // Ends the running operation: the one completion event (none without a
  // callback). Every path of an operation ends here exactly once.
  int32_t complete(DraxelEventCallback events, int32_t result, const std::u16string& errorDocument = u"");
  void sendCompletion(DraxelEventCallback events, int32_t result, float value1,
                      const std::u16string& errorDocument = u"") const;

  WorkerLog log_;
  int32_t mode_;
  ProductStore store_;
  bool storeOpen_ = false;
  std::mutex mutex_;  // guards thread_ against overlapping host calls
  std::thread thread_;
  // The newest progress event sent (the session's thread alone uses them).
  int progressPercent_ = -1;
  std::chrono::steady_clock::time_point progressSent_;
  size_t progressDone_ = 0;
  double progressFraction_ = -1.0;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> silent_{false};  // stopped: no more events
  std::atomic<DraxelEventCallback> events_{nullptr};
  // Set for the running thread when the session was stopped on it.
  std::shared_ptr<std::atomic<bool>> ownsSession_;
};

// The names of blocking that match a running process: equal ignoring ASCII
// case, or equal once the running name's ".exe" is set aside. Each listed
// name at most once, in the listed order.
std::vector<std::u16string> findRunning(const std::vector<std::u16string>& blocking,
                                        const std::vector<std::u16string>& running);

// "<errorData><conflictingProcesses><process>..." with the names escaped.
std::u16string conflictDocument(const std::vector<std::u16string>& names);

}  // namespace draxel
