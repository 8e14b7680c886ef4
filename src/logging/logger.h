// logger.h - log levels and the logger front end.
//
// The logger neither formats nor filters: it adds its context texts to each
// call and hands it to every target registered under its target name. Level
// thresholds, formatting and output belong to the targets.
#pragma once

#include <cstdarg>
#include <string>

#include "logging/abstract_logger.h"
#include "logging/log_target_registry.h"

namespace ostrel {

// The name written in records: only the seven named levels have names of
// their own, every other value is "ALL".
const char16_t* levelName(LogLevel level);

class Logger : public AbstractLogger {
 public:
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void trace(const char* format, ...) override;
  void trace(const char16_t* format, ...) override;
  void debug(const char* format, ...) override;
  void debug(const char16_t* format, ...) override;
  void info(const char* format, ...) override;
  void info(const char16_t* format, ...) override;
  void warn(const char* context5, const char* format, ...) override;
  void warn(const char16_t* context5, const char16_t* format, ...) override;
  void error(const char* context5, const char* format, ...) override;
  void error(const char16_t* context5, const char16_t* format, ...) override;
  void fatal(const char* context5, const char* format, ...) override;
  void fatal(const char16_t* context5, const char16_t* format, ...) override;
  void log(LogLevel level, const char* context5, const char* context6, const char* format, ...) override;
  void log(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
           ...) override;
  void logV(LogLevel level, const char* context5, const char* context6, const char* format,
            va_list* args) override;
  void logV(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
            va_list* args) override;
  void traceComponent(const char* component, const char* format, ...) override;
  void traceComponent(const char16_t* component, const char16_t* format, ...) override;
  void debugComponent(const char* component, const char* format, ...) override;
  void debugComponent(const char16_t* component, const char16_t* format, ...) override;
  void infoComponent(const char* component, const char* format, ...) override;
  void infoComponent(const char16_t* component, const char16_t* format, ...) override;
  void warnComponent(const char* component, const char* context5, const char* format, ...) override;
  void warnComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                     ...) override;
  void errorComponent(const char* component, const char* context5, const char* format, ...) override;
  void errorComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                      ...) override;
  void fatalComponent(const char* component, const char* context5, const char* format, ...) override;
  void fatalComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                      ...) override;

  // Plain values that the owner assigns directly; the session log rewrites
  // context3 and context4 before each forwarded call, under its own lock.
  LogTargetRegistry* registry;
  std::u16string context1;
  std::u16string context2{u"Brennet"};
  std::u16string context3{u"Brennet"};
  std::u16string context4;
  std::u16string targetName{u"Brennet"};

 private:
  // The registry's answer for targetName, kept between calls.
  LogTargetRegistry::Lookup lookup_;
  void component(LogLevel level, const char* component, const char* context5, const char* format, va_list* args);
  void component(LogLevel level, const char16_t* component, const char16_t* context5, const char16_t* format,
                 va_list* args);
};

}  // namespace ostrel
