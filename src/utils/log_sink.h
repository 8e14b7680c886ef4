// log_sink.h - the process-wide pair through which the utilities report.
//
// A report goes to the callback when one is set, as (level, "OstrelUtils",
// component, "", "", format, arguments...); otherwise, when a logger is set,
// to its wide log(level, "", component, format, arguments...); otherwise it
// is dropped. The session log installs its callback and clears the logger.
#pragma once

#include <atomic>
#include <cstdint>

#include "veskin/common.h"

namespace ostrel {
class AbstractLogger;
}

namespace logsink {

void set(VeskinLogCallback callback, ostrel::AbstractLogger* logger);
void clear();
VeskinLogCallback callback();
ostrel::AbstractLogger* logger();

// The logger path; defined out of line so that this header needs no logger.
void reportToLogger(ostrel::AbstractLogger* logger, int32_t level, const char16_t* component,
                    const char16_t* format, ...);

inline const VeskinChar* boundary(const char16_t* text) { return reinterpret_cast<const VeskinChar*>(text); }

// Wide format; "%s" takes a const char16_t*. The arguments are passed on
// as they are, so they must be of the types the format names.
template <typename... Args>
void report(int32_t level, const char16_t* component, const char16_t* format, Args... args) {
  if (VeskinLogCallback cb = callback()) {
    cb(level, boundary(u"OstrelUtils"), boundary(component), boundary(u""), boundary(u""), boundary(format),
       args...);
  } else if (ostrel::AbstractLogger* target = logger()) {
    reportToLogger(target, level, component, format, args...);
  }
}

}  // namespace logsink
