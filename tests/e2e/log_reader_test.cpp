// The host's log reader over real UTF-16LE log files: the dated backups in
// date order before Install.log, the level and text filters, the tail, and
// following a log while another process appends to it.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::writeBytes;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string record(const char* level, const std::string& message) {
  return std::string("12/22/26 10:00:00:000 | [") + level + "] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 7 | " +
         message + "\r\n";
}

using LogReader = EndToEnd;

TEST_F(LogReader, ReadsBackupsOldestFirstAndFilters) {
  const std::u16string folder = path("logs");
  platform::createDirectoryTree(folder);
  const auto file = [&](const char* name) { return folder + platform::pathSeparator() + u16(name); };
  // Date order differs from name order ("10" sorts before "9").
  ASSERT_TRUE(writeBytes(file("Install 2026-10-2 08-00-00.log"), utf16File(record("INFO", "third"))));
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 23-59-59.log"), utf16File(record("WARN", "second \xE2\x82\xAC"))));
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01.log"), utf16File(record("ERROR", "first"))));
  // A second backup of the same second comes after the first.
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01_02.log"), utf16File(record("ERROR", "first again"))));
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01_x.log"), utf16File(record("FATAL", "not one either"))));
  ASSERT_TRUE(writeBytes(file("Install notes.log"), utf16File(record("FATAL", "not a backup"))));
  ASSERT_TRUE(writeBytes(file("Install.log"), utf16File("Header line\r\n" + record("DEBUG", "fourth") +
                                                          record("ERROR", "fifth, unfinished"))));

  const HostRun all = host({u"log", u"--folder", folder});
  ASSERT_EQ(0, all.status) << all.output;
  const size_t first = all.output.find("first"), second = all.output.find("second \xE2\x82\xAC"),
               third = all.output.find("third"), fourth = all.output.find("fourth"),
               fifth = all.output.find("fifth, unfinished");
  const size_t again = all.output.find("first again");
  ASSERT_NE(std::string::npos, first) << all.output;
  ASSERT_NE(std::string::npos, again) << all.output;
  EXPECT_LT(first, again);
  EXPECT_LT(again, second);
  EXPECT_LT(second, third);
  EXPECT_LT(third, fourth);
  EXPECT_LT(fourth, fifth);
  EXPECT_TRUE(contains(all.output, "Header line"));
  EXPECT_FALSE(contains(all.output, "not a backup"));
  EXPECT_FALSE(contains(all.output, "not one either"));
  EXPECT_FALSE(contains(all.output, "\r"));

  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {{u"--level", u"error"}, {"first", "fifth"}, {"second", "third", "fourth", "Header"}},
      {{u"--level", u"40"}, {"first", "second", "fifth"}, {"third", "fourth"}},
      {{u"--grep", u"FOURTH"}, {"fourth"}, {"first", "third", "Header"}},
      {{u"--no-backups"}, {"Header", "fourth", "fifth"}, {"first", "second", "third"}},
      {{u"--tail", u"2"}, {"fourth", "fifth"}, {"first", "third"}},
      {{u"--level", u"warn", u"--grep", u"f"}, {"first", "fifth"}, {"second", "fourth"}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--folder", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    EXPECT_EQ(0, run.status) << run.output;
    for (const std::string& part : c.shown) EXPECT_TRUE(contains(run.output, part)) << part << " in\n" << run.output;
    for (const std::string& part : c.hidden) EXPECT_FALSE(contains(run.output, part)) << part << " in\n" << run.output;
  }
  EXPECT_NE(0, host({u"log", u"--folder", folder, u"--level", u"loud"}).status);
  EXPECT_NE(0, host({u"log", u"--folder", path("nowhere")}).status);
}

TEST_F(LogReader, FollowPrintsWhatIsAppended) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(record("INFO", "before"))));
  const std::u16string output = path("follow.txt");
  platform::Process follower =
      platform::Process::start(hostProgram(), {u"log", u"--file", log, u"--follow", u"--grep", u"wanted"}, output);
  ASSERT_TRUE(follower.valid());
  testing_support::sleepMilliseconds(500);
  {
    platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    ASSERT_TRUE(file.valid());
    const std::string more = utf16File(record("INFO", "wanted one") + record("INFO", "other") +
                                       record("WARN", "wanted two"))
                                 .substr(2);
    // In two pieces, the first ending inside a UTF-16 unit.
    ASSERT_TRUE(file.append(more.data(), 41));
    testing_support::sleepMilliseconds(400);
    ASSERT_TRUE(file.append(more.data() + 41, more.size() - 41));
  }
  std::string seen;
  for (int i = 0; i < 300 && !contains(seen, "wanted two"); ++i) {
    testing_support::sleepMilliseconds(100);
    seen = readBytes(output);
  }
  follower.terminate();
  EXPECT_TRUE(contains(seen, "wanted one")) << seen;
  EXPECT_TRUE(contains(seen, "wanted two")) << seen;
  EXPECT_FALSE(contains(seen, "other")) << seen;
  EXPECT_FALSE(contains(seen, "before")) << seen;  // already there, and filtered out
}

}  // namespace
}  // namespace e2etest
