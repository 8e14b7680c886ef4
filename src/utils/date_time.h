// date_time.h - the injectable clock and the log's date and time pictures.
//
// Everything in Veskin that reads "now" reads it through Clock, so that tests
// can pin the moment and the local time zone: the record time stamps, the
// backup names and the clean-up dates.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

using CivilTime = platform::CivilTime;

class Clock {
 public:
  using NowFn = uint64_t (*)();                          // ms since 1970 UTC
  using LocalFn = bool (*)(int64_t seconds, CivilTime&); // seconds -> local

  static uint64_t nowMillis() { return now_(); }
  static bool toLocal(int64_t seconds, CivilTime& out) { return local_(seconds, out); }
  // The local date and time of this moment, milliseconds included.
  static bool nowLocal(CivilTime& out);

  // Replaces the system clock (nullptr restores it).
  static void set(NowFn now, LocalFn local);

 private:
  static NowFn now_;
  static LocalFn local_;
};

// Gregorian calendar arithmetic, independent of any time zone.
int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(int64_t days, int& year, int& month, int& day);
// The UTC civil time of seconds since 1970 (a "local" time for tests).
bool utcCivilTime(int64_t seconds, CivilTime& out);

// The local date shifted by days, as "yyyy-M-d" (2024-3-7).
bool getDateString(int days, std::u16string& out);
// Today's and yesterday's dates as above, from one reading of the clock (two
// readings may fall on either side of midnight).
bool getTodayAndYesterday(std::u16string& today, std::u16string& yesterday);
// The local date and time as "yyyy-M-d hh-mm-ss", 24-hour (2024-3-7 19-05-09).
bool getDateTimeString(std::u16string& out);
