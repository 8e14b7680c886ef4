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
using testing_support::u8;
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
      // A script that asks for the last 0 records gets none, not the whole log.
      {{u"--tail", u"0"}, {}, {"first", "second", "third", "fourth", "fifth", "Header"}},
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
  ASSERT_TRUE(writeBytes(log, utf16File(record("INFO", "before") + record("INFO", "wanted from the start"))));
  const std::u16string output = path("follow.txt");
  platform::Process follower =
      platform::Process::start(hostProgram(), {u"log", u"--file", log, u"--follow", u"--grep", u"wanted"}, output);
  ASSERT_TRUE(follower.valid());
  // What the log held is printed before the follower follows: from then on
  // all that is appended reaches it through following.
  std::string seen;
  ASSERT_TRUE(testing_support::waitUntil([&] { return contains(seen = readBytes(output), "wanted from the start"); }))
      << seen;
  {
    platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    ASSERT_TRUE(file.valid());
    const std::string one = utf16File(record("INFO", "wanted one")).substr(2);
    const std::string rest = utf16File(record("INFO", "other") + record("WARN", "wanted two")).substr(2);
    // In two pieces, the first ending inside a UTF-16 unit of the second
    // record. Its whole first record shows when the follower has read it.
    const std::string first = one + rest.substr(0, 41);
    ASSERT_TRUE(file.append(first.data(), first.size()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return contains(seen = readBytes(output), "wanted one"); })) << seen;
    ASSERT_TRUE(file.append(rest.data() + 41, rest.size() - 41));
  }
  testing_support::waitUntil([&] { return contains(seen = readBytes(output), "wanted two"); });
  follower.terminate();
  EXPECT_TRUE(contains(seen, "wanted one")) << seen;
  EXPECT_TRUE(contains(seen, "wanted two")) << seen;
  EXPECT_EQ(seen.find("wanted one"), seen.rfind("wanted one")) << seen;
  EXPECT_FALSE(contains(seen, "other")) << seen;
  EXPECT_FALSE(contains(seen, "before")) << seen;  // already there, and filtered out
}

// What is appended while the follower still prints what it read (here the
// many records of a large backup) is printed too: the follower goes on from
// where its first read of Install.log ended, not from wherever the end is
// once it has printed.
TEST_F(LogReader, FollowMissesNothingAppendedWhileItPrints) {
  const std::u16string folder = path("large");
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(folder));
  std::string many;
  for (int i = 0; i < 120000; ++i) many += record("INFO", "backup record " + std::to_string(i));
  ASSERT_TRUE(writeBytes(folder + platform::pathSeparator() + u"Install 2026-12-21 08-00-00.log", utf16File(many)));
  const std::u16string log = folder + platform::pathSeparator() + u"Install.log";
  ASSERT_TRUE(writeBytes(log, utf16File(record("INFO", "before"))));
  // The record must go in while the backup is still being printed. A
  // machine that leaves this process waiting meanwhile may let the follower
  // finish first: such a try proves nothing and is made again.
  std::string seen;
  bool printing = false;
  for (int attempt = 0; attempt < 5 && !printing; ++attempt) {
    const std::u16string output = path("follow-large-" + std::to_string(attempt) + ".txt");
    platform::Process follower =
        platform::Process::start(hostProgram(), {u"log", u"--folder", folder, u"--follow"}, output);
    ASSERT_TRUE(follower.valid());
    // Printing has begun: Install.log has been read, and the last of the
    // backup's records is still to come.
    seen.clear();
    for (int i = 0; i < 60000 && seen.empty(); ++i) {
      testing_support::sleepMilliseconds(1);
      seen = readBytes(output);
    }
    ASSERT_FALSE(seen.empty());
    const std::string marker = "appended while printing " + std::to_string(attempt);
    {
      platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      ASSERT_TRUE(file.valid());
      const std::string more = utf16File(record("INFO", marker)).substr(2);
      ASSERT_TRUE(file.append(more.data(), more.size()));
    }
    printing = !contains(readBytes(output), "backup record 119999");
    testing_support::waitUntil([&] { return contains(seen = readBytes(output), marker); });
    follower.terminate();
    if (printing) {
      EXPECT_TRUE(contains(seen, marker));
      EXPECT_LT(seen.find("backup record 119999"), seen.find(marker));
    }
  }
  ASSERT_TRUE(printing) << "the follower printed everything before the record was appended, five times";
}


std::string line(const char* time, const char* level, const char* module, const char* component, const char* thread,
                 const std::string& message) {
  return std::string(time) + " | [" + level + "] |  | Brennet | " + module + " | " + component + " |  | " + module +
         " | " + thread + " | " + message + "\r\n";
}

// A log as the library writes it: a header block, records of two processes'
// threads, and an exit summary whose block spans several lines.
std::string sampleLog() {
  const std::string rule(78, '*');
  return rule + "\r\nBit: 64\r\n" + rule + "\r\n" +
         line("12/22/26 09:59:59:999", "INFO", "Veskin", "ApplicationContext", "100", "first of 100") +
         line("12/22/26 10:00:00:000", "WARN", "Draxel", "Installer", "200", "Kept a.txt") +
         line("12/22/26 10:00:01:500", "INFO", "Veskin", "ApplicationContext", "200",
              "Exit Code: 0\r\n--- Summary ---\r\n - 0 fatal error(s), 0 error(s), 1 warnings(s) \r\n\r\nWARN: Kept a.txt\r\n---") +
         line("12/23/26 00:00:00:000", "ERROR", "OstrelUtils", "FileUtils", "100", "next day, error 42") +
         line("12/23/26 08:30:00:000", "DEBUG", "Draxel", "Installer", "300", "last one");
}

TEST_F(LogReader, KeepsRecordsWholeAndFiltersThem) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(sampleLog())));
  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      // A match in the summary block shows the record that began it, whole.
      {{u"--grep", u"fatal error(s)"}, {"| Exit Code: 0", "WARN: Kept a.txt\n---\n"}, {"first of 100", "| Kept a.txt", "Bit: 64"}},
      {{u"--tail", u"3"}, {"Exit Code: 0", "--- Summary ---", "next day", "last one"}, {"first of 100", "| Kept a.txt"}},
      {{u"--since", u"2026-12-22 10:00"}, {"| Kept a.txt", "Exit Code", "last one"}, {"first of 100", "Bit: 64"}},
      {{u"--until", u"2026-12-22 10:00:00"}, {"first of 100", "| Kept a.txt"}, {"Exit Code", "next day"}},
      {{u"--since", u"12/22/26 10:00:01", u"--until", u"2026-12-22"}, {"Exit Code"}, {"| Kept a.txt", "next day", "first"}},
      {{u"--until", u"2026-12-22T23:59:59"}, {"first of 100", "Exit Code"}, {"next day", "last one"}},
      {{u"--thread", u"100"}, {"first of 100", "next day"}, {"| Kept a.txt", "last one", "Bit: 64"}},
      {{u"--thread", u"200", u"--thread", u"300"}, {"| Kept a.txt", "Exit Code", "last one"}, {"first of 100", "next day"}},
      {{u"--module", u"draxel"}, {"| Kept a.txt", "last one"}, {"first of 100", "Exit Code", "next day"}},
      {{u"--component", u"FileUtils"}, {"next day"}, {"Kept", "first", "last one"}},
      {{u"--regex", u"error [0-9]+$"}, {"next day, error 42"}, {"Exit Code", "first", "Kept"}},
      {{u"--regex", u"^WARN: Kept"}, {"Exit Code: 0"}, {"first", "next day", "[WARN]"}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--file", log};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.status);
    for (const std::string& part : c.shown) EXPECT_TRUE(contains(run.output, part)) << part;
    for (const std::string& part : c.hidden) EXPECT_FALSE(contains(run.output, part)) << part;
  }
  EXPECT_EQ(64, host({u"log", u"--file", log, u"--regex", u"(unclosed"}).status);
}

TEST_F(LogReader, JsonPrintsOneObjectPerRecordWithItsLocalOffset) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(sampleLog())));
  // --json after "log", or before it as for every other command.
  const std::vector<std::u16string> placements[] = {{u"log", u"--file", log, u"--json", u"--thread", u"200"},
                                                    {u"--json", u"log", u"--file", log, u"--thread", u"200"}};
  for (const std::vector<std::u16string>& args : placements) {
    SCOPED_TRACE(u8(args[0]));
    const HostRun run = host(args);
    ASSERT_EQ(0, run.status) << run.output;
    std::vector<std::string> lines;
    for (size_t start = 0; start < run.output.size();) {
      const size_t end = run.output.find('\n', start);
      lines.push_back(run.output.substr(start, end - start));
      start = end == std::string::npos ? run.output.size() : end + 1;
    }
    ASSERT_EQ(2u, lines.size()) << run.output;
    EXPECT_EQ(0u, lines[0].rfind("{\"time\":\"2026-12-22T10:00:00.000", 0)) << lines[0];
    for (const char* part : {"\"level\":\"WARN\"", "\"module\":\"Draxel\"", "\"component\":\"Installer\"",
                                    "\"thread\":200", "\"message\":\"Kept a.txt\""}) {
      EXPECT_TRUE(contains(lines[0], part)) << part << " in " << lines[0];
    }
    EXPECT_TRUE(contains(lines[1], "\"message\":\"Exit Code: 0\\n--- Summary ---\\n")) << lines[1];
    // The local offset of that time: +HH:MM or -HH:MM.
    const size_t offset = lines[0].find("10:00:00.000") + 12;
    ASSERT_LT(offset + 7, lines[0].size());
    const std::string zone = lines[0].substr(offset, 7);
    EXPECT_TRUE((zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && zone[6] == '"') << zone;
  }
}

TEST_F(LogReader, RefusesAFileThatIsNoInstallLog) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 text", "12/22/26 10:00:00:000 | [INFO] | a | b | c | d | e | f | 1 | utf-8\r\n"},
      {"UTF-16 text without records", utf16File("Dear diary,\r\ntoday nothing.\r\n")},
      {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string file = path("other.log");
    ASSERT_TRUE(writeBytes(file, c.bytes));
    const HostRun run = host({u"log", u"--file", file});
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, "is not an install log")) << run.output;
  }
  // A log that holds its byte-order mark only is empty, not foreign.
  const std::u16string empty = path("Install.log");
  ASSERT_TRUE(writeBytes(empty, "\xFF\xFE"));
  EXPECT_EQ(0, host({u"log", u"--file", empty}).status);
}

// A dated backup that is no install log (the library moves a log of another
// encoding aside under a backup's name) or holds nothing readable costs the
// reader that file only: the other backups and Install.log are printed, the
// file left out is named, and the exit code says that something was.
TEST_F(LogReader, ABackupThatIsNoLogIsLeftOutAndNamed) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 text moved aside", "plain text of another program\n"},
      {"UTF-16 without a byte-order mark", utf16File(record("INFO", "no mark")).substr(2)},
      {"a lone byte", "\xFF"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string folder = path("left-out" + std::to_string(++run));
    ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(folder));
    const auto file = [&](const char* name) { return folder + platform::pathSeparator() + u16(name); };
    ASSERT_TRUE(writeBytes(file("Install 2026-12-21 08-00-00.log"), utf16File(record("INFO", "older backup"))));
    ASSERT_TRUE(writeBytes(file("Install 2026-12-22 08-00-00.log"), c.bytes));
    ASSERT_TRUE(writeBytes(file("Install.log"), utf16File(record("INFO", "current log"))));
    const HostRun all = host({u"log", u"--folder", folder});
    EXPECT_EQ(1, all.status) << all.output;
    EXPECT_TRUE(contains(all.output, "older backup")) << all.output;
    EXPECT_TRUE(contains(all.output, "current log")) << all.output;
    EXPECT_TRUE(contains(all.output, "Install 2026-12-22 08-00-00.log is not an install log")) << all.output;
    // Without the backups nothing is left out.
    const HostRun current = host({u"log", u"--folder", folder, u"--no-backups"});
    EXPECT_EQ(0, current.status) << current.output;
    EXPECT_TRUE(contains(current.output, "current log")) << current.output;
  }
}

// A folder under a backup's name is no backup: the library's clean-up
// neither deletes nor counts one, and the reader passes it over too.
TEST_F(LogReader, AFolderNamedAsABackupIsPassedOver) {
  const std::u16string folder = path("with-folder");
  const auto file = [&](const char* name) { return folder + platform::pathSeparator() + u16(name); };
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(file("Install 2026-12-22 08-00-00.log")));
  ASSERT_TRUE(writeBytes(file("Install 2026-12-21 08-00-00.log"), utf16File(record("INFO", "older backup"))));
  ASSERT_TRUE(writeBytes(file("Install.log"), utf16File(record("INFO", "current log"))));
  const HostRun all = host({u"log", u"--folder", folder});
  EXPECT_EQ(0, all.status) << all.output;
  EXPECT_TRUE(contains(all.output, "older backup")) << all.output;
  EXPECT_TRUE(contains(all.output, "current log")) << all.output;
  EXPECT_FALSE(contains(all.output, "08-00-00.log")) << all.output;
}

}  // namespace
}  // namespace e2etest
