// logger.h - log levels and the logger front end.
//
// The logger neither formats nor filters: it adds its context texts to each
// call and hands it to every target registered under its target name. Level
// thresholds, formatting and output belong to the targets.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "logging/abstract_logger.h"
#include "logging/log_target_registry.h"
#include "utils/unit_scan.h"

namespace ostrel {

// A column text of the logger. It is assigned whole and read as it stands,
// never changed in place, so each assignment can take a stamp from one
// count for the whole process: a target that laid records out with a text
// knows it still has that text while the stamp is the same, without
// reading it again.
class ColumnText {
 public:
  ColumnText() : stamp_(nextStamp()) {}
  ColumnText(const char16_t* text) : stamp_(0) { set(text != nullptr ? std::u16string_view(text) : u""); }  // NOLINT: assigned like a string
  ColumnText& operator=(const char16_t* text) { return set(text != nullptr ? std::u16string_view(text) : u""); }
  ColumnText& operator=(const std::u16string& text) { return set(text); }
  ColumnText& operator=(std::u16string_view text) { return set(text); }

  // Sets the text unless it holds that text already: compared first, so a
  // caller that names the same text call after call keeps the stamp. Inline
  // always (GCC calls it otherwise once a caller has three of them): the
  // session log calls it three times a record, and nearly always it only
  // compares. True when the text changed (a new stamp, and perhaps a new
  // place of the text).
  __attribute__((always_inline)) bool take(const char16_t* text) {
    if (text == nullptr) text = u"";
    if (lanes_ != 0 ? units::lanesDiffer(text, short_, lanes_) == 0 : sameLongText(text)) return false;
    set(std::u16string_view(text));
    return true;
  }

  const char16_t* c_str() const noexcept { return text_.c_str(); }
  size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  const std::u16string& str() const noexcept { return text_; }
  operator std::u16string_view() const noexcept { return text_; }      // NOLINT: read like a string
  operator const std::u16string&() const noexcept { return text_; }  // NOLINT: read like a string
  uint64_t stamp() const noexcept { return stamp_; }

 private:
  ColumnText& set(std::u16string_view text);
  bool sameLongText(const char16_t* text) const;
  static uint64_t nextStamp();

  std::u16string text_;
  uint64_t stamp_;
  // A text shorter than sixteen units once more, with its terminator, in a
  // block that take() compares in one or two steps; lanes_ selects its
  // units (units::lanesOf), 0 while the text is longer.
  alignas(16) char16_t short_[16] = {};
  uint32_t lanes_ = units::lanesOf(0);
};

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
  // The same with columns 5 and 6 kept as column texts by the caller (the
  // session log): a target that laid out the last record with the same
  // six stamps reads none of the texts again.
  void logV(LogLevel level, const ColumnText& context5, const ColumnText& context6, const char16_t* format,
            va_list* args);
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
  ColumnText context1;
  ColumnText context2{u"Brennet"};
  ColumnText context3{u"Brennet"};
  ColumnText context4;
  std::u16string targetName{u"Brennet"};

 private:
  // The registry's answer for targetName, kept between calls.
  LogTargetRegistry::Lookup lookup_;
  void component(LogLevel level, const char* component, const char* context5, const char* format, va_list* args);
  void component(LogLevel level, const char16_t* component, const char16_t* context5, const char16_t* format,
                 va_list* args);
};

}  // namespace ostrel
