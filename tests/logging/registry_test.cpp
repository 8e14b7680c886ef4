/*
 * Drives a target registry with recording targets and checks who receives a call, in what order
 * and in which form. A call goes in either by name, through dispatch(), or along a Route that
 * resolve() fills and holds() checks for staleness. Apart from the first test, which only compares
 * addresses, the tests build a registry of their own, so no registration carries over from one to
 * another. Two derived targets widen the view: one keeps the raw call it is handed, the other can
 * declare its output off.
 */
#include "logging/log_target_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_call.h"

#include "logging/logging_test_support.h"

using logging_tests::RecordingTarget;

namespace {

// Sends a wide call at level 30 with six empty columns. The message takes the place of the format
// and the argument list is null, so callers pass text without conversions.
void dispatchWide(LogTargetRegistry& registry, const char16_t* name, const char16_t* message) {
  registry.dispatch(name, 30, u"", u"", u"", u"", u"", u"", message, nullptr);
}

TEST(LogTargetRegistryTest, InstanceIsOneObject) {
  EXPECT_EQ(&LogTargetRegistry::instance(), &LogTargetRegistry::instance());
}

// The second add opens the target again, but the count stays at 1 and one dispatch gives one call,
// not two.
TEST(LogTargetRegistryTest, AddingTwiceKeepsOneEntryButOpensTwice) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  EXPECT_TRUE(registry.addTarget(&target));
  EXPECT_TRUE(registry.addTarget(&target));
  EXPECT_EQ(target.opens, 2);
  EXPECT_EQ(target.registrationCount, 1);
  dispatchWide(registry, u"Brennet", u"x");
  EXPECT_EQ(target.calls.size(), 1u);
}

// The names run against the registration order on purpose: "second" is added first and must be
// called first. This call takes the narrow overload, so order is checked there too.
TEST(LogTargetRegistryTest, DispatchFollowsRegistrationOrder) {
  LogTargetRegistry registry;
  std::vector<RecordingTarget*> order;
  RecordingTarget second(u"Brennet", &order);
  RecordingTarget first(u"Brennet", &order);
  registry.addTarget(&second);
  registry.addTarget(&first);
  registry.dispatch(u"Brennet", 30, u"", u"", u"", u"", "", "", "narrow", nullptr);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], &second);
  EXPECT_EQ(order[1], &first);
}

// The false result here comes from closeResult, not from a failed removal: the count drops to 0
// and a later dispatch reaches nothing.
TEST(LogTargetRegistryTest, RemovingTheOnlyTargetClosesItAndForgetsTheName) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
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
  EXPECT_TRUE(registry.removeTarget(&b));
  const auto left = registry.targets(u"Brennet");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], &a);
  EXPECT_EQ(left[1], &c);
}

// The result does not say whether something was removed. A target that is not registered under a
// name that has others gives false, while one whose name has no entry at all gives true, without
// being closed. Null is refused by both add and remove.
TEST(LogTargetRegistryTest, RemovalOfUnknownTargets) {
  LogTargetRegistry registry;
  RecordingTarget registered(u"Brennet"), stranger(u"Brennet"), elsewhere(u"Nowhere");
  registry.addTarget(&registered);
  EXPECT_FALSE(registry.removeTarget(&stranger));
  EXPECT_TRUE(registry.removeTarget(&elsewhere));
  EXPECT_EQ(elsewhere.closes, 0);
  EXPECT_FALSE(registry.removeTarget(nullptr));
  EXPECT_FALSE(registry.addTarget(nullptr));
  EXPECT_EQ(registry.targets(u"Brennet").size(), 1u);
}

// Opening comes before registration counts: when it fails, no empty entry or raised count may stay
// behind.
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
  // A null name is accepted and matches nothing, so the count stays at the 1 from the call before.
  dispatchWide(registry, nullptr, u"x");
  EXPECT_EQ(upper.calls.size(), 1u);
}

TEST(LogTargetRegistryTest, ReAddingARemovedTargetOpensItAgain) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  registry.addTarget(&target);
  registry.removeTarget(&target);
  EXPECT_TRUE(registry.addTarget(&target));
  // opens adds up over the target's life (two adds, two opens), while registrationCount tells the
  // present state and is back at 1.
  EXPECT_EQ(target.opens, 2);
  EXPECT_EQ(target.registrationCount, 1);
}

// A target that takes the one call itself: what each target of a name
// receives of a narrow call.
class CallTarget : public RecordingTarget {
 public:
  using RecordingTarget::RecordingTarget;
  // Copies the texts into strings, since the widened ones do not outlive the call. Indexes 4 and 5
  // are columns 5 and 6, and narrowColumns[0] is the narrow form of column 5. Column 5 has no null
  // check here, so calls to this target must supply it.
  bool writeCall(const ostrel::LogCall& call) override {
    narrow.push_back(call.narrow());
    wide5.push_back(call.columns.texts[4]);
    // Where the widened text was: it lives only for the call.
    wide5At.push_back(static_cast<const void*>(call.columns.texts[4]));
    wide6.push_back(call.columns.texts[5] != nullptr ? call.columns.texts[5] : u"(null)");
    given5.push_back(call.narrowColumns[0] != nullptr ? call.narrowColumns[0] : "(null)");
    format.push_back(call.narrowFormat != nullptr ? call.narrowFormat : "(null)");
    return true;
  }
  // The vectors run in parallel: entry k of each belongs to the k-th call.
  std::vector<bool> narrow;
  std::vector<std::u16string> wide5;
  // Kept for comparing addresses only; the pointers must not be read after the call.
  std::vector<const void*> wide5At;
  std::vector<std::u16string> wide6;
  std::vector<std::string> given5;
  std::vector<std::string> format;
};

TEST(LogTargetRegistryTest, ANarrowCallIsWidenedOnceForEveryTarget) {
  LogTargetRegistry registry;
  CallTarget first(u"Brennet"), second(u"Brennet");
  registry.addTarget(&first);
  registry.addTarget(&second);
  // Columns 5 and 6 widened (malformed bytes as U+FFFD), the format left as
  // it came for the targets to format; the caller's texts still there.
  registry.dispatch(u"Brennet", 30, u"", u"", u"", u"", "caf\xC3\xA9", "bad\xFF", "%d files", nullptr);
  for (CallTarget* target : {&first, &second}) {
    ASSERT_EQ(target->narrow.size(), 1u);
    EXPECT_TRUE(target->narrow[0]);
    EXPECT_EQ(target->wide5[0], u"caf\u00e9");
    EXPECT_EQ(target->wide6[0], u"bad\uFFFD");
    EXPECT_EQ(target->given5[0], "caf\xC3\xA9");
    EXPECT_EQ(target->format[0], "%d files");
  }
  // One conversion for both: the same widened text reaches each.
  EXPECT_EQ(first.wide5At[0], second.wide5At[0]);
}

// A target that implements only the two writes gets the form the call came
// in: narrow columns and format as UTF-8, wide ones wide.
TEST(LogTargetRegistryTest, ATargetOfTheTwoWritesGetsTheFormOfTheCall) {
  LogTargetRegistry registry;
  RecordingTarget target(u"Brennet");
  registry.addTarget(&target);
  registry.dispatch(u"Brennet", 30, u"a", u"b", u"c", u"d", "e\xC3\xA9", "f", "narrow", nullptr);
  registry.dispatch(u"Brennet", 40, u"a", u"b", u"c", u"d", u"e", u"f", u"wide", nullptr);
  ASSERT_EQ(target.calls.size(), 2u);
  EXPECT_TRUE(target.calls[0].narrow);
  EXPECT_EQ(target.calls[0].columns[4], u"e\u00e9");
  EXPECT_EQ(target.calls[0].message, u"narrow");
  EXPECT_FALSE(target.calls[1].narrow);
  EXPECT_EQ(target.calls[1].columns[5], u"f");
  EXPECT_EQ(target.calls[1].message, u"wide");
}

// An output that may be off, as the debugger target's: decided for good at
// the first ask (forGood), or left open and asked again at every call.
class SwitchedTarget : public RecordingTarget {
 public:
  // Zero leaves the output undecided, so the registry has to ask before it delivers.
  SwitchedTarget(bool off, bool forGood) : RecordingTarget(u"Brennet"), off(off), forGood_(forGood) {
    outputState_ = 0;
  }
  bool off;
  int asks = 0;

 protected:
  // The result answers for the present call only. With forGood_ the answer is also fixed in
  // outputState_, -1 for off and 1 for on, and a later change of off goes unnoticed.
  bool askSilent() override {
    ++asks;
    if (forGood_) outputState_ = off ? -1 : 1;
    return off;
  }

 private:
  bool forGood_;
};

// Follows the order a route's user must keep: check it before each dispatch and resolve it again
// when the registry has changed, since a stale route may still lead to removed targets.
void dispatchAlong(LogTargetRegistry& registry, LogTargetRegistry::Route& route, const char16_t* message) {
  if (!registry.holds(route)) registry.resolve(u"Brennet", route);
  registry.dispatch(route, ostrel::wideCall(30, {{u"", u"", u"", u"", u"", u""}, {}, 0}, message, nullptr));
}

// "one" reaches first, "two" reaches first and second, "three" only second, which makes two calls
// each. After the last removal "four" resolves to a route without targets and reaches nobody.
TEST(LogTargetRegistryTest, ARouteFollowsEveryChangeOfTheRegistry) {
  LogTargetRegistry registry;
  RecordingTarget first(u"Brennet"), second(u"Brennet"), other(u"Other");
  registry.addTarget(&first);
  LogTargetRegistry::Route route;
  EXPECT_FALSE(registry.holds(route));
  dispatchAlong(registry, route, u"one");
  EXPECT_TRUE(registry.holds(route));
  registry.addTarget(&second);
  EXPECT_FALSE(registry.holds(route));
  dispatchAlong(registry, route, u"two");
  registry.addTarget(&other);
  registry.removeTarget(&first);
  dispatchAlong(registry, route, u"three");
  ASSERT_EQ(first.calls.size(), 2u);
  ASSERT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(second.calls[0].message, u"two");
  EXPECT_EQ(second.calls[1].message, u"three");
  EXPECT_TRUE(other.calls.empty());
  registry.removeTarget(&second);
  dispatchAlong(registry, route, u"four");
  EXPECT_EQ(second.calls.size(), 2u);
}

TEST(LogTargetRegistryTest, ARouteAsksAnOutputThatMayBeOffAsDispatchByNameDoes) {
  // (off at first, then on) x (decided for good or left open): the calls
  // each gets along a route are those it gets by name.
  struct Case {
    bool forGood;
    size_t calls;  // of the three, the first two while it says off
  };
  // Decided for good, the first ask says off and settles it: 1 ask, 0 calls. Left open, it is
  // asked three times and says off twice, so only "three" arrives: 3 asks, 1 call.
  for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
    for (bool byRoute : {false, true}) {
      LogTargetRegistry registry;
      RecordingTarget plain(u"Brennet");
      SwitchedTarget switched(true, c.forGood);
      registry.addTarget(&plain);
      registry.addTarget(&switched);
      LogTargetRegistry::Route route;
      for (const char16_t* message : {u"one", u"two", u"three"}) {
        // Compared as a string, because == on the bare pointers would compare addresses. The
        // switch goes on before the third message is sent.
        if (std::u16string(message) == u"three") switched.off = false;
        if (byRoute) {
          dispatchAlong(registry, route, message);
        } else {
          dispatchWide(registry, u"Brennet", message);
        }
      }
      SCOPED_TRACE(std::string(c.forGood ? "for good" : "left open") + (byRoute ? ", by route" : ", by name"));
      // The plain target beside it gets all three messages, so a silent neighbour must not hold up
      // the others.
      EXPECT_EQ(plain.calls.size(), 3u);
      EXPECT_EQ(switched.calls.size(), c.calls);
      EXPECT_EQ(switched.asks, c.forGood ? 1 : 3);
    }
  }
}

}  // namespace
