#include "utils/light_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ostrel::LightMutex;

// Threads that take turns with plain (not atomic) state: any overlap of two
// holders shows as a lost increment or as a holder that meets another
// inside. Some turns sleep while holding, so that waiters go to sleep and
// must be woken; a lost wake-up leaves a thread asleep and the test hangs
// until ctest's timeout fails it.
TEST(LightMutexTest, HoldersNeverOverlapAndSleepersAreWoken) {
  struct Case {
    int threads;
    int turns;
    int sleepEvery;  // a holder sleeps on every n-th turn (0: never)
  };
  const Case cases[] = {{2, 20000, 0}, {8, 5000, 0}, {4, 400, 7}, {8, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, sleep every " << c.sleepEvery);
    LightMutex mutex;
    long counter = 0;
    int inside = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        for (int turn = 0; turn < c.turns; ++turn) {
          std::lock_guard<LightMutex> hold(mutex);
          if (++inside != 1) overlaps.fetch_add(1);
          const long seen = counter;
          if (c.sleepEvery != 0 && (turn + t) % c.sleepEvery == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          counter = seen + 1;
          --inside;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, static_cast<long>(c.threads) * c.turns);
    EXPECT_EQ(overlaps.load(), 0);
  }
}

TEST(LightMutexTest, TryLockFailsWhileAnotherThreadHoldsIt) {
  LightMutex mutex;
  mutex.lock();
  bool taken = true;
  std::thread([&] { taken = mutex.try_lock(); }).join();
  EXPECT_FALSE(taken);
  mutex.unlock();
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

// A thread asleep on the mutex is woken by the unlock of a holder that took
// it without waiting, after the sleeper marked it.
TEST(LightMutexTest, ASleeperIsWokenByTheNextUnlock) {
  LightMutex mutex;
  mutex.lock();
  std::atomic<bool> got{false};
  std::thread sleeper([&] {
    std::lock_guard<LightMutex> hold(mutex);
    got = true;
  });
  // Long enough for the sleeper to spin out and sleep on any machine; the
  // test holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  mutex.unlock();
  sleeper.join();
  EXPECT_TRUE(got.load());
}

// A waiter among threads that take the mutex again at once, in a loop, gets
// it within a few turns of theirs: the turns are counted under the mutex,
// so the bound holds however fast or slow the machine. The waiter reads the
// count just before it asks (the unlock before may wake a sleeper, and a
// machine with few processors may run the others for a while before the
// waiter asks again: those turns are not its wait). Each of the four
// holders makes at most a fixed number of turns, so a waiter passed over
// for good still gets the mutex in the end, and the test ends either way.
TEST(LightMutexTest, AWaiterGetsItWithinAFewTurnsOfBusyHolders) {
  constexpr int kHolders = 4;
  constexpr long kTurnsEach = 2000000;
  constexpr int kWaits = 1000;
  // The four holders can each be queued before the waiter once, and one
  // may be inside; the bound leaves room for a mutex that queues less
  // strictly than that.
  constexpr long kMostTurns = 16;
  LightMutex mutex;
  std::atomic<long> turns{0};  // changed under the mutex only
  std::atomic<int> started{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> holders;
  for (int t = 0; t < kHolders; ++t) {
    holders.emplace_back([&] {
      started.fetch_add(1);
      for (long turn = 0; turn < kTurnsEach && !stop.load(std::memory_order_relaxed); ++turn) {
        std::lock_guard<LightMutex> hold(mutex);
        turns.store(turns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      }
    });
  }
  while (started.load() < kHolders) std::this_thread::yield();
  long most = 0;
  int waits = 0;
  for (; waits < kWaits; ++waits) {
    const long before = turns.load(std::memory_order_relaxed);
    std::lock_guard<LightMutex> hold(mutex);
    const long passed = turns.load(std::memory_order_relaxed) - before;
    if (passed > most) most = passed;
  }
  stop = true;
  for (std::thread& holder : holders) holder.join();
  EXPECT_LE(most, kMostTurns) << "turns of the others while the waiter waited, at the worst of " << waits;
}

}  // namespace
