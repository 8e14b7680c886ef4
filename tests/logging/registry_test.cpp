/*
 * Checks how a LogTargetRegistry keeps, opens, closes and serves its targets. RecordingTarget
 * objects stand in for real targets: a test adds or removes them under a name, may dispatch a
 * message to that name, and then reads back their counters, their recorded calls or the registry's
 * list for the name. Apart from the check of the shared instance, each test builds a registry of
 * its own, so no registration carries over from one test to the next.
 */
#include "logging/log_target_registry.h"

#include <gtest/gtest.h>

#include "logging/logging_test_support.h"

using logging_tests::RecordingTarget;

namespace {

// The argument list is null, so message must be plain text without conversions.
void dispatchWide(LogTargetRegistry& registry, const char16_t* name, const char16_t* message) {
  registry.dispatch(name, 30, u"", u"", u"", u"", u"", u"", message, nullptr);
}

TEST(LogTargetRegistryTest, InstanceIsOneObject) {
  EXPECT_EQ(&LogTargetRegistry::instance(), &LogTargetRegistry::instance());
}

TEST(LogTargetRegistryTest, AddingTwiceKeepsOneEntryButOpensTwice) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  EXPECT_TRUE(registry.addTarget(&target));
  EXPECT_TRUE(registry.addTarget(&target));
  // The second add opens the target again but makes no second entry, so one dispatch yields one
  // call, not two.
  EXPECT_EQ(target.opens, 2);
  EXPECT_EQ(target.registrationCount, 1);
  dispatchWide(registry, u"Brennet", u"x");
  EXPECT_EQ(target.calls.size(), 1u);
}

TEST(LogTargetRegistryTest, DispatchFollowsRegistrationOrder) {
  LogTargetRegistry registry;
  std::vector<RecordingTarget*> order;
  RecordingTarget second(u"Brennet", &order);
  RecordingTarget first(u"Brennet", &order);
  registry.addTarget(&second);
  registry.addTarget(&first);
  // Narrow literals select the narrow form of dispatch. Both targets share the order vector, which
  // shows who was reached first.
  registry.dispatch(u"Brennet", 30, u"", u"", u"", u"", "", "", "narrow", nullptr);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], &second);
  EXPECT_EQ(order[1], &first);
}

TEST(LogTargetRegistryTest, RemovingTheOnlyTargetClosesItAndForgetsTheName) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  // Makes close() report failure, which removeTarget() passes on as its own result.
  target.closeResult = false;
  registry.addTarget(&target);
  // A failing close is reported; the target is removed all the same.
  EXPECT_FALSE(registry.removeTarget(&target));
  EXPECT_EQ(target.closes, 1);
  EXPECT_EQ(target.registrationCount, 0);
  dispatchWide(registry, u"Brennet", u"x");
  EXPECT_TRUE(target.calls.empty());
  EXPECT_TRUE(registry.targets(u"Brennet").empty());
}

TEST(LogTargetRegistryTest, RemovingOneOfSeveralKeepsTheOthersInOrder) {
  LogTargetRegistry registry;
  RecordingTarget a(u"Brennet"), b(u"Brennet"), c(u"Brennet");
  registry.addTarget(&a);
  registry.addTarget(&b);
  registry.addTarget(&c);
  // Taking out the middle entry shows that the neighbours on both sides keep their order.
  EXPECT_TRUE(registry.removeTarget(&b));
  const auto left = registry.targets(u"Brennet");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], &a);
  EXPECT_EQ(left[1], &c);
}

TEST(LogTargetRegistryTest, RemovalOfUnknownTargets) {
  LogTargetRegistry registry;
  RecordingTarget registered(u"Brennet"), stranger(u"Brennet"), elsewhere(u"Nowhere");
  registry.addTarget(&registered);
  // A stranger under a name that has targets gives false, while a target whose name has no entry
  // gives true and is not closed.
  EXPECT_FALSE(registry.removeTarget(&stranger));
  EXPECT_TRUE(registry.removeTarget(&elsewhere));
  EXPECT_EQ(elsewhere.closes, 0);
  EXPECT_FALSE(registry.removeTarget(nullptr));
  EXPECT_FALSE(registry.addTarget(nullptr));
  EXPECT_EQ(registry.targets(u"Brennet").size(), 1u);
}

TEST(LogTargetRegistryTest, FailedOpenLeavesTheMapUnchanged) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  target.openResult = false;
  EXPECT_FALSE(registry.addTarget(&target));
  EXPECT_EQ(target.registrationCount, 0);
  EXPECT_TRUE(registry.targets(u"Brennet").empty());
}

TEST(LogTargetRegistryTest, NamesAreCaseSensitive) {
  LogTargetRegistry registry;
  RecordingTarget lower(u"brennet"), upper(u"Brennet");
  registry.addTarget(&lower);
  registry.addTarget(&upper);
  dispatchWide(registry, u"Brennet", u"x");
  EXPECT_TRUE(lower.calls.empty());
  EXPECT_EQ(upper.calls.size(), 1u);
  // A null name reaches nobody: the count stays at 1 from the dispatch before.
  dispatchWide(registry, nullptr, u"x");
  EXPECT_EQ(upper.calls.size(), 1u);
}

TEST(LogTargetRegistryTest, ReAddingARemovedTargetOpensItAgain) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  registry.addTarget(&target);
  registry.removeTarget(&target);
  EXPECT_TRUE(registry.addTarget(&target));
  // One open for each add; the count is back at 1 because the removal had taken it to 0.
  EXPECT_EQ(target.opens, 2);
  EXPECT_EQ(target.registrationCount, 1);
}

}  // namespace
