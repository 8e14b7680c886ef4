/*
 * Turns the current moment into local date and time text, through two replaceable function
 * pointers that supply the milliseconds and the local conversion. Each string function reads the
 * clock once; date shifts go to a day number and back before formatting. The calendar arithmetic
 * uses neither the clock nor a time zone.
 */
#include "utils/date_time.h"

#include <cstdio>

#include "utils/wide_format.h"

Clock::NowFn Clock::now_ = &platform::nowUtcMillis;
Clock::LocalFn Clock::local_ = &platform::toLocalTime;

void Clock::set(NowFn now, LocalFn local) {
  // Each argument falls back on its own, so a test can pin the moment and keep the system's local
  // conversion.
  now_ = now ? now : &platform::nowUtcMillis;
  local_ = local ? local : &platform::toLocalTime;
}

bool Clock::nowLocal(CivilTime& out) {
  const uint64_t ms = nowMillis();
  if (!toLocal(static_cast<int64_t>(ms / 1000), out)) return false;
  out.millisecond = static_cast<int>(ms % 1000);
  return true;
}

// Howard Hinnant's days_from_civil / civil_from_days.
int64_t daysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are moved down first: y = -1 gives era -1
  // and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Years start in March here, which puts the leap day last: April is 1 and has 31 days before it.
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-1-1 has era 4 and doe 135080, so the result is 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // The corrections take out leap days; the era's last day, 146096, still gives year 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

bool utcCivilTime(int64_t seconds, CivilTime& out) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Before 1970 the remainder is negative: -1 becomes day -1, 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  civilFromDays(days, out.year, out.month, out.day);
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  out.millisecond = 0;
  return true;
}

namespace {
// The picture "yyyy-M-d".
bool formatDate(const CivilTime& t, char16_t (&buffer)[256]) {
  return formatWide(buffer, 256, u"%04d-%d-%d", t.year, t.month, t.day) > 0;
}

bool shiftedDateString(const CivilTime& now, int days, std::u16string& out) {
  // The shift works on the calendar date of the local wall clock, as adding
  // whole days of ticks to the local time does.
  CivilTime shifted = now;
  // Day numbers carry across months: 2024-3-1 shifted by -1 is 2024-2-29.
  civilFromDays(daysFromCivil(now.year, now.month, now.day) + days, shifted.year, shifted.month, shifted.day);
  char16_t date[256];
  if (!formatDate(shifted, date)) return false;
  char16_t copy[256];
  formatWide(copy, 256, u"%s", date);
  out = copy;
  return true;
}
}  // namespace

bool getDateString(int days, std::u16string& out) {
  CivilTime now;
  return Clock::nowLocal(now) && shiftedDateString(now, days, out);
}

bool getTodayAndYesterday(std::u16string& today, std::u16string& yesterday) {
  CivilTime now;
  return Clock::nowLocal(now) && shiftedDateString(now, 0, today) && shiftedDateString(now, -1, yesterday);
}

bool getDateTimeString(std::u16string& out) {
  CivilTime now;
  if (!Clock::nowLocal(now)) return false;
  char16_t time[256];
  if (formatWide(time, 256, u"%02d-%02d-%02d", now.hour, now.minute, now.second) == 0) return false;
  char16_t date[256];
  if (!formatDate(now, date)) return false;
  char16_t joined[256];
  formatWide(joined, 256, u"%s %s", date, time);
  // Assigned last, so a failure above leaves out unchanged.
  out = joined;
  return true;
}
