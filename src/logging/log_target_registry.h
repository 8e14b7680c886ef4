// log_target_registry.h - the process-wide table of log targets by name.
//
// The registry only maps names to targets: it opens a target when it is
// added and closes it when its last registration goes, and never owns or
// deletes one. It takes no lock of its own; it is changed only while nothing
// dispatches (the session log registers before installing its callback).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logging/abstract_logger.h"

namespace ostrel {
class LogTargetBase;
struct LogCall;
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

  // Hands the call to every target of name, in registration order. The
  // wide and the narrow form (columns 5 and 6 and the format UTF-8, the
  // columns widened here, once for every target) build the one call and
  // go the one way below.
  void dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1, const char16_t* c2,
                const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                const char16_t* format, va_list* args);
  void dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1, const char16_t* c2,
                const char16_t* c3, const char16_t* c4, const char* c5, const char* c6, const char* format,
                va_list* args);

  // A lookup that its caller keeps from one call to the next (the logger,
  // for its own target name): looked up again only when the registry has
  // changed or the name is another.
  struct Lookup {
    uint64_t version = 0;
    std::u16string name;
    const std::vector<ostrel::LogTargetBase*>* targets = nullptr;
  };
  // The one way of every call: each target of name receives call
  // (LogTargetBase::writeCall). kept: the caller's lookup, or null.
  void dispatch(std::u16string_view name, const ostrel::LogCall& call, Lookup* kept = nullptr);

  // The targets of one name as a caller keeps them (the session log, whose
  // logger's name never changes): good while the registry's version is the
  // one it was taken at, so that a record needs no look at the name. It
  // leaves out the targets whose output takes no lines for good (silent
  // and silenceDecided); a target not yet decided is asked at each call
  // (LogTargetBase::silent), as dispatch by name asks it, and once every
  // target of the route is decided the route is taken again without the
  // silent ones.
  struct Route {
    uint64_t version = 0;
    std::vector<ostrel::LogTargetBase*> live;
    // Some target of live is not decided yet: each is asked at every call.
    bool askEach = false;
    // The one target of live when it has one and need not be asked (the
    // session log's file target, the debugger channel being off): called
    // without the loop.
    ostrel::LogTargetBase* only = nullptr;
  };
  bool holds(const Route& route) const { return route.version == version_; }
  // Takes the route of name now (no targets when none).
  void resolve(std::u16string_view name, Route& route) const;
  // As dispatch, along a route that holds (see holds).
  void dispatch(Route& route, const ostrel::LogCall& call);

  // The targets of name in registration order (empty when none).
  std::vector<ostrel::LogTargetBase*> targets(std::u16string_view name) const;

 private:
  // Names match exactly and case-sensitively. The table needs some strict
  // order, not the alphabet's: by length, then by the bytes, so that the
  // name of every record is looked up with one memcmp per step, and without
  // building a string.
  struct NameOrder {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
      if (a.size() != b.size()) return a.size() < b.size();
      return !a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) < 0;
    }
  };
  static void dispatchTo(const std::vector<ostrel::LogTargetBase*>& targets, const ostrel::LogCall& call);
  // dispatch along a route of several targets, or of one to be asked.
  [[gnu::noinline]] static void dispatchEach(Route& route, const ostrel::LogCall& call);
  std::map<std::u16string, std::vector<ostrel::LogTargetBase*>, NameOrder> targets_;
  // Moves on with every change of targets_, so that no kept lookup
  // outlives the entry it points at.
  uint64_t version_ = nextVersion();
  static uint64_t nextVersion();
};
