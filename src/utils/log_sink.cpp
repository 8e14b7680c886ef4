#include "utils/log_sink.h"

#include <cstdarg>

#include "logging/abstract_logger.h"

namespace logsink {
namespace {
// Written only while no report can run (session start and end); atomics keep
// a late report on a worker thread from reading a torn pair.
std::atomic<VeskinLogCallback> g_callback{nullptr};
std::atomic<ostrel::AbstractLogger*> g_logger{nullptr};
}  // namespace

void set(VeskinLogCallback cb, ostrel::AbstractLogger* target) {
  g_callback.store(cb);
  g_logger.store(target);
}

void clear() { set(nullptr, nullptr); }

VeskinLogCallback callback() { return g_callback.load(std::memory_order_acquire); }

ostrel::AbstractLogger* logger() { return g_logger.load(std::memory_order_acquire); }

void reportToLogger(ostrel::AbstractLogger* target, int32_t level, const char16_t* component,
                    const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target->logV(level, u"", component, format, &args);
  va_end(args);
}

}  // namespace logsink
