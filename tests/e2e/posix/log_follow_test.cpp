// `veskin-host log --follow` across a rotation. The library rotates by
// renaming Install.log to a dated backup and starting a new Install.log; a
// follower goes on with the new segment rather than watching the backup
// that no one appends to. (On Windows the follower's open, which does not
// share delete access, keeps the log from being renamed at all.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

std::string record(const std::string& message) {
  return "12/22/26 10:00:00:000 | [INFO] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 7 | " + message +
         "\r\n";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using LogFollow = EndToEnd;

TEST_F(LogFollow, GoesOnWithTheLogThatReplacedARotatedOne) {
  const struct {
    const char* what;
    bool throughLink;  // the path given is a symbolic link to the log
  } cases[] = {{"the log itself", false}, {"a link to the log", true}};
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string folder = path("logs" + std::to_string(++run));
    ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(folder));
    const std::u16string log = folder + u"/Install.log";
    ASSERT_TRUE(writeBytes(log, utf16File(record("before"))));
    std::u16string given = log;
    if (c.throughLink) {
      given = folder + u"/link.log";
      ASSERT_EQ(0, ::symlink(u8(log).c_str(), u8(given).c_str()));
    }
    const std::u16string output = folder + u"/follow.txt";
    platform::Process follower = platform::Process::start(hostProgram(), {u"log", u"--file", given, u"--follow"}, output);
    ASSERT_TRUE(follower.valid());
    std::string seen;
    for (int i = 0; i < 100 && !contains(seen, "before"); ++i) {
      testing_support::sleepMilliseconds(100);
      seen = readBytes(output);
    }
    ASSERT_TRUE(contains(seen, "before")) << seen;
    testing_support::sleepMilliseconds(500);  // the follower has opened the log after printing it
    ASSERT_EQ(platform::kErrorSuccess, platform::renameNoReplace(log, folder + u"/Install 2026-12-22 10-00-00.log"));
    // The new segment is longer than the old one: its size alone tells nothing.
    ASSERT_TRUE(writeBytes(log, utf16File(record("first of the new segment, longer than the whole old one") +
                                          record("second of the new segment"))));
    for (int i = 0; i < 100 && !contains(seen, "second of the new segment"); ++i) {
      testing_support::sleepMilliseconds(100);
      seen = readBytes(output);
    }
    // A few polls more: the new segment is printed once, and the old one not again.
    testing_support::sleepMilliseconds(700);
    seen = readBytes(output);
    follower.terminate();
    EXPECT_TRUE(contains(seen, "first of the new segment")) << seen;
    EXPECT_TRUE(contains(seen, "second of the new segment")) << seen;
    EXPECT_EQ(seen.find("before"), seen.rfind("before")) << seen;
    EXPECT_EQ(seen.find("second of the new"), seen.rfind("second of the new")) << seen;
  }
}

}  // namespace
}  // namespace e2etest
