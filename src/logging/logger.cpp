/*
 * Turns a logging call into one LogCall and hands it to the registry under targetName. The level
 * operations capture their arguments in a va_list and go through logV; the component operations go
 * to component(), which puts a text of the call in column 4 and dispatches itself. The wide logV
 * forms also pass the stamps of the context texts and share lookup_; the narrow and component ways
 * pass neither. ColumnText takes a fresh stamp in set(), so an equal stamp stands for an unchanged
 * text.
 */
#include "logging/logger.h"

#include "logging/log_target_registry.h"
#include "logging/log_call.h"
#include "utils/string_utils.h"
#include "utils/unit_scan.h"

#include <atomic>
#include <cstring>

namespace ostrel {

// Relaxed order is enough: the stamps need to differ, and no other memory is published through
// them. The first one is 1, so the 0 that the converting constructor starts from is not a stamp in
// use.
uint64_t ColumnText::nextStamp() {
  static std::atomic<uint64_t> stamps{0};
  return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

ColumnText& ColumnText::set(std::u16string_view text) {
  // A new stamp first, and no short copy: should the copy fail half way, no
  // target and no take() takes the text for the one it had.
  stamp_ = nextStamp();
  lanes_ = 0;
  text_.assign(text.data(), text.size());
  // The longest text for short_ has 15 units, as the sixteenth place is kept for the terminator.
  // Longer texts leave lanes_ at 0, which sends take() to sameLongText.
  if (text_.size() >= 16) {
    // Room behind the text that take's comparison may read.
    text_.reserve(text_.size() + 8);
  } else {
    // Zeroing the whole block supplies the terminator and wipes a longer predecessor: after 12
    // units, a text of 3 leaves units 3 to 15 zero.
    std::memset(short_, 0, sizeof short_);
    std::memcpy(short_, text_.data(), text_.size() * sizeof(char16_t));
    // Set last, so that take() reads short_ by a mask that fits what was just copied there.
    lanes_ = units::lanesOf(text_.size());
  }
  return *this;
}

bool ColumnText::sameLongText(const char16_t* text) const {
  // set() left room behind the text for the comparison's eight-unit steps.
  const size_t size = text_.size();
  // The capacity is tested first because the comparison may read past the end: 20 units need room
  // for 28. If reserve() failed in set(), this answers false and take() sets the text again.
  return text_.capacity() >= size + 8 && units::sameText(text, text_.data(), size);
}

// The registry is the shared instance and is not owned; the member is public, so the owner may
// point it elsewhere.
Logger::Logger() : registry(&LogTargetRegistry::instance()) {}

// Neither unregisters nor closes targets: whoever registered them does.
Logger::~Logger() = default;

// ---- Level operations: all go through logV, so a derived logV sees them ----

// The variadic forms capture their arguments once and pass them on as one
// list; the targets format them.
#define OSTREL_FORWARD(LEVEL, C5, C6, FORMAT)  \
  do {                                         \
    if ((FORMAT) == nullptr) return;           \
    va_list args;                              \
    va_start(args, FORMAT);                    \
    logV(LEVEL, C5, C6, FORMAT, &args);        \
    va_end(args);                              \
  } while (0)

// The width of the empty literals selects the narrow or the wide logV. A null format returns
// before va_start, so nothing goes out and no va_end is owed.
void Logger::trace(const char* format, ...) { OSTREL_FORWARD(kTrace, "", "", format); }
void Logger::trace(const char16_t* format, ...) { OSTREL_FORWARD(kTrace, u"", u"", format); }
void Logger::debug(const char* format, ...) { OSTREL_FORWARD(kDebug, "", "", format); }
void Logger::debug(const char16_t* format, ...) { OSTREL_FORWARD(kDebug, u"", u"", format); }
void Logger::info(const char* format, ...) { OSTREL_FORWARD(kInfo, "", "", format); }
void Logger::info(const char16_t* format, ...) { OSTREL_FORWARD(kInfo, u"", u"", format); }

// A null context5 becomes an empty column and the record still goes out; a null format alone drops
// it.
void Logger::warn(const char* context5, const char* format, ...) {
  OSTREL_FORWARD(kWarn, context5 ? context5 : "", "", format);
}
void Logger::warn(const char16_t* context5, const char16_t* format, ...) {
  OSTREL_FORWARD(kWarn, context5 ? context5 : u"", u"", format);
}
void Logger::error(const char* context5, const char* format, ...) {
  OSTREL_FORWARD(kError, context5 ? context5 : "", "", format);
}
void Logger::error(const char16_t* context5, const char16_t* format, ...) {
  OSTREL_FORWARD(kError, context5 ? context5 : u"", u"", format);
}
void Logger::fatal(const char* context5, const char* format, ...) {
  OSTREL_FORWARD(kFatal, context5 ? context5 : "", "", format);
}
void Logger::fatal(const char16_t* context5, const char16_t* format, ...) {
  OSTREL_FORWARD(kFatal, context5 ? context5 : u"", u"", format);
}

// The level is passed on as given, with no range check here, and either context may be null.
void Logger::log(LogLevel level, const char* context5, const char* context6, const char* format, ...) {
  OSTREL_FORWARD(level, context5 ? context5 : "", context6 ? context6 : "", format);
}
void Logger::log(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
                 ...) {
  OSTREL_FORWARD(level, context5 ? context5 : u"", context6 ? context6 : u"", format);
}

// Each operation builds its call once and hands it to the registry's one
// way; a narrow call has its columns 5 and 6 widened here, once for every
// target, and its format left to the targets.
void Logger::logV(LogLevel level, const char* context5, const char* context6, const char* format, va_list* args) {
  // A named local, so that the widened columns live until dispatch has returned.
  const NarrowColumns columns(context5, context6);
  registry->dispatch(std::u16string_view(targetName),
                     columns.call(level, context1.c_str(), context2.c_str(), context3.c_str(), context4.c_str(),
                                  format, args));
}

void Logger::logV(LogLevel level, const char16_t* context5, const char16_t* context6, const char16_t* format,
                  va_list* args) {
  // The count 4 goes with the four stamps: columns 5 and 6 arrive as bare pointers, with no stamp
  // to tell whether their text changed.
  const LogCall call =
      wideCall(level,
               {{context1.c_str(), context2.c_str(), context3.c_str(), context4.c_str(), context5, context6},
                {context1.stamp(), context2.stamp(), context3.stamp(), context4.stamp()},
                4},
               format, args);
  registry->dispatch(std::u16string_view(targetName), call, &lookup_);
}

void Logger::logV(LogLevel level, const ColumnText& context5, const ColumnText& context6, const char16_t* format,
                  va_list* args) {
  // Pointers and stamps are read from the same six objects in the same order, which must hold for
  // a stamp to vouch for its column. None of them may be assigned before dispatch returns, since
  // that can move the text the call points to.
  const LogCall call = wideCall(level,
                                {{context1.c_str(), context2.c_str(), context3.c_str(), context4.c_str(),
                                  context5.c_str(), context6.c_str()},
                                 {context1.stamp(), context2.stamp(), context3.stamp(), context4.stamp(),
                                  context5.stamp(), context6.stamp()},
                                 6},
                                format, args);
  registry->dispatch(std::u16string_view(targetName), call, &lookup_);
}

// ---- Component operations: column 4 replaced for one call, registry direct ----

void Logger::component(LogLevel level, const char* component, const char* context5, const char* format,
                       va_list* args) {
  // An unconvertible component leaves column 4 empty; the call still goes out.
  std::u16string column4;
  // Widened apart from context5 because call() takes the first four columns as wide texts.
  utf8ToWide(component, column4);
  const NarrowColumns columns(context5, "");
  registry->dispatch(std::u16string_view(targetName),
                     columns.call(level, context1.c_str(), context2.c_str(), context3.c_str(), column4.c_str(),
                                  format, args));
}

void Logger::component(LogLevel level, const char16_t* component, const char16_t* context5,
                       const char16_t* format, va_list* args) {
  // No stamps, count 0: column 4 holds the component here, so the stamp of context4 would vouch
  // for a text that this record does not carry.
  const RecordColumns columns{
      {context1.c_str(), context2.c_str(), context3.c_str(), component, context5, u""}, {}, 0};
  registry->dispatch(std::u16string_view(targetName), wideCall(level, columns, format, args));
}

// Unlike the level operations, a null context drops the record here, as does a null component or
// format.
#define OSTREL_COMPONENT(LEVEL, COMPONENT, C5, FORMAT)                        \
  do {                                                                         \
    if ((FORMAT) == nullptr || (COMPONENT) == nullptr || (C5) == nullptr) return; \
    va_list args;                                                              \
    va_start(args, FORMAT);                                                    \
    component(LEVEL, COMPONENT, C5, FORMAT, &args);                            \
    va_end(args);                                                              \
  } while (0)

void Logger::traceComponent(const char* c, const char* format, ...) { OSTREL_COMPONENT(kTrace, c, "", format); }
void Logger::traceComponent(const char16_t* c, const char16_t* format, ...) {
  OSTREL_COMPONENT(kTrace, c, u"", format);
}
void Logger::debugComponent(const char* c, const char* format, ...) { OSTREL_COMPONENT(kDebug, c, "", format); }
void Logger::debugComponent(const char16_t* c, const char16_t* format, ...) {
  OSTREL_COMPONENT(kDebug, c, u"", format);
}
void Logger::infoComponent(const char* c, const char* format, ...) { OSTREL_COMPONENT(kInfo, c, "", format); }
void Logger::infoComponent(const char16_t* c, const char16_t* format, ...) {
  OSTREL_COMPONENT(kInfo, c, u"", format);
}
void Logger::warnComponent(const char* c, const char* c5, const char* format, ...) {
  OSTREL_COMPONENT(kWarn, c, c5, format);
}
void Logger::warnComponent(const char16_t* c, const char16_t* c5, const char16_t* format, ...) {
  OSTREL_COMPONENT(kWarn, c, c5, format);
}
// For example, ("db", "7", "x %d", 3) gives context1 to context3, then "db" in column 4, "7" in
// column 5 and an empty column 6, at kError.
void Logger::errorComponent(const char* c, const char* c5, const char* format, ...) {
  OSTREL_COMPONENT(kError, c, c5, format);
}
void Logger::errorComponent(const char16_t* c, const char16_t* c5, const char16_t* format, ...) {
  OSTREL_COMPONENT(kError, c, c5, format);
}
void Logger::fatalComponent(const char* c, const char* c5, const char* format, ...) {
  OSTREL_COMPONENT(kFatal, c, c5, format);
}
void Logger::fatalComponent(const char16_t* c, const char16_t* c5, const char16_t* format, ...) {
  OSTREL_COMPONENT(kFatal, c, c5, format);
}

#undef OSTREL_FORWARD
#undef OSTREL_COMPONENT

}  // namespace ostrel
