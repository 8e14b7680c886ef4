// fake_clock.h - pins Clock to a fixed moment, with UTC as the local zone.
#pragma once

#include <cstdint>

#include "utils/date_time.h"

namespace testing_support {

class FakeClock {
 public:
  // The moment as a local (= UTC) calendar time.
  FakeClock(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    set(year, month, day, hour, minute, second, ms);
  }
  ~FakeClock() { Clock::set(nullptr, nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void set(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    setMillis(static_cast<uint64_t>((daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) *
                                        1000 +
                                    ms));
  }
  void setMillis(uint64_t ms) {
    now_ = ms;
    Clock::set(&now, &utcCivilTime);
  }
  void advanceSeconds(int64_t seconds) { now_ += static_cast<uint64_t>(seconds * 1000); }
  static uint64_t millis() { return now_; }

 private:
  static uint64_t now() { return now_; }
  static inline uint64_t now_ = 0;
};

}  // namespace testing_support
