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
    const auto shows = [&](const std::string& part) {
      return testing_support::waitUntil([&] { return contains(seen = readBytes(output), part); });
    };
    ASSERT_TRUE(shows("before")) << seen;
    // The follower opens the log once it has printed it, and keeps it open.
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return testing_support::processHoldingOpen({follower.id()}, log) == follower.id(); }));
    ASSERT_EQ(platform::kErrorSuccess, platform::renameNoReplace(log, folder + u"/Install 2026-12-22 10-00-00.log"));
    // The new segment is longer than the old one: its size alone tells nothing.
    ASSERT_TRUE(writeBytes(log, utf16File(record("first of the new segment, longer than the whole old one") +
                                          record("second of the new segment"))));
    ASSERT_TRUE(shows("second of the new segment")) << seen;
    // Two reads more, each seen by what it printed: the new segment was
    // printed once, and the old one not again.
    for (const char* more : {"third of the new segment", "fourth of the new segment"}) {
      platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      ASSERT_TRUE(file.valid());
      const std::string bytes = utf16File(record(more)).substr(2);
      ASSERT_TRUE(file.append(bytes.data(), bytes.size()));
      ASSERT_TRUE(shows(more)) << seen;
    }
    follower.terminate();
    EXPECT_TRUE(contains(seen, "first of the new segment")) << seen;
    EXPECT_TRUE(contains(seen, "second of the new segment")) << seen;
    EXPECT_EQ(seen.find("before"), seen.rfind("before")) << seen;
    EXPECT_EQ(seen.find("second of the new"), seen.rfind("second of the new")) << seen;
  }
}

}  // namespace
}  // namespace e2etest
