// light_mutex.h - a fair mutex whose free lock and unlock are one atomic
// step each.
//
// The session log takes a lock around every forwarded record, nearly always
// free: a std::mutex costs a call into the thread library each way, more
// than the rest of the lock's work. LightMutex is a ticket lock: a thread
// that locks draws the next ticket (one atomic add) and holds the mutex
// when the ticket is served; an unlock serves the next ticket (one atomic
// add). Tickets are served in the order they were drawn, so a waiter gets
// the mutex after the threads queued before it and never later: a thread
// that unlocks and locks again at once queues behind every waiter instead
// of taking the mutex ahead of them, as it could with a lock word that
// anyone may grab when free (four threads logging without pause kept one
// thread that ended a workflow waiting for seconds that way).
//
// A waiter spins while the queue moves (platform::lockSpins pauses without
// a ticket served), then sleeps on a condition variable of its ticket's
// slot; an unlock that may have sleepers wakes the slot of the ticket it
// serves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ostrel {

class LightMutex {
 public:
  LightMutex() = default;
  LightMutex(const LightMutex&) = delete;
  LightMutex& operator=(const LightMutex&) = delete;

  void lock() {
    const uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
    if (serving_.load(std::memory_order_acquire) != ticket) lockContended(ticket);
  }
  // Draws a ticket only when it would be served at once.
  bool try_lock() {
    uint32_t free = serving_.load(std::memory_order_acquire);
    return next_.compare_exchange_strong(free, free + 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    // Sequentially consistent, with the sleeper's count and look the same:
    // either this unlock sees the count of a sleeper about to sleep, or
    // that sleeper sees its ticket served (see lockContended).
    serving_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0) wake();
  }

 private:
  // Sleepers wait on the slot of their ticket: the unlock wakes the one
  // whose turn it is, not every sleeper (more than kSlots sleepers share).
  static constexpr uint32_t kSlots = 8;

  void lockContended(uint32_t ticket);
  void wake();

  std::atomic<uint32_t> next_{0};
  std::atomic<uint32_t> serving_{0};
  std::atomic<uint32_t> sleeping_{0};
  std::mutex sleepers_;
  std::condition_variable woken_[kSlots];
};

}  // namespace ostrel
