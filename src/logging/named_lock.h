// named_lock.h - the cross-process lock around every record of a log file.
//
// Named by the log file's bare name and found beside it (see NamedMutex), so
// every process and every target that writes that file takes turns. A wait
// gives up after 2000 ms; the waits after one that gave up are short until
// the lock is had again, so that a holder that hangs costs each record a
// moment, not two seconds. A holder that died while owning the lock hands it
// on; that counts as ownership, and the new owner is told, so that it can
// end what the dead one left half written.
//
// The generation count goes up whenever a holder renames, replaces or cuts
// the log; a writer that sees it change knows its open file may no longer
// be the live log.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class NamedLock {
 public:
  static constexpr uint32_t kWaitMs = 2000;
  // The wait after one that timed out, until the lock is had again.
  static constexpr uint32_t kRetryWaitMs = 100;

  NamedLock() = default;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Creates the lock of the file name in folder or opens the existing one;
  // nothing when a handle is already held. True when a handle is held
  // afterwards.
  bool createOrOpen(const std::u16string& folder, const std::u16string& name);
  bool hasHandle() const { return mutex_.valid(); }
  // True when ownership was obtained, also after abandonment. Inline: one
  // call per record.
  bool waitFor() {
    abandoned_ = false;
    if (!mutex_.valid()) return false;
    const platform::NamedMutex::Wait result = mutex_.wait(waitMs_);
    if (result != platform::NamedMutex::Wait::Owned) return waitEnded(result);
    waitMs_ = kWaitMs;
    ++depth_;
    return true;
  }
  // waitFor in two steps, for a caller that handles the common answer
  // itself: the wait, whose answer Owned means held (not taken over); any
  // other answer goes to turnEnded, which answers what waitFor would have
  // (a lock without a handle answers Failed, and turnEnded false).
  platform::NamedMutex::Wait waitForTurn() {
    abandoned_ = false;
    const platform::NamedMutex::Wait result = mutex_.wait(waitMs_);
    if (result == platform::NamedMutex::Wait::Owned) {
      waitMs_ = kWaitMs;
      ++depth_;
    }
    return result;
  }
  bool turnEnded(platform::NamedMutex::Wait result) { return waitEnded(result); }
  // Whether the last successful waitFor took the lock over from a holder
  // that died owning it.
  bool tookOverAbandoned() const noexcept { return abandoned_; }
  // Whether this holder owns the lock now.
  bool held() const noexcept { return depth_ > 0; }
  // Inline: one call per record, as waitFor.
  void release() {
    if (depth_ == 0) return;
    --depth_;
    mutex_.release();
  }
  void closeHandle();
  // Whether a handle opened now would be another lock (the folder of the
  // log renamed or replaced): see NamedMutex::stale.
  bool stale() const { return mutex_.stale(); }
  // Lets go of every level this holder has, for a step that must not keep
  // the others waiting; answers how many it had.
  int releaseAll();
  // Takes the lock again levels times (after releaseAll). True when it
  // has them all; abandoned tells whether a holder died meanwhile.
  bool retake(int levels, bool& abandoned);
  // Lets go of this lock and opens the one of the name in folder now, held
  // as many times as this one was. True when it is.
  bool reopen(const std::u16string& folder, const std::u16string& name);

  // The shared count: one acquire load.
  uint32_t generation() const noexcept { return mutex_.generation(); }
  // For whoever renames, replaces or cuts the log while holding the lock.
  void advanceGeneration() noexcept { mutex_.advanceGeneration(); }

 private:
  // The rarer answers of a wait: a takeover, a timeout, a failure.
  bool waitEnded(platform::NamedMutex::Wait result);

  platform::NamedMutex mutex_;
  uint32_t waitMs_ = kWaitMs;
  int depth_ = 0;
  bool abandoned_ = false;
};

// One turn of a named lock that has been taken: released on every way out
// of the step, an exception included. A lock left owned by a process that
// goes on living would shut every other process out of the log for good.
class LockTurn {
 public:
  explicit LockTurn(NamedLock* lock) : lock_(lock) {}
  ~LockTurn() {
    if (lock_ != nullptr) lock_->release();
  }
  LockTurn(const LockTurn&) = delete;
  LockTurn& operator=(const LockTurn&) = delete;
  // The caller keeps the lock for a step of its own.
  void keep() { lock_ = nullptr; }

 private:
  NamedLock* lock_;
};

// A step that must run while its writer holds the named lock says so with
// VESKIN_ASSERT_HELD(lock) (a pointer to the NamedLock). The test builds
// (VESKIN_CHECK_LOCKS) stop the process, naming the step, when it does not;
// the others check nothing.
#if defined(VESKIN_CHECK_LOCKS)
[[noreturn]] void lockPreconditionFailed(const char* lock, const char* file, int line);
#define VESKIN_ASSERT_HELD(lock) \
  ((lock) != nullptr && (lock)->held() ? (void)0 : lockPreconditionFailed(#lock, __FILE__, __LINE__))
#else
#define VESKIN_ASSERT_HELD(lock) ((void)0)
#endif
