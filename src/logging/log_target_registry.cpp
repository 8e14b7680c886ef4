#include "logging/log_target_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "logging/log_targets.h"
#include "utils/unit_scan.h"

LogTargetRegistry& LogTargetRegistry::instance() {
  // Function-local static: initialised once, threads that race wait for it.
  // Destroyed at unload with its map, leaving the targets alone.
  static LogTargetRegistry registry;
  return registry;
}

uint64_t LogTargetRegistry::nextVersion() {
  // Drawn from one count for every registry, so that a lookup kept from
  // another registry (one gone, perhaps, at the same address) never matches.
  static std::atomic<uint64_t> versions{1};
  // The first call returns 2 (1 fetched, plus 1), so 0 stays free to mark a Lookup without an
  // answer. Relaxed order is enough, as the numbers need only be distinct.
  return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {
// The count lives in the target, so one held by two registries stays open until both let it go.
void changeCount(ostrel::LogTargetBase* target, int delta) {
  std::lock_guard<std::mutex> guard(target->lock);
  target->registrationCount += delta;
}
}  // namespace

bool LogTargetRegistry::addTarget(ostrel::LogTargetBase* target) {
  if (target == nullptr) return false;
  // Opened on every add, also when already registered: a re-add re-runs the
  // size check.
  if (!target->open()) return false;
  version_ = nextVersion();
  auto found = targets_.find(target->name);
  if (found == targets_.end()) {
    changeCount(target, +1);
    targets_.emplace(target->name, std::vector<ostrel::LogTargetBase*>{target});
    return true;
  }
  std::vector<ostrel::LogTargetBase*>& list = found->second;
  // A target stands at most once under a name, so a re-add does not double its records.
  if (std::find(list.begin(), list.end(), target) == list.end()) {
    changeCount(target, +1);
    list.push_back(target);
  }
  return true;
}

bool LogTargetRegistry::removeTarget(ostrel::LogTargetBase* target) {
  if (target == nullptr) return false;
  auto found = targets_.find(target->name);
  // An unknown name counts as removed, while a known name without this target gives false below.
  if (found == targets_.end()) return true;
  std::vector<ostrel::LogTargetBase*>& list = found->second;
  auto entry = std::find(list.begin(), list.end(), target);
  if (entry == list.end()) return false;
  version_ = nextVersion();
  changeCount(target, -1);
  bool result = true;
  // With two registrations the first removal leaves 1 and the target open; the second reaches 0
  // and closes it. A failed close is reported, but the entry goes all the same.
  if (target->registrationCount == 0) result = target->close();
  list.erase(entry);
  // This frees the vector a Lookup may point at; the version drawn above makes it search again
  // before using that pointer.
  if (list.empty()) targets_.erase(found);
  return result;
}

void LogTargetRegistry::dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1,
                                 const char16_t* c2, const char16_t* c3, const char16_t* c4, const char16_t* c5,
                                 const char16_t* c6, const char16_t* format, va_list* args) {
  if (name == nullptr) return;
  dispatch(std::u16string_view(name), ostrel::wideCall(level, {{c1, c2, c3, c4, c5, c6}, {}, 0}, format, args));
}

void LogTargetRegistry::dispatch(const char16_t* name, ostrel::LogLevel level, const char16_t* c1,
                                 const char16_t* c2, const char16_t* c3, const char16_t* c4, const char* c5,
                                 const char* c6, const char* format, va_list* args) {
  if (name == nullptr) return;
  const ostrel::NarrowColumns columns(c5, c6);
  dispatch(std::u16string_view(name), columns.call(level, c1, c2, c3, c4, format, args));
}

void LogTargetRegistry::dispatch(std::u16string_view name, const ostrel::LogCall& call, Lookup* kept) {
  const std::vector<ostrel::LogTargetBase*>* targets;
  if (kept == nullptr) {
    auto found = targets_.find(name);
    if (found == targets_.end()) return;
    targets = &found->second;
  } else {
    Lookup& lookup = *kept;
    if (lookup.version != version_ || lookup.name.size() != name.size() ||
        !units::sameUnits(lookup.name.data(), name.data(), name.size())) {
      // No answer is kept until name, targets and version agree: the copy
      // of the name may fail, and the old name must not then find the new
      // name's targets.
      lookup.version = 0;
      lookup.name.assign(name.data(), name.size());
      auto found = targets_.find(name);
      lookup.targets = found == targets_.end() ? nullptr : &found->second;
      lookup.version = version_;
    }
    targets = lookup.targets;
    if (targets == nullptr) return;
  }
  dispatchTo(*targets, call);
}

void LogTargetRegistry::resolve(std::u16string_view name, Route& route) const {
  // Not kept until whole: the copy may fail.
  route.version = 0;
  route.only = nullptr;
  route.askEach = false;
  route.live.clear();
  auto found = targets_.find(name);
  if (found != targets_.end()) {
    // Not asked here: an output not yet decided is asked where dispatch by
    // name asks it, just before its call.
    for (ostrel::LogTargetBase* target : found->second) {
      if (!target->silenceDecided()) {
        route.askEach = true;
      } else if (target->silent()) {
        continue;
      }
      route.live.push_back(target);
    }
  }
  if (route.live.size() == 1 && !route.askEach) route.only = route.live.front();
  route.version = version_;
}

void LogTargetRegistry::dispatch(Route& route, const ostrel::LogCall& call) {
  if (route.only != nullptr) {
    route.only->writeCall(call);
    return;
  }
  dispatchEach(route, call);
}

void LogTargetRegistry::dispatchEach(Route& route, const ostrel::LogCall& call) {
  if (!route.askEach) {
    for (ostrel::LogTargetBase* target : route.live) target->writeCall(call);
    return;
  }
  bool decided = true;
  for (ostrel::LogTargetBase* target : route.live) {
    if (!target->silent()) target->writeCall(call);
    decided = decided && target->silenceDecided();
  }
  // Taken again at the next call, without the targets silent for good.
  if (decided) route.version = 0;
}

void LogTargetRegistry::dispatchTo(const std::vector<ostrel::LogTargetBase*>& targets, const ostrel::LogCall& call) {
  // A target whose output takes nothing (the debugger channel off) is
  // passed over with one test.
  for (ostrel::LogTargetBase* target : targets) {
    if (!target->silent()) target->writeCall(call);
  }
}

std::vector<ostrel::LogTargetBase*> LogTargetRegistry::targets(std::u16string_view name) const {
  auto found = targets_.find(name);
  // The caller gets a copy of the list, which later adds and removals do not change.
  return found == targets_.end() ? std::vector<ostrel::LogTargetBase*>() : found->second;
}
