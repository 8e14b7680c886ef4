#include "utils/light_mutex.h"

#include "platform/platform.h"

namespace ostrel {

void LightMutex::lockContended(uint32_t ticket) {
  // The holder keeps it for one record: spinning while tickets are served
  // gets it without sleeping, where more than two processors may be used.
  // The spin starts again at every ticket served, so a waiter far back in a
  // busy queue does not sleep while the queue moves (each sleep and wake
  // would cost more than the record), and sleeps once the holder keeps it
  // longer (waiting for the log's cross-process lock, say). Ten times the
  // named lock's spin: the session lock is held for the whole record, its
  // layout included.
  const int spins = platform::lockSpins() * 10;
  uint32_t seen = serving_.load(std::memory_order_acquire);
  for (int spin = 0; spin < spins; ++spin) {
    if (seen == ticket) return;
    platform::spinPause();
    const uint32_t now = serving_.load(std::memory_order_acquire);
    if (now != seen) spin = 0;
    seen = now;
  }
  if (seen == ticket) return;
  // Counted before the look, both sequentially consistent, and under
  // sleepers_, which the waking unlock takes: an unlock that serves the
  // ticket after the look finds the count and waits for the sleep before it
  // wakes the slot.
  std::unique_lock<std::mutex> hold(sleepers_);
  sleeping_.fetch_add(1, std::memory_order_seq_cst);
  while (serving_.load(std::memory_order_seq_cst) != ticket) woken_[ticket % kSlots].wait(hold);
  sleeping_.fetch_sub(1, std::memory_order_relaxed);
}

void LightMutex::wake() {
  std::lock_guard<std::mutex> hold(sleepers_);
  // Every sleeper of the slot of the ticket served now (read under
  // sleepers_: a later unlock that serves the next wakes its own slot):
  // one of them has it.
  woken_[serving_.load(std::memory_order_relaxed) % kSlots].notify_all();
}

}  // namespace ostrel
