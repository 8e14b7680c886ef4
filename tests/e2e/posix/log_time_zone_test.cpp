// The log reader's JSON times with --utc-offset local carry the offset that
// this machine's time zone had at each record's local time, summer time
// included; without the option they carry none, whatever the zone (POSIX:
// the zone is set for the host program through TZ).
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::writeBytes;

std::string record(const char* time, const char* message) {
  return std::string(time) + " | [INFO] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 7 | " + message + "\r\n";
}

// Changes TZ for this process while the object lives, so that a host started in that time inherits
// it.
class ScopedZone {
 public:
  // The old value is copied before the body changes the variable, since the pointer from getenv
  // may not outlive the change. A missing variable gives a null pointer, from which no string may
  // be built.
  explicit ScopedZone(const char* zone) : old_(std::getenv("TZ") ? std::getenv("TZ") : "") {
    testing_support::setEnvironment("TZ", testing_support::u16(zone));
  }
  ~ScopedZone() { testing_support::setEnvironment("TZ", testing_support::u16(old_)); }

 private:
  std::string old_;
};

TEST_F(EndToEnd, JsonTimesCarryTheOffsetOfTheirLocalTime) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(record("07/01/26 12:00:00:250", "summer") + record("12/22/26 10:00:00:000", "winter"))));
  const struct {
    const char* zone;
    std::string summer, winter;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-07-01T12:00:00.250+02:00", "2026-12-22T10:00:00.000+01:00"},
      {"EST5EDT,M3.2.0,M11.1.0", "2026-07-01T12:00:00.250-04:00", "2026-12-22T10:00:00.000-05:00"},
      {"IST-5:30", "2026-07-01T12:00:00.250+05:30", "2026-12-22T10:00:00.000+05:30"},
      {"UTC0", "2026-07-01T12:00:00.250+00:00", "2026-12-22T10:00:00.000+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ScopedZone zone(c.zone);
    const HostRun run = host({u"log", u"--file", log, u"--json", u"--utc-offset", u"local"});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("{\"time\":\"" + c.summer + "\"")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("{\"time\":\"" + c.winter + "\"")) << run.output;
    const HostRun plain = host({u"log", u"--file", log, u"--json"});
    ASSERT_EQ(0, plain.status) << plain.output;
    EXPECT_NE(std::string::npos, plain.output.find("{\"time\":\"2026-07-01T12:00:00.250\",")) << plain.output;
    EXPECT_NE(std::string::npos, plain.output.find("{\"time\":\"2026-12-22T10:00:00.000\",")) << plain.output;
  }
}

}  // namespace
}  // namespace e2etest
