// light_mutex.h - a mutex whose free lock and unlock are one atomic step each.
//
// The session log takes a lock around every forwarded record, nearly always
// free: a std::mutex costs a call into the thread library each way, more
// than the rest of the lock's work. LightMutex keeps its state in one atomic
// word and goes to the thread library only when a thread must sleep: after
// a short spin (platform::lockSpins) it waits on a condition variable, and
// whoever unlocks a mutex that may have sleepers wakes one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ostrel {

class LightMutex {
 public:
  LightMutex() = default;
  LightMutex(const LightMutex&) = delete;
  LightMutex& operator=(const LightMutex&) = delete;

  void lock() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      lockContended();
    }
  }
  bool try_lock() {
    int free = kFree;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) wakeOne();
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  // Held, and a thread may be asleep waiting for it: its unlock wakes one.
  static constexpr int kHeldWithSleepers = 2;

  void lockContended();
  void wakeOne();

  std::atomic<int> state_{kFree};
  std::mutex sleepers_;
  std::condition_variable woken_;
};

}  // namespace ostrel
