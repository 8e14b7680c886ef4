// The host's log reader over real UTF-16LE log files: the dated backups in
// date order before Install.log, the filters (levels and journalctl's
// priorities, text, regular expressions, times and journalctl's words for
// them, threads), the tail, JSON lines and their times, the usage errors of
// its options, and following a log while another process appends to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "e2e_harness.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/json_check.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

// The search is bytewise and case sensitive, so a part outside ASCII has to be given as its UTF-8
// bytes.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<std::string> outputLines(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return lines;
}

// What a program printed into the file, its lines ending with LF (the
// Windows console runtime writes CR LF).
std::string printed(const std::u16string& file) {
  std::string text = readBytes(file);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

// Waits (with a generous bound) until the file holds part; what it holds then.
std::string waitForText(const std::u16string& file, const std::string& part) {
  std::string seen;
  for (int i = 0; i < 600 && !contains(seen, part); ++i) {
    testing_support::sleepMilliseconds(50);
    seen = printed(file);
  }
  return seen;
}

// A follower that is ended however the test ends.
struct Follower {
  platform::Process process;
  ~Follower() {
    if (process.valid()) process.terminate();
  }
};

// The time is fixed, so when several files are read the order of the output cannot come from the
// records' times. The message comes last and the line ends in CRLF, which the reader must not pass
// on.
std::string record(const char* level, const std::string& message) {
  return std::string("12/22/26 10:00:00:000 | [") + level + "] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 7 | " +
         message + "\r\n";
}

using LogReader = EndToEnd;

// Writes the files out of date order, reads the folder once without filters to check the order,
// then runs the host again on the same folder for each filter.
TEST_F(LogReader, ReadsBackupsOldestFirstAndFilters) {
  const std::u16string folder = path("logs");
  platform::createDirectoryTree(folder);
  const auto file = [&](const char* name) { return folder + platform::pathSeparator() + u16(name); };
  // Date order differs from name order ("10" sorts before "9").
  ASSERT_TRUE(writeBytes(file("Install 2026-10-2 08-00-00.log"), utf16File(record("INFO", "third"))));
  // The three bytes are the UTF-8 form of the euro sign. They go into the file as UTF-16 and must
  // come out of the host as the same UTF-8 bytes.
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 23-59-59.log"), utf16File(record("WARN", "second \xE2\x82\xAC"))));
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01.log"), utf16File(record("ERROR", "first"))));
  // A second backup of the same second comes after the first.
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01_02.log"), utf16File(record("ERROR", "first again"))));
  // The suffix after the seconds is no number here, unlike "_02" above, so the file must not be
  // taken for a backup.
  ASSERT_TRUE(writeBytes(file("Install 2026-9-30 07-05-01_x.log"), utf16File(record("FATAL", "not one either"))));
  ASSERT_TRUE(writeBytes(file("Install notes.log"), utf16File(record("FATAL", "not a backup"))));
  // "Header line" comes before the first record and has no record fields. It is shown in an
  // unfiltered run, but the level and text filters below drop it.
  ASSERT_TRUE(writeBytes(file("Install.log"), utf16File("Header line\r\n" + record("DEBUG", "fourth") +
                                                          record("ERROR", "fifth, unfinished"))));

  const HostRun all = host({u"log", u"--folder", folder});
  ASSERT_EQ(0, all.status) << all.output;
  // "first" is also part of "first again". If the second backup were printed first, both searches
  // would give the same offset and the strict comparison of the two would fail.
  const size_t first = all.output.find("first"), second = all.output.find("second \xE2\x82\xAC"),
               third = all.output.find("third"), fourth = all.output.find("fourth"),
               fifth = all.output.find("fifth, unfinished");
  const size_t again = all.output.find("first again");
  // A failed search gives npos, the largest size_t, so the offsets have to be real before their
  // order means anything.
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
  // The files hold CRLF line ends; none of the carriage returns may reach the output.
  EXPECT_FALSE(contains(all.output, "\r"));

  // Each case adds its arguments to the same base command. "--level 40" lets WARN and ERROR
  // through and stops INFO and DEBUG, and "--grep FOURTH" finds "fourth", so case is ignored. Two
  // filters must both match: with "--level warn --grep f", "second" passes the level but has no f,
  // while "fourth" has an f but is a DEBUG record.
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
  // The checks inside are EXPECTs, so one failing case does not keep the later ones from running.
  for (const Case& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--folder", folder};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    EXPECT_EQ(0, run.status) << run.output;
    for (const std::string& part : c.shown) EXPECT_TRUE(contains(run.output, part)) << part << " in\n" << run.output;
    for (const std::string& part : c.hidden) EXPECT_FALSE(contains(run.output, part)) << part << " in\n" << run.output;
  }
  // An unknown level name and a folder that does not exist must both fail; the test leaves the
  // exact status open.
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
    // A whole record first: the follower prints it once the log ends with
    // its line. Then the rest in two pieces, the first ending inside a
    // UTF-16 unit (whether the follower reads in between is up to it: the
    // reader's fuzz target holds every way of cutting a log into reads
    // against reading it whole).
    ASSERT_TRUE(file.append(one.data(), one.size()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return contains(seen = readBytes(output), "wanted one"); })) << seen;
    ASSERT_TRUE(file.append(rest.data(), 41));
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


// Unlike record() above, this lets the time, level, module, component and thread vary, so that
// each filter has something to tell apart. The module fills two fields, one before the component
// and one before the thread.
std::string line(const char* time, const char* level, const char* module, const char* component, const char* thread,
                 const std::string& message) {
  return std::string(time) + " | [" + level + "] |  | Brennet | " + module + " | " + component + " |  | " + module +
         " | " + thread + " | " + message + "\r\n";
}

// A log as the library writes it: a header block, records of two processes'
// threads, and an exit summary whose block spans several lines.
std::string sampleLog() {
  // The records overlap on purpose. Thread 200 occurs under both Draxel and Veskin, so thread and
  // module filters give different results, and the exit summary repeats "Kept a.txt" from the WARN
  // record. The times cross midnight, so a limit given as a date can be tested against one with a
  // time.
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
      // Optional, repeated and grouped parts, alternatives, classes and a
      // back reference: the text looked for first is only what every
      // match holds.
      {{u"--regex", u"K?ept a\\.txt$"}, {"| Kept a.txt"}, {"first", "next day"}},
      {{u"--regex", u"Kx*ept a"}, {"| Kept a.txt"}, {"first", "next day"}},
      {{u"--regex", u"Kept( a)?\\.t{1}xt"}, {"| Kept a.txt"}, {"first", "next day"}},
      {{u"--regex", u"Ke+pt [abc]\\.(txt|ini)"}, {"| Kept a.txt"}, {"first", "next day"}},
      {{u"--regex", u"nothing like it|^WARN: Kep"}, {"Exit Code: 0"}, {"first", "next day"}},
      {{u"--regex", u"([0-9]) fatal error\\(s\\), \\1 error"}, {"Exit Code: 0"}, {"first", "| Kept a.txt"}},
      {{u"--regex", u"([0-9]) fatal error\\(s\\), \\1 warn"}, {}, {"Exit Code: 0", "first", "| Kept a.txt"}},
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

TEST_F(LogReader, JsonPrintsOneObjectPerRecord) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(sampleLog())));
  // --json after "log", or before it as for every other command.
  const std::vector<std::u16string> placements[] = {{u"log", u"--file", log, u"--json", u"--thread", u"200"},
                                                    {u"--json", u"log", u"--file", log, u"--thread", u"200"}};
  for (const std::vector<std::u16string>& args : placements) {
    SCOPED_TRACE(u8(args[0]));
    const HostRun run = host(args);
    ASSERT_EQ(0, run.status) << run.output;
    const std::vector<std::string> lines = outputLines(run.output);
    ASSERT_EQ(2u, lines.size()) << run.output;
    // The log's own local time: the log does not say in which zone it was
    // written, so no offset is claimed.
    EXPECT_EQ(0u, lines[0].rfind("{\"time\":\"2026-12-22T10:00:00.000\",", 0)) << lines[0];
    for (const char* part : {"\"level\":\"WARN\"", "\"module\":\"Draxel\"", "\"component\":\"Installer\"",
                                    "\"thread\":200", "\"message\":\"Kept a.txt\""}) {
      EXPECT_TRUE(contains(lines[0], part)) << part << " in " << lines[0];
    }
    EXPECT_TRUE(contains(lines[1], "\"message\":\"Exit Code: 0\\n--- Summary ---\\n")) << lines[1];
    for (const std::string& line : lines) EXPECT_TRUE(json_check::isJson(line)) << line;
  }
}

TEST_F(LogReader, RefusesAFileThatIsNoInstallLog) {
  // The first case has the fields of a record but the wrong encoding, the second the right
  // encoding but no records. The binary needs its length of 10 spelled out to keep the trailing
  // zero bytes, and its literal is split because the E of "ELF" would otherwise be read as part of
  // the hex escape.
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
  // These two bytes are the UTF-16 little-endian mark with no text after it.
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

// Every line that --json prints is JSON, whatever the columns of a record
// hold: a thread id written with leading zeros is the number it names, and
// quotes, backslashes, control characters, a byte-order mark inside the
// text and a lone surrogate of the UTF-16 come out escaped or replaced.
TEST_F(LogReader, EveryJsonLineParses) {
  const std::u16string log = path("Install.log");
  const std::string rule(78, '*');
  std::string bytes = utf16File(rule + "\r\nBit: \"64\" \\\r\n" + rule + "\r\n" +
                                line("12/22/26 10:00:00:000", "INFO", "Veskin", "ApplicationContext", "007",
                                     "say \"hi\" \\ back\tslash \x01 \xEF\xBB\xBF \xF0\x9F\x98\x80") +
                                line("12/22/26 10:00:01:000", "INFO", "Veskin", "ApplicationContext", "0", "zero") +
                                line("12/22/26 10:00:02:000", "INFO", "Veskin", "ApplicationContext", "4294967295", "max") +
                                line("12/22/26 10:00:03:000", "WARN", "Veskin", "ApplicationContext", "12", "lone"));
  // A high surrogate with no low one after it, inside the last message.
  bytes.insert(bytes.size() - 4, std::string("\x00\xD8", 2));
  // A thread column past 32 bits is no thread id: that line is no record.
  bytes += utf16File(line("12/22/26 10:00:04:000", "INFO", "Veskin", "ApplicationContext", "4294967296", "too big"))
               .substr(2);
  ASSERT_TRUE(writeBytes(log, bytes));
  const HostRun run = host({u"log", u"--file", log, u"--json"});
  ASSERT_EQ(0, run.status) << run.output;
  const std::vector<std::string> lines = outputLines(run.output);
  ASSERT_EQ(5u, lines.size()) << run.output;
  for (const std::string& line : lines) EXPECT_TRUE(json_check::isJson(line)) << line;
  EXPECT_EQ(0u, lines[0].rfind("{\"text\":\"****", 0)) << lines[0];
  EXPECT_TRUE(contains(lines[1], "\"thread\":7,")) << lines[1];
  EXPECT_TRUE(contains(lines[1], "say \\\"hi\\\" \\\\ back\\tslash \\u0001 \xEF\xBB\xBF \xF0\x9F\x98\x80")) << lines[1];
  EXPECT_TRUE(contains(lines[2], "\"thread\":0,")) << lines[2];
  EXPECT_TRUE(contains(lines[3], "\"thread\":4294967295,")) << lines[3];
  EXPECT_TRUE(contains(lines[4], "\"thread\":12,")) << lines[4];
  EXPECT_TRUE(contains(lines[4], "\"message\":\"lone\xEF\xBF\xBD\\n")) << lines[4];
  EXPECT_TRUE(contains(lines[4], "\\n12/22/26 10:00:04:000 ")) << lines[4];
}

// The log's times are the writer's local time, in a zone the log does not
// name: an offset is printed only when the engineer gives one.
TEST_F(LogReader, JsonTimesCarryTheOffsetGivenAndNoneOtherwise) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(record("INFO", "one"))));
  const struct {
    const char16_t* offset;
    const char* time;
  } cases[] = {
      {nullptr, "\"time\":\"2026-12-22T10:00:00.000\","},
      {u"+01:00", "\"time\":\"2026-12-22T10:00:00.000+01:00\","},
      {u"-05:00", "\"time\":\"2026-12-22T10:00:00.000-05:00\","},
      {u"+0530", "\"time\":\"2026-12-22T10:00:00.000+05:30\","},
      {u"-3", "\"time\":\"2026-12-22T10:00:00.000-03:00\","},
      {u"Z", "\"time\":\"2026-12-22T10:00:00.000+00:00\","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    std::vector<std::u16string> args = {u"log", u"--file", log, u"--json"};
    if (c.offset != nullptr) args.insert(args.end(), {u"--utc-offset", c.offset});
    const HostRun run = host(args);
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.time)) << run.output;
  }
}

std::string logTime(const platform::CivilTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d:%03d", t.month, t.day, t.year % 100, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

// --since and --until as journalctl takes them: today, yesterday and
// tomorrow are the midnight that begins the day; "-1h" and "1 hour ago" a
// time before now; all on the log's clock (here this machine's zone).
TEST_F(LogReader, SinceAndUntilTakeJournalctlWords) {
  const int64_t now = static_cast<int64_t>(platform::nowUtcMillis() / 1000);
  const auto at = [](int64_t seconds) {
    platform::CivilTime t;
    EXPECT_TRUE(platform::toLocalTime(seconds, t));
    return t;
  };
  const auto dayStart = [&](int64_t seconds, int millisecond) {
    platform::CivilTime t = at(seconds);
    t.hour = t.minute = t.second = 0;
    t.millisecond = millisecond;
    return t;
  };
  platform::CivilTime old = at(now - 3 * 86400);
  old.hour = 12, old.minute = old.second = old.millisecond = 0;
  platform::CivilTime yesterdayEnd = dayStart(now - 86400, 999);
  yesterdayEnd.hour = 23, yesterdayEnd.minute = yesterdayEnd.second = 59;
  const platform::CivilTime today = at(now);
  const struct {
    const char* name;
    platform::CivilTime time;
  } records[] = {{"old", old},
                 {"yesterday-start", dayStart(now - 86400, 0)},
                 {"yesterday-end", yesterdayEnd},
                 {"today-start", dayStart(now, 500)},
                 {"two-hours-ago", at(now - 7200)},
                 {"half-an-hour-ago", at(now - 1800)},
                 {"in-two-days", at(now + 2 * 86400)}};
  std::string text;
  for (const auto& r : records) text += line(logTime(r.time).c_str(), "INFO", "Veskin", "ApplicationContext", "7", r.name);
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(text)));
  const auto sameDay = [](const platform::CivilTime& a, const platform::CivilTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  };
  const bool twoHoursToday = sameDay(records[4].time, today), halfHourToday = sameDay(records[5].time, today);
  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::string> shown, hidden;
  };
  std::vector<Case> cases = {
      {{u"--since", u"-1h"}, {"half-an-hour-ago", "in-two-days"}, {"old", "yesterday-start", "yesterday-end", "two-hours-ago"}},
      {{u"--since", u"1 hour ago"}, {"half-an-hour-ago", "in-two-days"}, {"old", "yesterday-end", "two-hours-ago"}},
      {{u"--since", u"1h 30min ago"}, {"half-an-hour-ago"}, {"old", "yesterday-end", "two-hours-ago"}},
      {{u"--until", u"-90min"}, {"old", "yesterday-start", "yesterday-end", "two-hours-ago"}, {"half-an-hour-ago", "in-two-days"}},
      {{u"--since", u"2 days ago", u"--until", u"now"},
       {"yesterday-start", "yesterday-end", "today-start", "two-hours-ago", "half-an-hour-ago"},
       {"old", "in-two-days"}},
      {{u"--since", u"tomorrow"}, {"in-two-days"}, {"old", "yesterday-end", "today-start", "half-an-hour-ago"}},
  };
  Case sinceToday{{u"--since", u"today"}, {"today-start", "in-two-days"}, {"old", "yesterday-start", "yesterday-end"}};
  Case yesterday{{u"--since", u"yesterday", u"--until", u"today"}, {"yesterday-start", "yesterday-end"},
                 {"old", "today-start", "in-two-days"}};
  (twoHoursToday ? sinceToday.shown : sinceToday.hidden).push_back("two-hours-ago");
  (halfHourToday ? sinceToday.shown : sinceToday.hidden).push_back("half-an-hour-ago");
  (twoHoursToday ? yesterday.hidden : yesterday.shown).push_back("two-hours-ago");
  (halfHourToday ? yesterday.hidden : yesterday.shown).push_back("half-an-hour-ago");
  cases.push_back(sinceToday);
  cases.push_back(yesterday);
  for (const Case& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--file", log};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    SCOPED_TRACE(u8(c.args[1]));
    EXPECT_EQ(0, run.status) << run.output;
    for (const std::string& name : c.shown) EXPECT_TRUE(contains(run.output, "| " + name + "\n")) << name << " in\n" << run.output;
    for (const std::string& name : c.hidden) EXPECT_FALSE(contains(run.output, "| " + name + "\n")) << name << " in\n" << run.output;
  }
}

// With --utc-offset the log's clock is UTC moved by it: "-1h" is an hour
// before now on that clock, whatever this machine's zone.
TEST_F(LogReader, RelativeTimesCountOnTheClockOfTheOffsetGiven) {
  const int64_t now = static_cast<int64_t>(platform::nowUtcMillis() / 1000);
  const auto onClock = [](int64_t seconds, int offsetMinutes) {
    const std::time_t moved = static_cast<std::time_t>(seconds + offsetMinutes * 60);
    const std::tm* t = std::gmtime(&moved);
    platform::CivilTime c;
    c.year = t->tm_year + 1900, c.month = t->tm_mon + 1, c.day = t->tm_mday;
    c.hour = t->tm_hour, c.minute = t->tm_min, c.second = t->tm_sec;
    return c;
  };
  // A zone ten hours from this machine's: the times there are far off on
  // this machine's clock.
  platform::CivilTime local;
  ASSERT_TRUE(platform::toLocalTime(now, local));
  const platform::CivilTime utc = onClock(now, 0);
  int localOffset = (local.hour * 60 + local.minute) - (utc.hour * 60 + utc.minute);
  const auto date = [](const platform::CivilTime& t) { return (t.year * 100 + t.month) * 100 + t.day; };
  if (date(local) > date(utc)) localOffset += 24 * 60;
  if (date(local) < date(utc)) localOffset -= 24 * 60;
  const bool east = localOffset <= 0;
  const int offset = east ? 10 * 60 : -10 * 60;
  const std::u16string given = east ? u"+10:00" : u"-10:00";
  std::string text = line(logTime(onClock(now - 1800, offset)).c_str(), "INFO", "Veskin", "ApplicationContext", "7",
                          "half an hour ago there") +
                     line(logTime(onClock(now - 7200, offset)).c_str(), "INFO", "Veskin", "ApplicationContext", "7",
                          "two hours ago there");
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(text)));
  const HostRun run = host({u"log", u"--file", log, u"--since", u"-1h", u"--utc-offset", given});
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "half an hour ago there")) << run.output;
  EXPECT_FALSE(contains(run.output, "two hours ago there")) << run.output;
}

std::string everyLevel() {
  std::string text;
  for (const char* level : {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"}) {
    text += line("12/22/26 10:00:00:000", level, "Veskin", "ApplicationContext", "7", std::string("level ") + level);
  }
  return text;
}

// --level (and -p) take journalctl's priorities as well as the log's own
// names: emerg, alert and crit are FATAL, err ERROR, warning WARN, notice
// and info INFO, debug DEBUG.
TEST_F(LogReader, LevelTakesJournalctlPriorities) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(everyLevel())));
  const struct {
    std::vector<std::u16string> args;
    const char* lowest;  // the lowest level shown
  } cases[] = {
      {{u"--level", u"err"}, "ERROR"},     {{u"-p", u"err"}, "ERROR"},       {{u"--level", u"ERR"}, "ERROR"},
      {{u"--level", u"warning"}, "WARN"},  {{u"--level", u"crit"}, "FATAL"}, {{u"--level", u"alert"}, "FATAL"},
      {{u"--level", u"emerg"}, "FATAL"},   {{u"--level", u"notice"}, "INFO"}, {{u"--level", u"info"}, "INFO"},
      {{u"--level", u"debug"}, "DEBUG"},   {{u"--level", u"trace"}, "TRACE"}, {{u"--level", u"error"}, "ERROR"},
  };
  const std::vector<std::string> order = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  for (const auto& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--file", log};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const HostRun run = host(args);
    SCOPED_TRACE(u8(c.args[1]));
    EXPECT_EQ(0, run.status) << run.output;
    bool shown = false;
    for (const std::string& level : order) {
      shown = shown || level == c.lowest;
      EXPECT_EQ(shown, contains(run.output, "| level " + level + "\n")) << level << " in\n" << run.output;
    }
  }
}

// -n is --tail; --thread takes a thread id's value ("7" finds "007").
TEST_F(LogReader, ShortTailAndThreadIdsByValue) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(everyLevel() + line("12/22/26 10:00:01:000", "INFO", "Veskin", "ApplicationContext",
                                                            "007", "padded thread"))));
  const HostRun tail = host({u"log", u"--file", log, u"-n", u"2"});
  EXPECT_EQ(0, tail.status) << tail.output;
  EXPECT_EQ(2u, outputLines(tail.output).size()) << tail.output;
  EXPECT_TRUE(contains(tail.output, "level FATAL")) << tail.output;
  EXPECT_TRUE(contains(tail.output, "padded thread")) << tail.output;
  const HostRun thread = host({u"log", u"--file", log, u"--thread", u"7", u"--grep", u"padded"});
  EXPECT_EQ(0, thread.status) << thread.output;
  EXPECT_TRUE(contains(thread.output, "padded thread")) << thread.output;
}

// A value that is no count, thread id, offset or time is a usage error that
// names the option and says what it takes, in a line a person can read.
TEST_F(LogReader, RefusesValuesItCannotUse) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(everyLevel())));
  const std::vector<std::u16string> cases[] = {
      {u"--tail", u"-1"},         {u"--tail=-1"},           {u"-n", u"abc"},
      {u"--tail", u"1e3"},        {u"--thread", u"abc"},    {u"--thread", u"7x"},
      {u"--thread", u"99999999999"}, {u"--utc-offset", u"+25:00"}, {u"--utc-offset", u"CET"},
      {u"--since", u"1 parsec ago"}, {u"--until", u"-h"},      {u"--level", u"loud"},
  };
  for (const auto& c : cases) {
    std::vector<std::u16string> args = {u"log", u"--file", log};
    args.insert(args.end(), c.begin(), c.end());
    const HostRun run = host(args);
    SCOPED_TRACE(u8(c[0]));
    EXPECT_EQ(64, run.status) << run.output;
    const std::vector<std::string> lines = outputLines(run.output);
    ASSERT_EQ(1u, lines.size()) << run.output;
    EXPECT_LT(lines[0].size(), 200u) << lines[0];
    const std::string option = u8(c[0]).substr(0, u8(c[0]).find('='));
    EXPECT_TRUE(contains(lines[0], option == "-n" ? "--tail" : option == "-p" ? "--level" : option)) << lines[0];
    EXPECT_FALSE(contains(lines[0], "0000000000")) << lines[0];
    EXPECT_FALSE(contains(lines[0], "level TRACE")) << lines[0];
  }
}

// A record that is still being written when --follow starts is printed
// once, whole, when the rest of it arrives, under a level filter too.
TEST_F(LogReader, FollowPrintsARecordHalfWrittenAtItsStartOnceWhole) {
  const struct {
    std::vector<std::u16string> filter;
    std::string message;  // cut 12 units before the record's end
    std::string printed;  // the record as it must be printed, once
  } cases[] = {
      {{}, "split in two by the writer", "| split in two by the writer\n"},
      {{u"--level", u"warn"}, "split in two by the writer", "| split in two by the writer\n"},
      // Cut in a line that continues the record: the record waits whole.
      {{u"--level", u"warn"}, "Exit Code: 0\r\n--- Summary ---\r\nsplit in two by the writer",
       "| Exit Code: 0\n--- Summary ---\nsplit in two by the writer\n"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(run);
    const std::u16string log = path("half-" + std::to_string(++run) + ".log");
    const std::string bytes = utf16File(record("WARN", "before") + record("WARN", c.message));
    const size_t cut = bytes.size() - 2 * 12;
    ASSERT_TRUE(writeBytes(log, bytes.substr(0, cut)));
    const std::u16string output = path("half-" + std::to_string(run) + ".txt");
    std::vector<std::u16string> args = {u"log", u"--file", log, u"--follow"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    Follower follower{platform::Process::start(hostProgram(), args, output)};
    ASSERT_TRUE(follower.process.valid());
    // "before" is printed once the first read has ended.
    ASSERT_TRUE(contains(waitForText(output, "| before\n"), "| before\n"));
    {
      platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                                 platform::Disposition::OpenExisting);
      ASSERT_TRUE(file.valid());
      ASSERT_TRUE(file.append(bytes.data() + cut, bytes.size() - cut));
    }
    const std::string seen = waitForText(output, "by the writer\n");
    follower.process.terminate();
    EXPECT_EQ(1u, count(seen, c.printed)) << seen;
    EXPECT_EQ(1u, count(seen, "split in two")) << seen;
    EXPECT_EQ(1u, count(seen, "before")) << seen;
  }
}

// FF FE is a byte-order mark only at the start of the file: a U+FEFF that
// begins what the follower reads at once is text, and is printed.
TEST_F(LogReader, FollowKeepsAByteOrderMarkCharacterThatBeginsARead) {
  const std::u16string log = path("Install.log");
  ASSERT_TRUE(writeBytes(log, utf16File(record("INFO", "first"))));
  const std::u16string output = path("follow-mark.txt");
  Follower follower{platform::Process::start(hostProgram(), {u"log", u"--file", log, u"--follow"}, output)};
  ASSERT_TRUE(follower.process.valid());
  ASSERT_TRUE(contains(waitForText(output, "| first\n"), "| first\n"));
  {
    platform::File file = platform::File::open(log, platform::Access::Append, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    ASSERT_TRUE(file.valid());
    const std::string more = utf16File("\xEF\xBB\xBFmarked line\r\n").substr(2);
    ASSERT_EQ(std::string("\xFF\xFE", 2), more.substr(0, 2));
    ASSERT_TRUE(file.append(more.data(), more.size()));
  }
  const std::string seen = waitForText(output, "marked line\n");
  follower.process.terminate();
  EXPECT_TRUE(contains(seen, "first\n\xEF\xBB\xBFmarked line\n")) << seen;
}

// `log --help` tells every option the reader takes and its exit codes.
TEST_F(LogReader, HelpNamesItsOptionsAndExitCodes) {
  const HostRun help = host({u"log", u"--help"});
  EXPECT_EQ(0, help.status) << help.output;
  for (const char* part : {"-n,--tail N", "-p,--level LEVEL", "--utc-offset OFFSET", "--since TIME", "yesterday", "-1h",
                           "emerg alert crit (FATAL)", "--thread ID", "Exit codes of log:", "--regex REGEX",
                           "ECMAScript syntax as C++ std::regex reads it", "one byte of the UTF-8 text",
                           "the output could not be written"}) {
    EXPECT_TRUE(contains(help.output, part)) << part << " in\n" << help.output;
  }
}

}  // namespace
}  // namespace e2etest
