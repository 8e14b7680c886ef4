// worker_log.h - the worker's records, written through the log callback that
// the library handed to the session. Module "Draxel", component "Installer".
#pragma once

#include <atomic>
#include <cstdint>

#include "veskin/common.h"

namespace draxel {

enum Level : int32_t { kDebug = 20, kInfo = 30, kWarn = 40, kError = 50 };

class WorkerLog {
 public:
  void attach(VeskinLogCallback callback) { callback_.store(callback); }
  void detach() { callback_.store(nullptr); }

  // Wide format: "%s" takes a const char16_t*, "%d" an int.
  template <typename... Args>
  void write(int32_t level, const char16_t* format, Args... args) const {
    if (VeskinLogCallback callback = callback_.load()) {
      callback(level, text(u"Draxel"), text(u"Installer"), text(u""), text(u""), text(format), args...);
    }
  }

 private:
  static const VeskinChar* text(const char16_t* t) { return reinterpret_cast<const VeskinChar*>(t); }
  std::atomic<VeskinLogCallback> callback_{nullptr};
};

}  // namespace draxel
