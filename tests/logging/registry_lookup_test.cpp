// The logger keeps the registry's answer for its target name from one call
// to the next. Whatever happens between two calls - targets added and
// removed, the name rewritten in place, the logger pointed at another
// registry, a registry made anew where another one was destroyed - the next
// call must reach exactly the targets registered under the name now, and
// never touch an answer that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "logging/logging_test_support.h"

using logging_tests::RecordingTarget;

namespace {

// Storage that holds one registry after another at the same address.
class RegistrySlot {
 public:
  RegistrySlot() { make(); }
  ~RegistrySlot() { get().~LogTargetRegistry(); }
  LogTargetRegistry& get() { return *std::launder(reinterpret_cast<LogTargetRegistry*>(storage_)); }
  LogTargetRegistry& remake() {
    get().~LogTargetRegistry();
    return make();
  }

 private:
  LogTargetRegistry& make() { return *new (storage_) LogTargetRegistry(); }
  alignas(LogTargetRegistry) unsigned char storage_[sizeof(LogTargetRegistry)];
};

TEST(RegistryLookupTest, EachCallReachesTheTargetsRegisteredNow) {
  RegistrySlot slot;
  LogTargetRegistry other;
  RecordingTarget a(u"Brennet"), b(u"Brennet"), c(u"Brennex"), d(u"Brennet");
  ostrel::Logger logger;
  logger.registry = &slot.get();
  // The name buffer keeps its address: rewritten in place below.
  logger.targetName.reserve(32);
  const char16_t* const nameAddress = logger.targetName.data();

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<RecordingTarget*> reached;
  };
  const std::vector<Step> steps = {
      {"nothing registered", [] {}, {}},
      {"a added", [&] { slot.get().addTarget(&a); }, {&a}},
      {"the same again", [] {}, {&a}},
      {"b added", [&] { slot.get().addTarget(&b); }, {&a, &b}},
      {"a removed", [&] { slot.get().removeTarget(&a); }, {&b}},
      {"a added again", [&] { slot.get().addTarget(&a); }, {&b, &a}},
      {"c added under another name", [&] { slot.get().addTarget(&c); }, {&b, &a}},
      {"the name rewritten in place", [&] { logger.targetName[6] = u'x'; }, {&c}},
      {"and back", [&] { logger.targetName[6] = u't'; }, {&b, &a}},
      {"b and a removed", [&] { slot.get().removeTarget(&b); slot.get().removeTarget(&a); }, {}},
      {"a failing to open", [&] { a.openResult = false; slot.get().addTarget(&a); }, {}},
      {"a opening", [&] { a.openResult = true; slot.get().addTarget(&a); }, {&a}},
      {"another registry", [&] { other.addTarget(&d); logger.registry = &other; }, {&d}},
      {"back to the first", [&] { logger.registry = &slot.get(); }, {&a}},
      {"the first destroyed and made anew at its address",
       [&] {
         slot.get().removeTarget(&a);
         slot.get().removeTarget(&c);
         logger.registry = &slot.remake();
       },
       {}},
      {"d added to the new one", [&] { slot.get().addTarget(&d); }, {&d}},
      {"made anew once more, same targets", [&] { slot.get().removeTarget(&d); slot.remake().addTarget(&d); }, {&d}},
      {"made anew, empty", [&] { slot.get().removeTarget(&d); slot.remake(); }, {}},
  };
  std::vector<RecordingTarget*> all = {&a, &b, &c, &d};
  for (size_t k = 0; k < steps.size(); ++k) {
    const Step& step = steps[k];
    SCOPED_TRACE(step.what);
    std::vector<size_t> before;
    for (RecordingTarget* t : all) before.push_back(t->calls.size());
    step.change();
    ASSERT_EQ(logger.targetName.data(), nameAddress);
    logger.info(u"step %d", static_cast<int>(k));
    for (size_t t = 0; t < all.size(); ++t) {
      const bool reached = std::find(step.reached.begin(), step.reached.end(), all[t]) != step.reached.end();
      EXPECT_EQ(all[t]->calls.size(), before[t] + (reached ? 1 : 0)) << "target " << t;
      if (reached && !all[t]->calls.empty()) {
        EXPECT_EQ(all[t]->calls.back().message.substr(0, 5), u"step ");
      }
    }
  }
  other.removeTarget(&d);
}

}  // namespace
