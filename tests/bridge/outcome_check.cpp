/*
 * Compares an event's fields with the field table position by position, taking each value's check
 * from the caller's map first and from the field's name otherwise.
 */
#include "outcome_check.h"

#include <regex>

#include <gtest/gtest.h>

#include "bridge/outcome_event.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace bridgetest {

std::string currentUserId() { return testing_support::u8(platform::currentUser().id); }
std::string currentUserName() { return testing_support::u8(platform::currentUser().name); }

void expectOutcomeFields(const FieldValues& got, const std::map<std::string, std::string>& expected) {
  // A fatal failure returns from this function only, before got[i] could run past a shorter list;
  // the calling test goes on.
  ASSERT_EQ(kOutcomeFieldCount, got.size());
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) {
    const std::string name = kOutcomeFields[i].name;
    SCOPED_TRACE(name);
    EXPECT_EQ(name, got[i].first);
    const std::string& value = got[i].second;
    const auto fixed = expected.find(name);
    // A value the case gives wins over the form checks below, so a test can pin even eventUuid or
    // userId.
    if (fixed != expected.end()) {
      EXPECT_EQ(fixed->second, value);
    } else if (name == "eventUuid" || name == "runId") {
      EXPECT_TRUE(std::regex_match(value, uuid)) << value;
    } else if (name == "timeZone") {
      // The sign is required and minutes stop at 59: +01:00 matches, +01:75 does not.
      EXPECT_TRUE(std::regex_match(value, std::regex(R"([+-]\d\d:[0-5]\d)"))) << value;
    } else if (name == "userId") {
      EXPECT_EQ(currentUserId(), value);
    } else if (name == "userName") {
      EXPECT_EQ(currentUserName(), value);
    } else {
      ADD_FAILURE() << "no expectation for the field " << name << " (" << value << ")";
    }
  }
}

}  // namespace bridgetest
