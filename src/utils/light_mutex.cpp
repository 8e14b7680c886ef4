#include "utils/light_mutex.h"

#include "platform/platform.h"

namespace ostrel {

void LightMutex::lockContended() {
  // The holder keeps it for one record: a spin often gets it without
  // sleeping, where more than two processors may be used. Ten times the
  // named lock's spin: the session lock is held for the whole record, its
  // layout included, and threads queue on it three or four deep (4 threads
  // in the benchmark: 0.59-0.96 of the raw loop with the named lock's spin,
  // 0.78-0.91 with this one).
  const int spins = platform::lockSpins() * 10;
  for (int spin = 0; spin < spins; ++spin) {
    platform::spinPause();
    if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
  }
  // A sleeper marks the state before it sleeps, under sleepers_, so an
  // unlock between its look and its sleep cannot go unseen: that unlock
  // waits for sleepers_ before it wakes anyone. The mark stays when it
  // wins the lock; at worst one wake too many.
  std::unique_lock<std::mutex> hold(sleepers_);
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) woken_.wait(hold);
}

void LightMutex::wakeOne() {
  std::lock_guard<std::mutex> hold(sleepers_);
  woken_.notify_one();
}

}  // namespace ostrel
