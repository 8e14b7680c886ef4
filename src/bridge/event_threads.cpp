#include "bridge/event_threads.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace {

// The threads inside a worker event now (a worker has one or two), in
// slots that need no destructor: a worker thread may still be leaving an
// event while the process exits and destroys its static objects.
constexpr size_t kEventSlots = 16;
std::atomic<uint32_t> g_eventThreads[kEventSlots];
// The threads inside that found every slot taken. Any of them may be the
// one that asks, so while there are some, every thread counts as inside:
// keeping the worker loaded a while longer is the safe mistake.
std::atomic<uint32_t> g_unslottedThreads{0};

}  // namespace

InsideWorkerEvent::InsideWorkerEvent() {
  const uint32_t thread = platform::currentThreadId();
  for (std::atomic<uint32_t>& slot : g_eventThreads) {
    uint32_t empty = 0;
    if (slot.compare_exchange_strong(empty, thread)) {
      slot_ = &slot;
      return;
    }
  }
  ++g_unslottedThreads;
}

InsideWorkerEvent::~InsideWorkerEvent() {
  if (slot_ != nullptr) {
    static_cast<std::atomic<uint32_t>*>(slot_)->store(0);
  } else {
    --g_unslottedThreads;
  }
}

bool insideWorkerEvent() {
  const uint32_t self = platform::currentThreadId();
  for (const std::atomic<uint32_t>& slot : g_eventThreads) {
    if (slot.load() == self) return true;
  }
  return g_unslottedThreads.load() != 0;
}
