// bench_worker.cpp - a worker library for the memory benchmark: its install
// sends as many log records through the callback it was handed as
// $VESKIN_BENCH_RECORDS says, the same records as the log benchmarks, and
// succeeds; its update check completes at once, on the caller's thread (as
// the host's check-update waits for). Everything else succeeds doing nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "veskin/worker.h"

namespace {
// Set by draxelCreateSession and cleared by draxelTerminateSession. The install loop tests it
// before each record, so an install outside a session sends nothing and still answers 0.
VeskinLogCallback g_log = nullptr;
int g_session = 0;

// The paths are formatted on the first call only; later calls just pick one, which keeps that
// formatting out of the cost of each record. The table is static, so the pointers stay valid. n
// must not be negative.
const char16_t* path(int n) {
  static char16_t paths[16][96];
  static bool made = false;
  if (!made) {
    for (int k = 0; k < 16; ++k) {
      // For k = 2 the name ends in pack_02\asset_0085.dat, since 2 * 37 + 11 = 85.
      char text[96];
      std::snprintf(text, sizeof text, "C:\\Program Files\\Corvane\\Quen\\resources\\pack_%02d\\asset_%04d.dat", k,
                    k * 37 + 11);
      for (int i = 0; i < 96; ++i) paths[k][i] = static_cast<unsigned char>(text[i]);
    }
    made = true;
  }
  return paths[n % 16];
}
}  // namespace

extern "C" {

VESKIN_EXPORT int32_t draxelCreateSession(void** session, VeskinLogCallback log, int32_t) {
  g_log = log;
  *session = &g_session;
  return 0;
}

VESKIN_EXPORT int32_t draxelInstallProduct(void*, const VeskinChar*, DraxelEventCallback) {
  const char* setting = std::getenv("VESKIN_BENCH_RECORDS");
  // An unset variable, or text that does not start with a number, gives no records.
  const int records = setting != nullptr ? std::atoi(setting) : 0;
  for (int n = 0; n < records && g_log != nullptr; ++n) {
    // The size varies from record to record: n = 200 gives 4096 + 1583800 % 1000000 = 587896.
    g_log(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", u"Copying file %d of %d: %s (%d bytes)", n, records,
          path(n), 4096 + (n * 7919) % 1000000);
  }
  return 0;
}

VESKIN_EXPORT int32_t draxelDownloadProduct(void*, const VeskinChar*, DraxelEventCallback) { return 0; }
VESKIN_EXPORT int32_t draxelUnInstallProduct(void*, const VeskinChar*, DraxelEventCallback) { return 0; }
VESKIN_EXPORT int32_t draxelRepairProduct(void*, const VeskinChar*, DraxelEventCallback) { return 0; }
VESKIN_EXPORT int32_t draxelControlProgress(void*, int32_t, const VeskinChar*) { return 0; }
VESKIN_EXPORT int32_t draxelLaunchProduct(void*, const VeskinChar*, void*) { return 0; }
VESKIN_EXPORT int32_t draxelCheckForUpdate(void*, const VeskinChar*, DraxelEventCallback events) {
  DraxelWorkerEvent done{};
  done.type = DRAXEL_EVENT_SUCCEEDED;
  done.value1 = 1.0f;
  if (events != nullptr) events(&done);
  return 0;
}
VESKIN_EXPORT int32_t draxelGetAvailableUpdateInfo(void*, const VeskinChar*, void** answer) {
  if (answer != nullptr) *answer = nullptr;
  return 0;
}
VESKIN_EXPORT int32_t draxelAreUpdatesEnabled(uint8_t* enabled) {
  if (enabled != nullptr) *enabled = 0;
  return 0;
}
VESKIN_EXPORT int32_t draxelTerminateSession(void*) {
  g_log = nullptr;
  return 0;
}
}
