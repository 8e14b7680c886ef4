// Several processes on one log: processes killed while they hold its lock,
// and eight writers across several rotations. Every process is real, every
// lock the real cross-process one.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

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
    const size_t message = line.rfind(u" | ");
    if (!opensWithTimeStamp(line) || message == std::u16string::npos) {
      out.damaged.push_back(u8(line.substr(0, 120)));
      continue;
    }
    int id = -1, n = -1, used = 0;
    const std::string text8 = u8(line.substr(message + 3));
    if (std::sscanf(text8.c_str(), "child %d record %d %n", &id, &n, &used) == 2) {
      const std::string padding = text8.substr(static_cast<size_t>(used));
      if (padding != std::string(pad, 'x')) {
        out.damaged.push_back(text8.substr(0, 120));
        continue;
      }
      ++out.seen[{id, n}];
    } else {
      ++out.headerLines;
    }
  }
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
  for (int id = 0; id < kWriters; ++id) writers.push_back(startWriter(u"append", lock, id, kRecords, kPad));
  // The writers are now waiting on the lock; the holder dies well within
  // their wait.
  testing_support::sleepMilliseconds(300);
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
  LogReading reading;
  readInto(logPath(), kPad, reading);
  EXPECT_TRUE(reading.damaged.empty()) << reading.damaged.size() << " damaged, first: " << reading.damaged.front();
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
  EXPECT_EQ(reading.seen.size(), static_cast<size_t>(kWriters * kRecords + victimRecords));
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
}

}  // namespace
