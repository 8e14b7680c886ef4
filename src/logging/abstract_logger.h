// abstract_logger.h - the logging interface that components hold a pointer to.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace ostrel {

using LogLevel = int32_t;

constexpr LogLevel kTrace = 10;
constexpr LogLevel kDebug = 20;
constexpr LogLevel kInfo = 30;
constexpr LogLevel kWarn = 40;
constexpr LogLevel kError = 50;
constexpr LogLevel kFatal = 60;
constexpr LogLevel kNone = 70;

// The name written in records: only the seven named levels have names of
// their own, every other value is "ALL".
inline const char16_t* levelName(LogLevel level) {
  switch (level) {
    case kTrace: return u"TRACE";
    case kDebug: return u"DEBUG";
    case kInfo: return u"INFO";
    case kWarn: return u"WARN";
    case kError: return u"ERROR";
    case kFatal: return u"FATAL";
    case kNone: return u"NONE";
    default: return u"ALL";
  }
}

// Every operation comes in a narrow (UTF-8) and a wide (UTF-16) form, narrow
// first. In wide formats "%s" takes a wide string. A null captured argument
// list (logV) means the format is the finished message.
//
// There is no virtual destructor on purpose: loggers are owned as concrete
// objects and never deleted through this interface.
class AbstractLogger {
 public:
  virtual void trace(const char* format, ...) = 0;
  virtual void trace(const char16_t* format, ...) = 0;
  virtual void debug(const char* format, ...) = 0;
  virtual void debug(const char16_t* format, ...) = 0;
  virtual void info(const char* format, ...) = 0;
  virtual void info(const char16_t* format, ...) = 0;
  virtual void warn(const char* context5, const char* format, ...) = 0;
  virtual void warn(const char16_t* context5, const char16_t* format, ...) = 0;
  virtual void error(const char* context5, const char* format, ...) = 0;
  virtual void error(const char16_t* context5, const char16_t* format, ...) = 0;
  virtual void fatal(const char* context5, const char* format, ...) = 0;
  virtual void fatal(const char16_t* context5, const char16_t* format, ...) = 0;
  virtual void log(LogLevel level, const char* context5, const char* context6, const char* format, ...) = 0;
  virtual void log(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
                   ...) = 0;
  virtual void logV(LogLevel level, const char* context5, const char* context6, const char* format,
                    va_list* args) = 0;
  virtual void logV(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
                    va_list* args) = 0;
  virtual void traceComponent(const char* component, const char* format, ...) = 0;
  virtual void traceComponent(const char16_t* component, const char16_t* format, ...) = 0;
  virtual void debugComponent(const char* component, const char* format, ...) = 0;
  virtual void debugComponent(const char16_t* component, const char16_t* format, ...) = 0;
  virtual void infoComponent(const char* component, const char* format, ...) = 0;
  virtual void infoComponent(const char16_t* component, const char16_t* format, ...) = 0;
  virtual void warnComponent(const char* component, const char* context5, const char* format, ...) = 0;
  virtual void warnComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                             ...) = 0;
  virtual void errorComponent(const char* component, const char* context5, const char* format, ...) = 0;
  virtual void errorComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                              ...) = 0;
  virtual void fatalComponent(const char* component, const char* context5, const char* format, ...) = 0;
  virtual void fatalComponent(const char16_t* component, const char16_t* context5, const char16_t* format,
                              ...) = 0;

 protected:
  ~AbstractLogger() = default;
};

}  // namespace ostrel
