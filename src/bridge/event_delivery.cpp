#include "bridge/event_delivery.h"

#include <atomic>
#include <string>

#include "bridge/log_session.h"
#include "bridge/worker_library.h"
#include "platform/platform.h"

namespace {

std::atomic<int32_t> g_sent{0};
std::atomic<int32_t> g_lost{0};
std::atomic<int32_t> g_told{0};
// The error of the latest loss: the reason a reader can act on now.
std::atomic<uint32_t> g_lastError{0};
std::atomic<bool> g_summaryWritten{false};

std::u16string number(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

}  // namespace

void beginEventDelivery() noexcept {
  g_sent.store(0);
  g_lost.store(0);
  g_told.store(0);
  g_lastError.store(0);
  g_summaryWritten.store(false);
}

void noteOutcomeDelivery(bool taken) noexcept {
  if (!taken) {
    const uint32_t error = platform::lastError();
    // A machine without a system log loses nothing: it collects nothing.
    if (platform::systemLogAbsent(error)) return;
    g_lastError.store(error);
    ++g_lost;
  }
  ++g_sent;
}

void noteSummaryWritten() noexcept { g_summaryWritten.store(true); }

bool summaryWritten() noexcept { return g_summaryWritten.load(); }

bool reportLostOutcomeEvents() noexcept {
  const int32_t lost = g_lost.load();
  const int32_t told = g_told.load();
  if (lost <= told) return false;
  try {
    // Counted from the last record on: a second record (events lost while
    // the end released the worker) names only the events it adds.
    const std::u16string text = number(lost - told) + u" of " + number(g_sent.load()) +
                                u" outcome event(s) of this workflow did not reach the system log: " +
                                platform::systemLogFailureText(g_lastError.load()) +
                                u". Collectors of outcomes do not see them; Install.log has each operation.";
    LogSession::sessionLogCallback(40, toBoundary(u"Veskin"), toBoundary(u"ApplicationContext"), toBoundary(u""),
                                   toBoundary(u""), toBoundary(u"%s"), toBoundary(text.c_str()));
    g_told.store(lost);
    return true;
  } catch (...) {
    return false;
  }
}
