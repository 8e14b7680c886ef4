#include "session_cycle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/log_session.h"

namespace bench {
namespace {
// The boundary's character type: char16_t, or wchar_t on Windows.
const VeskinChar* v(const char16_t* text) { return reinterpret_cast<const VeskinChar*>(text); }
}  // namespace

CycleFigures measureSessionCycles(const std::u16string& folder, int cycles, int flooders) {
  auto session = std::make_unique<LogSession>(folder);
  LogSession::setCurrent(session.get());
  std::atomic<bool> stop{false};
  std::atomic<long> flooded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < flooders; ++t) {
    threads.emplace_back([&, t] {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        LogSession::sessionLogCallback(VESKIN_LOG_INFO, v(u"Draxel"), v(u"FileCopier"), v(u""), v(u""),
                                       v(u"Copying file %d of %d: thread %d"), static_cast<int>(n), 1000000, t);
        ++n;
        if ((n & 63) == 0) flooded.fetch_add(64, std::memory_order_relaxed);
      }
    });
  }
  // The flooders are under way before the first cycle.
  while (flooders > 0 && flooded.load() < 64L * flooders) std::this_thread::yield();
  CycleFigures figures;
  const long floodedBefore = flooded.load();
  double total = 0;
  for (int c = 0; c < cycles; ++c) {
    const auto begin = std::chrono::steady_clock::now();
    session->logExitSummary(0);
    LogSession::setCurrent(nullptr);
    session.reset();
    session = std::make_unique<LogSession>(folder);
    LogSession::setCurrent(session.get());
    LogSession::sessionLogCallback(VESKIN_LOG_INFO, v(u"Veskin"), v(u"ApplicationContext"), v(u""), v(u""),
                                   v(u"************************* START Corvane Setup *************************"));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    total += ms;
    figures.worstMs = std::max(figures.worstMs, ms);
  }
  figures.flooded = flooded.load() - floodedBefore;
  stop = true;
  for (std::thread& thread : threads) thread.join();
  LogSession::setCurrent(nullptr);
  session.reset();
  figures.meanMs = cycles > 0 ? total / cycles : 0;
  return figures;
}

}  // namespace bench
