// log_target_registry.h - the process-wide table of log targets by name.
//
// The registry only maps names to targets: it opens a target when it is
// added and closes it when its last registration goes, and never owns or
// deletes one. It takes no lock of its own; it is changed only while nothing
// dispatches (the session log registers before installing its callback).
#pragma once

#include <cstdarg>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logging/abstract_logger.h"

namespace ostrel {
class LogTargetBase;
}

class LogTargetRegistry {
 public:
  // Created empty on the first call, safely when threads race for it.
  static LogTargetRegistry& instance();

  LogTargetRegistry() = default;
  LogTargetRegistry(const LogTargetRegistry&) = delete;
  LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

  bool addTarget(ostrel::LogTargetBase* target);
  bool removeTarget(ostrel::LogTargetBase* target);

  // Hands the call to every target of name, in registration order.
  void dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1, const char16_t* c2,
                const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                const char16_t* format, va_list* args);
  void dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1, const char16_t* c2,
                const char16_t* c3, const char16_t* c4, const char* c5, const char* c6, const char* format,
                va_list* args);

  // The targets of name in registration order (empty when none).
  std::vector<ostrel::LogTargetBase*> targets(std::u16string_view name) const;

 private:
  // Exact, case-sensitive, code-unit order; std::less<> lets a record's name
  // be looked up without building a string.
  std::map<std::u16string, std::vector<ostrel::LogTargetBase*>, std::less<>> targets_;
};
