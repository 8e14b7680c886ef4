/*
 * Checks date text and day arithmetic against fixed moments set through FakeClock, then makes one
 * loose check of the real clock. The fake clock has to be set before the call under test, since
 * the functions take no date of their own.
 */
#include "utils/date_time.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

using testing_support::FakeClock;

namespace {

TEST(DateTime, DateStringShiftsByDays) {
  struct Case {
    int year, month, day, offset;
    const char16_t* expected;
  } cases[] = {
      {2024, 3, 7, 0, u"2024-3-7"},
      {2024, 3, 7, -7, u"2024-2-29"},  // leap year
      {2023, 3, 7, -7, u"2023-2-28"},
      {2025, 1, 1, -1, u"2024-12-31"},
      {2024, 12, 31, 1, u"2025-1-1"},
      {2026, 12, 18, -366, u"2025-12-17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.offset);
    // One second before midnight, so an offset that moved the time by even a little more than
    // whole days would show as a wrong date.
    FakeClock clock(c.year, c.month, c.day, 23, 59, 59);
    std::u16string out;
    ASSERT_TRUE(getDateString(c.offset, out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DateTime, DateTimeStringUsesTwentyFourHours) {
  FakeClock clock(2024, 3, 7, 19, 5, 9, 999);
  std::u16string out;
  ASSERT_TRUE(getDateTimeString(out));
  // Month and day carry no leading zero, while hours, minutes and seconds have two digits.
  EXPECT_EQ(out, u"2024-3-7 19-05-09");
  clock.set(2024, 11, 23, 7, 5, 9);
  ASSERT_TRUE(getDateTimeString(out));
  EXPECT_EQ(out, u"2024-11-23 07-05-09");
}

TEST(DateTime, CivilDayArithmeticRoundTrips) {
  // Covers both sides of day 0, where division of negative numbers could round the wrong way.
  for (int64_t days : {-719468LL, -1LL, 0LL, 1LL, 19794LL, 2932896LL}) {
    int y, m, d;
    civilFromDays(days, y, m, d);
    EXPECT_EQ(daysFromCivil(y, m, d), days);
  }
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  // 2000-01-01 is day 10957; 31 days of January and 29 of February make 11017.
  EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
}

TEST(DateTime, SystemClockGivesThePresent) {
  // The real clock: a moment after this code was written, and local time
  // conversion that accepts it.
  const uint64_t now = Clock::nowMillis();
  EXPECT_GT(now, 1700000000000ULL);
  CivilTime local;
  ASSERT_TRUE(Clock::nowLocal(local));
  EXPECT_GE(local.year, 2023);
  EXPECT_GE(local.month, 1);
  EXPECT_LE(local.month, 12);
}

}  // namespace
