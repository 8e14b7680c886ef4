// Several processes on one log: processes killed while they hold its lock,
// and eight writers across several rotations. Every process is real, every
// lock the real cross-process one.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "logging/log_file.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"

using testing_support::ChildProcess;
using testing_support::siblingProgram;
using testing_support::u16;
using testing_support::u8;

namespace {

constexpr uint32_t kChildTimeoutMs = 600000;

std::u16string number(long long value) { return u16(std::to_string(value)); }

// A lock name of this test run alone: other suites that run at the same time
// use "Install.log".
std::u16string lockName(const char* what) {
  return u16(std::string("hardening-") + what + "-" + std::to_string(Clock::nowMillis()) + ".log");
}

std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

struct LogReading {
  std::map<std::pair<int, int>, int> seen;  // (child, record) -> times seen
  size_t lines = 0;
  size_t headerLines = 0;
  std::vector<std::string> damaged;
  // The same lines whole, for a closer look.
  std::vector<std::u16string> damagedLines;
  // Per file read, the lines that are no child record: (line number in
  // that file, message).
  std::vector<std::vector<std::pair<size_t, std::u16string>>> headers;
};

bool isDigits(const std::u16string& s, size_t at, size_t n) {
  if (s.size() < at + n) return false;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < u'0' || s[k] > u'9') return false;
  }
  return true;
}

// "MM/DD/YY HH:MM:SS:mmm | [" opens every record.
bool opensWithTimeStamp(const std::u16string& line) {
  return isDigits(line, 0, 2) && line[2] == u'/' && isDigits(line, 3, 2) && line[5] == u'/' && isDigits(line, 6, 2) &&
         line[8] == u' ' && isDigits(line, 9, 2) && line[11] == u':' && isDigits(line, 12, 2) && line[14] == u':' &&
         isDigits(line, 15, 2) && line[17] == u':' && isDigits(line, 18, 3) && line.compare(21, 4, u" | [") == 0;
}

// Reads a UTF-16LE log: one byte-order mark at the start, CR LF after every
// line, and each line a whole record: a child record carries its full
// padding, anything else is a header line.
void readInto(const std::u16string& path, size_t pad, LogReading& out) {
  const std::string bytes = testing_support::readBytes(path);
  ASSERT_GE(bytes.size(), 2u) << u8(path);
  ASSERT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE")) << u8(path);
  ASSERT_EQ(bytes.size() % 2, 0u) << u8(path);
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                    (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  }
  EXPECT_EQ(text.find(u'\xFEFF'), std::u16string::npos) << "a second mark in " << u8(path);
  out.headers.emplace_back();
  size_t lineInFile = 0;
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t end = text.find(u"\r\n", begin);
    if (end == std::u16string::npos) {
      out.damaged.push_back("torn tail: " + u8(text.substr(begin, 80)));
      break;
    }
    const std::u16string line = text.substr(begin, end - begin);
    begin = end + 2;
    ++out.lines;
    const size_t number = lineInFile++;
    const size_t message = line.rfind(u" | ");
    if (!opensWithTimeStamp(line) || message == std::u16string::npos) {
      out.damaged.push_back(u8(line.substr(0, 120)));
      out.damagedLines.push_back(line);
      continue;
    }
    int id = -1, n = -1, used = 0;
    const std::string text8 = u8(line.substr(message + 3));
    if (std::sscanf(text8.c_str(), "child %d record %d %n", &id, &n, &used) == 2) {
      const std::string padding = text8.substr(static_cast<size_t>(used));
      if (padding != std::string(pad, 'x')) {
        out.damaged.push_back(text8.substr(0, 120));
        out.damagedLines.push_back(line);
        continue;
      }
      ++out.seen[{id, n}];
    } else {
      ++out.headerLines;
      out.headers.back().emplace_back(number, line.substr(message + 3));
    }
  }
}

// Whether a damaged line is the start of a record that a killed writer had
// in flight: the system may end a write cut short by the kill, and the next
// holder of the lock then ends that line, which stays as one of its own.
// Such a line opens as a record does, and where it reaches the message it
// names a thread of a killed writer (inFlight: thread -> the record it had
// not finished) and that record, its padding cut short; each thread leaves
// at most one (used).
bool isFragmentInFlight(const std::u16string& line, size_t pad, const std::map<int, int>& inFlight,
                        std::set<int>& used) {
  static const std::u16string kPicture = u"99/99/99 99:99:99:999 | [";
  for (size_t k = 0; k < line.size() && k < kPicture.size(); ++k) {
    const bool digit = line[k] >= u'0' && line[k] <= u'9';
    if (kPicture[k] == u'9' ? !digit : line[k] != kPicture[k]) return false;
  }
  if (line.size() <= kPicture.size()) return true;  // cut inside the time stamp: nobody's in particular
  const size_t message = line.rfind(u" | ");
  if (message == std::u16string::npos) return false;
  const std::string text = u8(line.substr(message + 3));
  int thread = -1, record = -1, after = 0;
  if (std::sscanf(text.c_str(), "child %d record %d%n", &thread, &record, &after) != 2) return false;
  const auto it = inFlight.find(thread);
  if (it == inFlight.end() || !used.insert(thread).second) return false;
  const std::string padding = text.substr(static_cast<size_t>(after));
  const std::string expected = std::to_string(it->second);
  const std::string digits = std::to_string(record);
  if (padding.empty()) return expected.compare(0, digits.size(), digits) == 0;  // cut inside the number
  return digits == expected && padding[0] == ' ' && padding.find_first_not_of('x', 1) == std::string::npos &&
         padding.size() - 1 < pad;
}

class SharedLogTest : public ::testing::Test {
 protected:
  SharedLogTest() : temp(root.path()) {
    platform::createDirectoryTree(logs);
  }

  std::u16string logPath() const { return logs + platform::pathSeparator() + u"Install.log"; }
  std::vector<std::u16string> logAndBackups() const {
    std::vector<std::u16string> paths;
    for (const auto& name : platform::listFolder(logs, u"Install")) paths.push_back(logs + platform::pathSeparator() + name);
    return paths;
  }

  ChildProcess startWriter(const char16_t* mode, const std::u16string& lock, int id, int count, size_t pad,
                           int pauseMs = -1) {
    std::vector<std::u16string> args{mode, logPath(), lock, number(id), number(count), number(static_cast<long long>(pad))};
    if (pauseMs >= 0) args.push_back(number(pauseMs));
    ChildProcess child;
    EXPECT_TRUE(child.start(siblingProgram(u"hardening_child"), args));
    return child;
  }

  testing_support::TempDir root;
  testing_support::ScopedTempFolder temp;  // no switch files: threshold INFO
  std::u16string logs = root.file(u"logs");
};

// A process dies while it owns the lock. The writers waiting for it take the
// lock over within their 2000 ms wait and write every record, whole.
TEST_F(SharedLogTest, WritersGoOnWhenTheHolderOfTheLockIsKilled) {
  const std::u16string lock = lockName("killed");
  const std::u16string ready = root.file(u"ready");
  ChildProcess holder;
  ASSERT_TRUE(holder.start(siblingProgram(u"hardening_child"), {u"hold", logs, lock, ready}));
  for (int i = 0; i < 6000 && !platform::exists(ready); ++i) testing_support::sleepMilliseconds(10);
  ASSERT_TRUE(platform::exists(ready));

  constexpr int kWriters = 3;
  constexpr int kRecords = 400;
  constexpr size_t kPad = 100;
  std::vector<ChildProcess> writers;
  std::vector<std::u16string> opening;
  for (int id = 0; id < kWriters; ++id) {
    opening.push_back(root.file(u"opening-" + number(id)));
    std::vector<std::u16string> args{u"append", logPath(), lock, number(id), number(kRecords),
                                     number(static_cast<long long>(kPad)), opening.back()};
    writers.emplace_back();
    ASSERT_TRUE(writers.back().start(siblingProgram(u"hardening_child"), args));
  }
  // The holder dies once every writer waits on the lock (its open takes
  // it), well within their 2000 ms wait.
  for (size_t id = 0; id < writers.size(); ++id) {
    bool waiting = false;
    for (int i = 0; i < 60000 && !waiting; ++i) {
      waiting = platform::exists(opening[id]) && testing_support::processWaitsOnLock(writers[id].id());
      if (!waiting) testing_support::sleepMilliseconds(1);
    }
    ASSERT_TRUE(waiting) << "writer " << id << " never waited on the lock";
  }
  ASSERT_TRUE(holder.kill());
  // One more victim: killed in the middle of its own stream of records,
  // most likely while it holds the lock.
  ChildProcess victim = startWriter(u"append", lock, kWriters, 1000000, kPad);
  const std::string victimsRecord = utf16le(u"child " + number(kWriters) + u" record 10 ");
  bool victimWrote = false;
  for (int i = 0; i < 6000 && !victimWrote; ++i) {
    testing_support::sleepMilliseconds(5);
    victimWrote = testing_support::readBytes(logPath()).find(victimsRecord) != std::string::npos;
  }
  ASSERT_TRUE(victimWrote);
  ASSERT_TRUE(victim.kill());

  for (auto& writer : writers) EXPECT_EQ(writer.wait(kChildTimeoutMs), 0) << "a writer lost the lock or failed";
  // A kill inside a write that spans pages can cut the victim's last line
  // short. The next writer to take the lock over ends that line, so that its
  // own record starts whole; the writers above may all be done by then, so
  // one more writes a record after the victim's death.
  ChildProcess closer = startWriter(u"append", lock, kWriters + 1, 1, kPad);
  EXPECT_EQ(closer.wait(kChildTimeoutMs), 0);
  LogReading reading;
  readInto(logPath(), kPad, reading);
  // At most the victim's cut-short last record, and it is ended.
  EXPECT_LE(reading.damaged.size(), 1u) << reading.damaged.size() << " damaged, first: " << reading.damaged.front();
  for (const std::string& line : reading.damaged) EXPECT_NE(line.rfind("torn tail", 0), 0u) << line;
  EXPECT_EQ(reading.seen[std::make_pair(kWriters + 1, 0)], 1) << "the record after the victim's death";
  for (int id = 0; id < kWriters; ++id) {
    for (int n = 0; n < kRecords; ++n) {
      ASSERT_EQ(reading.seen[std::make_pair(id, n)], 1) << "child " << id << " record " << n;
    }
  }
  // The victim's records up to its death are there, each once, in order.
  int victimRecords = 0;
  while (reading.seen.count({kWriters, victimRecords}) != 0) {
    EXPECT_EQ(reading.seen[std::make_pair(kWriters, victimRecords)], 1);
    ++victimRecords;
  }
  EXPECT_GT(victimRecords, 0);
  EXPECT_EQ(reading.seen.size(), static_cast<size_t>(kWriters * kRecords + victimRecords + 1));
}

// Eight processes write while the log passes its 10 MB limit several times:
// across the log and its backups every record is there exactly once and
// every line is whole.
TEST_F(SharedLogTest, EightProcessesAcrossRotationsLoseNothing) {
  // Old logs stay, so that every record can be counted afterwards.
  ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"pym.trace", "keeplogs"));
  const std::u16string lock = lockName("rotation");
  constexpr int kWriters = 8;
  constexpr int kRecords = 800;
  constexpr size_t kPad = 3000;  // a record of about 6.2 KB: 8 x 800 of them are about 40 MB
  // Backups are named to the second, and a rotation that finds its backup
  // name taken waits for the next check: the writers pause 5 ms after each
  // record, so that the 40 MB take several seconds.
  std::vector<ChildProcess> writers;
  for (int id = 0; id < kWriters; ++id) writers.push_back(startWriter(u"rotate", lock, id, kRecords, kPad, 5));
  for (auto& writer : writers) EXPECT_EQ(writer.wait(kChildTimeoutMs), 0);

  const auto paths = logAndBackups();
  LogReading reading;
  uint64_t bytes = 0;
  for (const auto& path : paths) {
    readInto(path, kPad, reading);
    bytes += testing_support::readBytes(path).size();
  }
  const size_t rotations = paths.size() - 1;
  std::cout << "[ figures  ] " << kWriters << " processes, " << kWriters * kRecords << " records, " << bytes
            << " bytes, " << rotations << " rotations (backups), " << reading.lines << " lines, "
            << reading.headerLines << " header lines, " << reading.damaged.size() << " damaged\n";
  RecordProperty("processes", kWriters);
  RecordProperty("records", kWriters * kRecords);
  RecordProperty("rotations", static_cast<int>(rotations));
  EXPECT_GE(rotations, 2u) << "the log did not cross its limit several times";
  EXPECT_TRUE(reading.damaged.empty()) << reading.damaged.size() << " damaged, first: " << reading.damaged.front();
  int missing = 0, repeated = 0;
  for (int id = 0; id < kWriters; ++id) {
    for (int n = 0; n < kRecords; ++n) {
      const int times = reading.seen[std::make_pair(id, n)];
      missing += times == 0;
      repeated += times > 1;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(reading.seen.size(), static_cast<size_t>(kWriters * kRecords));
  // Every segment a rotation began opens with the header block, whole and
  // once, written by the process that rotated before any other record; no
  // header line stands anywhere else. Only the first segment, the log as
  // its first writer created it, has none.
  std::vector<std::pair<size_t, std::u16string>> block;
  const ostrel::LogHeader header = ostrel::systemInformationHeader();
  block.emplace_back(0, header.firstLine);
  for (const auto& entry : header.entries) block.emplace_back(block.size(), entry.first + entry.second);
  block.emplace_back(block.size(), header.lastLine);
  size_t withoutHeader = 0;
  for (size_t file = 0; file < reading.headers.size(); ++file) {
    SCOPED_TRACE(u8(paths[file]));
    if (reading.headers[file].empty()) {
      ++withoutHeader;
    } else {
      EXPECT_EQ(reading.headers[file], block);
    }
  }
  EXPECT_EQ(withoutHeader, 1u);
}

// The soak: eight processes of two threads each write through at least
// three rotations while writers are killed at random: half of the kills
// wait for a rotation and aim at the process that makes it (the one that
// holds the rotation's copy open; where the system does not tell, as on
// Windows, a writer picked at random dies during the rotation), the rest
// land wherever the writers are (waiting, holding the lock, inside a
// write). Each killed writer is replaced by a new one. The soak goes on
// until all of that happened (a bound far above its usual time only keeps
// a hang from running forever). Afterwards, once one more writer has taken
// the lock, every record that a writer finished is in the log or a backup,
// whole, and exactly once: a rotation whose process died is finished by
// the next holder of the lock.
TEST_F(SharedLogTest, SoakWithWritersKilledAcrossRotationsLosesNothing) {
  ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"pym.trace", "keeplogs"));
  const std::u16string lock = lockName("soak");
  constexpr int kProcesses = 8;
  // Records of about 3.1 KB: some 3,400 fill the log to its 10 MB limit.
  // The writers go on until the kills are done and the log has rotated
  // three times, then a stop file ends them (or their count does).
  constexpr int kMaxRecords = 1000000;
  constexpr size_t kPad = 1500;
  constexpr int kKills = 16;
  constexpr int kRotatingKills = kKills / 2;
  constexpr int kRotations = 3;
  // Only a safety net, below the suite's 300 s per test: 36 to 158 s were
  // seen under Wine, a few seconds natively.
  constexpr auto kSafetyBound = std::chrono::seconds(270);
  const std::u16string stop = root.file(u"stop");
  const std::u16string progress = root.file(u"progress-");
  const std::u16string copy = logPath() + u".rotating";

  struct Writer {
    ChildProcess process;
    int id = 0;
    int count = 0;
    bool killed = false;
    int exit = -1;
  };
  std::vector<Writer> writers;
  auto startWriter = [&](int count) {
    Writer writer;
    writer.id = static_cast<int>(writers.size());
    writer.count = count;
    // Starting a process can fail for a moment on a loaded machine (seen
    // under Wine with every suite running at once): a few more tries.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) testing_support::sleepMilliseconds(200);
      started = writer.process.start(siblingProgram(u"hardening_child"),
                                     {u"soak", logPath(), lock, number(writer.id), number(count),
                                      number(static_cast<long long>(kPad)), progress, stop});
    }
    EXPECT_TRUE(started);
    writers.push_back(std::move(writer));
  };
  const auto began = std::chrono::steady_clock::now();
  for (int p = 0; p < kProcesses; ++p) startWriter(kMaxRecords);
  auto rotations = [&] {
    size_t backups = 0;
    for (const auto& name : platform::listFolder(logs, u"Install ")) backups += name.find(u".rotating") == std::u16string::npos;
    return backups;
  };

  const unsigned seed = static_cast<unsigned>(Clock::nowMillis());
  std::mt19937 random(seed);
  auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int kills = 0, rotatingKills = 0;
  std::set<std::u16string> finishedBackups;
  std::set<std::pair<uint64_t, uint64_t>> aimedCopies;
  // Where the rotating process is known, the kills aimed at it after its
  // journal was written; the number of those that left it behind.
#if defined(_WIN32)
  constexpr bool kHolderKnown = false;
#else
  constexpr bool kHolderKnown = true;
#endif
  const std::u16string journal = logs + platform::pathSeparator() + u".Install.log.rotation";
  int journalKills = 0;
  const int journalKillsNeeded = kHolderKnown ? 2 : 0;
  auto done = [&] {
    return kills >= kKills && rotatingKills >= kRotatingKills && journalKills >= journalKillsNeeded &&
           rotations() >= kRotations;
  };
  bool timedOut = false;
  while (!done()) {
    if (std::chrono::steady_clock::now() - began > kSafetyBound) {
      timedOut = true;
      break;
    }
    testing_support::sleepMilliseconds(static_cast<uint32_t>(between(10, 60)));
    std::vector<size_t> alive;
    std::vector<uint32_t> ids;
    for (size_t w = 0; w < writers.size(); ++w) {
      Writer& writer = writers[w];
      if (writer.killed || writer.exit != -1) continue;
      writer.exit = writer.process.wait(0);
      if (writer.exit == -1) {
        alive.push_back(w);
        ids.push_back(writer.process.id());
      }
    }
    if (alive.empty()) break;
    // Half of the kills aim at the rotation; past those, more until enough
    // of them came after the journal.
    const bool randomDone = kills - rotatingKills >= kKills - kRotatingKills;
    const bool aimAtRotation = (rotatingKills < kRotatingKills && (kills % 2 == 0 || randomDone)) ||
                               (rotatingKills >= kRotatingKills && journalKills < journalKillsNeeded);
    if (!aimAtRotation && randomDone) continue;
    size_t victim = alive[static_cast<size_t>(between(0, static_cast<int>(alive.size()) - 1))];
    bool rotating = false;
    size_t before = 0;  // backups when the wait for a rotation began
    if (aimAtRotation) {
      // Wait for the next rotation and kill the process that makes it, at
      // some point of its copy, its sync, its rename or its cut.
      // A rotation is under way while a writer holds a new file of the log
      // folder open (its copy, whatever its name). Where the system does not
      // tell who holds a file (Windows), the copy's name shows the rotation
      // and a writer picked at random dies during it instead.
      bool during = false;
      before = rotations();
      for (int poll = 0; poll < 3000 && !during; ++poll) {
        for (const auto& name : platform::listFolder(logs, u"Install")) {
          const std::u16string path = logs + platform::pathSeparator() + name;
          if (path == logPath() || finishedBackups.count(name) != 0) continue;
          const uint32_t holder = testing_support::processHoldingOpen(ids, path);
          for (size_t k = 0; k < ids.size() && holder != 0; ++k) {
            if (ids[k] == holder) {
              victim = alive[k];
              rotating = true;
            }
          }
#if defined(_WIN32)
          // Where the system does not tell the holder, a kill during the
          // rotation is the kill aimed at it; a copy already aimed at is
          // one that a killed rotation left (the next rotation deletes it).
          if (path.compare(0, copy.size(), copy) == 0) {
            platform::FileIdentity identity;
            if (platform::pathIdentity(path, identity) &&
                aimedCopies.insert({identity.device, identity.index}).second) {
              rotating = true;
              during = true;
              break;
            }
            continue;  // a copy's name is never a finished backup
          }
#endif
          during = rotating || path == copy;
          if (during) break;
          finishedBackups.insert(name);
        }
        if (!during) testing_support::sleepMilliseconds(1);
      }
      if (rotating && kHolderKnown && (rotatingKills % 2 == 1 || rotatingKills >= kRotatingKills)) {
        // Every other one dies once its journal is written and its backup
        // named: inside the catch-up or right after the cut, the moments
        // that used to store the whole segment twice.
        const auto seen = std::chrono::steady_clock::now();
        while ((!platform::exists(journal) || rotations() <= before) &&
               std::chrono::steady_clock::now() - seen < std::chrono::seconds(2)) {
        }
      } else if (rotating) {
        testing_support::sleepMilliseconds(static_cast<uint32_t>(between(0, 20)));
      }
      // No rotation under way within the poll: this kill lands at random,
      // and one of the next ones waits for the rotation again.
      if (!rotating && kills - rotatingKills >= kKills - kRotatingKills) continue;
    }
    if (!writers[victim].process.kill()) continue;
    // Killed with its rotation half done: its journal stays.
    journalKills += rotating && platform::exists(journal) && rotations() > before;
    writers[victim].killed = true;
    ++kills;
    rotatingKills += rotating;
    startWriter(kMaxRecords);
  }
  ASSERT_TRUE(testing_support::writeBytes(stop, "stop"));
  EXPECT_FALSE(timedOut) << "after " << kills << " kills (" << rotatingKills << " rotating) and " << rotations()
                         << " rotations the soak hit its safety bound";
  for (Writer& writer : writers) {
    if (writer.killed || writer.exit != -1) continue;
    writer.exit = writer.process.wait(kChildTimeoutMs);
  }
  for (const Writer& writer : writers) {
    if (!writer.killed) {
      EXPECT_EQ(writer.exit, 0) << "writer " << writer.id << " failed (2, 3) or lost the lock (4)";
    }
  }
  // One more writer takes the lock after every kill: a rotation whose
  // process died last is finished by then, as by any next holder.
  const int closerKey = 2 * static_cast<int>(writers.size());
  ChildProcess closer = SharedLogTest::startWriter(u"append", lock, closerKey, 1, kPad);
  EXPECT_EQ(closer.wait(kChildTimeoutMs), 0);

  // What each writer's threads finished, by their own count.
  std::map<int, int> finished;
  for (const Writer& writer : writers) {
    for (int t = 0; t < 2; ++t) {
      const int key = 2 * writer.id + t;
      finished[key] = static_cast<int>(testing_support::readBytes(progress + number(key)).size() / 4);
    }
  }
  finished[closerKey] = 1;
  // The record each killed writer's threads had in flight.
  std::map<int, int> inFlight;
  for (const Writer& writer : writers) {
    for (int t = 0; writer.killed && t < 2; ++t) inFlight[2 * writer.id + t] = finished[2 * writer.id + t];
  }
  // Every record found, file by file.
  std::vector<std::u16string> paths;
  std::u16string live;
  for (const auto& path : logAndBackups()) {
    // A copy left by a rotation that was killed (at its name or a spare
    // one): never a backup.
    if (path.compare(0, copy.size(), copy) == 0) continue;
    (path == logPath() ? live : paths.emplace_back(path)) = path;
  }
  ASSERT_FALSE(live.empty());
  paths.push_back(live);
  std::vector<LogReading> files(paths.size());
  LogReading all;
  for (size_t f = 0; f < paths.size(); ++f) {
    readInto(paths[f], kPad, files[f]);
    for (const auto& entry : files[f].seen) all.seen[entry.first] += entry.second;
    all.lines += files[f].lines;
    all.headerLines += files[f].headerLines;
    all.damaged.insert(all.damaged.end(), files[f].damaged.begin(), files[f].damaged.end());
    all.damagedLines.insert(all.damagedLines.end(), files[f].damagedLines.begin(), files[f].damagedLines.end());
  }
  // A writer killed inside its append may leave the start of that record;
  // nothing else is damaged.
  std::set<int> fragmentsOf;
  size_t fragments = 0;
  std::vector<std::string> damaged;
  for (size_t k = 0; k < all.damagedLines.size(); ++k) {
    if (isFragmentInFlight(all.damagedLines[k], kPad, inFlight, fragmentsOf)) {
      ++fragments;
    } else {
      damaged.push_back(all.damaged[k]);
    }
  }
  EXPECT_LE(fragments, static_cast<size_t>(kills)) << "more fragments than writers killed";
  int lost = 0, twice = 0, phantom = 0, finishedRecords = 0;
  for (const auto& entry : finished) finishedRecords += entry.second;
  for (const auto& entry : all.seen) {
    const auto it = finished.find(entry.first.first);
    // The record in flight when its writer was killed may or may not be there.
    if (it == finished.end() || entry.first.second > it->second) ++phantom;
    twice += entry.second > 1;
  }
  for (const auto& entry : finished) {
    for (int n = 0; n < entry.second; ++n) lost += all.seen.count({entry.first, n}) == 0;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << "[ figures  ] soak (seed " << seed << "): " << writers.size() << " processes of 2 threads, " << kills
            << " killed (" << rotatingKills << " of them the rotating process, " << journalKills << " of those with its journal written), " << paths.size() - 1 << " rotations (backups), "
            << finishedRecords << " records finished, " << all.seen.size() << " distinct found, " << lost << " lost, "
            << damaged.size() << " damaged, " << fragments << " fragments of records in flight, " << twice << " stored twice, " << all.headerLines << " header lines, " << seconds << " s\n";
  RecordProperty("killed", kills);
  RecordProperty("killed_rotating", rotatingKills);
  RecordProperty("rotations", static_cast<int>(paths.size() - 1));
  RecordProperty("stored_twice", twice);
  RecordProperty("killed_with_journal", journalKills);
  EXPECT_GE(paths.size() - 1, static_cast<size_t>(kRotations)) << "fewer than three rotations";
  EXPECT_GE(kills, kKills);
  EXPECT_GE(rotatingKills, kRotatingKills);
  EXPECT_GE(journalKills, journalKillsNeeded);
  EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged, first: " << damaged.front();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(phantom, 0);
  EXPECT_EQ(twice, 0) << "records stored twice";
}

}  // namespace
