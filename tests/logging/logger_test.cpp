/*
 * Follows a log call from the logger through a registry to a target that records what it receives.
 * The fixture gives the logger a private registry holding one recording target, and the tests
 * compare the level, the six columns and the message that arrive there. Level operations pass
 * through the virtual logV(), component operations go straight to the registry, and the last test
 * tells the two routes apart by counting. Calls lacking a required text, or naming a target that
 * is not registered, must leave the recorder empty.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include "logging/log_target_registry.h"
#include "logging/logging_test_support.h"

using logging_tests::RecordingTarget;

namespace {

// A level between two known ones is not rounded: 35 gives ALL, neither INFO nor WARN, and so do 0,
// 80 and negative values.
TEST(LogLevelName, OnlyTheSevenLevelsHaveNames) {
  const struct {
    ostrel::LogLevel level;
    const char16_t* name;
  } cases[] = {{10, u"TRACE"}, {20, u"DEBUG"}, {30, u"INFO"}, {40, u"WARN"}, {50, u"ERROR"}, {60, u"FATAL"},
               {70, u"NONE"},  {0, u"ALL"},    {35, u"ALL"},  {80, u"ALL"},  {-10, u"ALL"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(std::u16string(ostrel::levelName(c.level)), c.name);
  }
}

// A logger writing to its own registry, with one recording target.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger.registry = &registry;
    ASSERT_TRUE(registry.addTarget(&target));
  }
  // The target is declared after the registry and so is destroyed before it; removing it here
  // keeps the registry from holding a pointer to a dead object.
  void TearDown() override { registry.removeTarget(&target); }

  // The reference points into target.calls, so it is good until the next call is recorded.
  const RecordingTarget::Call& only() {
    EXPECT_EQ(target.calls.size(), 1u);
    return target.calls.back();
  }

  LogTargetRegistry registry;
  // The name has to equal the initial targetName of a logger, otherwise the calls of these tests
  // would be dropped.
  RecordingTarget target{u"Brennet"};
  ostrel::Logger logger;
};

TEST_F(LoggerTest, FreshLoggerUsesTheProcessRegistryAndItsInitialTexts) {
  ostrel::Logger fresh;
  EXPECT_EQ(fresh.registry, &LogTargetRegistry::instance());
  // Swapped after the check above, so the record lands in the fixture's target and not in the
  // process registry.
  fresh.registry = &registry;
  fresh.trace(u"x");
  const auto& call = only();
  EXPECT_EQ(call.level, 10);
  const std::u16string expected[6] = {u"", u"Brennet", u"Brennet", u"", u"", u""};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(call.columns[i], expected[i]) << "column " << i + 1;
  EXPECT_EQ(call.message, u"x");
  // The recorder starts with time 1 and lock false, so 0 and true here prove that the logger
  // passed these values itself.
  EXPECT_EQ(target.lastRecordTime, 0u);
  EXPECT_TRUE(target.lastLockRequested);
}

TEST_F(LoggerTest, ArgumentsReachTheTargetsAsOneList) {
  logger.error(u"ctx", u"%s=%d", u"code", 42);
  EXPECT_EQ(only().message, u"code=42");
  EXPECT_EQ(only().level, 50);
  EXPECT_EQ(only().columns[4], u"ctx");
}

TEST_F(LoggerTest, NullOptionalTextsBecomeEmpty) {
  // The cast picks the wide overload; a bare nullptr would fit the narrow one equally well.
  logger.warn(static_cast<const char16_t*>(nullptr), u"w");
  logger.log(35, static_cast<const char16_t*>(nullptr), nullptr, u"l");
  ASSERT_EQ(target.calls.size(), 2u);
  EXPECT_EQ(target.calls[0].columns[4], u"");
  EXPECT_EQ(target.calls[1].level, 35);
  EXPECT_EQ(target.calls[1].columns[5], u"");
}

TEST_F(LoggerTest, ComponentOperationsCheckTheirRequiredTexts) {
  // A null fifth column drops a component call, whereas the plain level operations turn it into an
  // empty text.
  logger.warnComponent(u"Net", nullptr, u"dropped");
  logger.infoComponent(static_cast<const char16_t*>(nullptr), u"dropped");
  logger.errorComponent("Net", nullptr, "dropped");
  EXPECT_TRUE(target.calls.empty());
}

TEST_F(LoggerTest, ComponentReplacesColumnFourForOneCallOnly) {
  logger.context4 = u"Own";
  logger.infoComponent(u"Net", u"a");
  // Logged between two component calls to show that the component did not stick in context4.
  logger.info(u"b");
  logger.fatalComponent("Disk", "c5", "c");
  ASSERT_EQ(target.calls.size(), 3u);
  EXPECT_EQ(target.calls[0].columns[3], u"Net");
  EXPECT_EQ(target.calls[1].columns[3], u"Own");
  EXPECT_EQ(target.calls[2].columns[3], u"Disk");
  EXPECT_EQ(target.calls[2].columns[4], u"c5");
  EXPECT_EQ(target.calls[2].level, 60);
  EXPECT_TRUE(target.calls[2].narrow);
}

TEST_F(LoggerTest, NullFormatWritesNothing) {
  logger.trace(static_cast<const char16_t*>(nullptr));
  logger.info(static_cast<const char*>(nullptr));
  logger.fatal(u"c", nullptr);
  logger.log(30, "a", "b", nullptr);
  logger.debugComponent(u"Net", nullptr);
  EXPECT_TRUE(target.calls.empty());
}

TEST_F(LoggerTest, NarrowFormsPassUtf8) {
  // The two bytes C3 A9 are one character in UTF-8 and must arrive as the single unit U+00E9.
  logger.info("caf\xC3\xA9 %d", 7);
  EXPECT_TRUE(only().narrow);
  EXPECT_EQ(only().message, u"caf\u00e9 7");
}

TEST_F(LoggerTest, UnregisteredTargetNameDropsEverything) {
  logger.targetName = u"Other";
  logger.info(u"x");
  logger.errorComponent(u"Net", u"c", u"x");
  EXPECT_TRUE(target.calls.empty());
}

// The level operations go through logV, so a derived logger that replaces
// it sees them; the component operations go to the registry directly.
class CountingLogger : public ostrel::Logger {
 public:
  // Counts, then forwards to the base; without the forwarding the record would not reach the
  // registry.
  void logV(ostrel::LogLevel level, const char16_t* c5, const char16_t* c6, const char16_t* format,
            va_list* args) override {
    ++seen;
    Logger::logV(level, c5, c6, format, args);
  }
  using Logger::logV;
  int seen = 0;
};

TEST_F(LoggerTest, LevelOperationsGoThroughLogV) {
  CountingLogger counting;
  counting.registry = &registry;
  counting.info(u"a");
  counting.log(20, u"", u"", u"b");
  counting.infoComponent(u"Net", u"c");
  // info() and log() each raise the count by one, and infoComponent() bypasses it, so two are seen
  // while three arrive.
  EXPECT_EQ(counting.seen, 2);
  EXPECT_EQ(target.calls.size(), 3u);
}

}  // namespace
