// hardening_child - the other processes of the hardening suite. Every mode
// logs to the file at <path> under the named lock <lockname>, a name of the
// test's own, so that no other test meets the lock.
//
//   append <path> <lockname> <id> <count> <pad> [<readyfile>]
//                                                  count records
//                                                  "child <id> record <n> <pad x's>";
//                                                  readyfile is created right
//                                                  before the log is opened
//   rotate <path> <lockname> <id> <count> <pad> <pause>
//                                                  the same with record times
//                                                  1000 s apart (a size check
//                                                  before every record) and a
//                                                  pause of <pause> ms after each
//   hold <folder> <lockname> <readyfile>           takes the lock of a log in
//                                                  folder, creates readyfile,
//                                                  waits to be killed
//   soak <path> <lockname> <id> <count> <pad> <progress> <stopfile>
//                                                  two threads, each with a
//                                                  target of its own, write
//                                                  count records "child <2 id + t>
//                                                  record <n> <pad x's>" with
//                                                  a size check before each;
//                                                  after each record returns,
//                                                  4 bytes are appended to
//                                                  <progress><2 id + t>, so
//                                                  that a process killed at
//                                                  random tells what it wrote;
//                                                  they stop early once
//                                                  <stopfile> exists
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <thread>

#include "logging/log_targets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"

using testing_support::u16;

namespace {

void writeAt(ostrel::LogTargetDefault& target, uint64_t time, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", u"", u"", format, &args, time, true);
  va_end(args);
}

int writeRecords(char** argv, bool rotate) {
  ostrel::LogTargetDefault target;
  target.filePath = u16(argv[2]);
  target.fileName = u16(argv[3]);
  const int id = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  const std::u16string padding(static_cast<size_t>(std::atoi(argv[6])), u'x');
  const int pauseMs = rotate ? std::atoi(argv[7]) : 0;
  if (!rotate && argv[7] != nullptr && !testing_support::writeBytes(u16(argv[7]), "ready")) return 3;
  if (!target.open()) return 2;
  uint64_t time = rotate ? Clock::nowMillis() : 0;
  for (int n = 0; n < count; ++n) {
    if (rotate) time += 1000 * 1000;
    writeAt(target, time, u"child %d record %d %s", id, n, padding.c_str());
    if (pauseMs > 0) testing_support::sleepMilliseconds(static_cast<uint32_t>(pauseMs));
  }
  // A lock that timed out drops records silently: tell the test.
  const bool lockKept = target.useNamedLock();
  target.close();
  return lockKept ? 0 : 4;
}

// One thread of a soak writer: the targets of one session are two, each
// with its own handle and its own lock holder on the same file.
bool soakThread(const std::u16string& path, const std::u16string& lockName, int key, int count,
                const std::u16string& padding, const std::u16string& progressPath, const std::u16string& stop) {
  ostrel::LogTargetDefault target;
  target.filePath = path;
  target.fileName = lockName;
  if (!target.open()) return false;
  platform::File progress = platform::File::open(progressPath, platform::Access::Append, platform::Share::ReadWrite,
                                                 platform::Disposition::CreateAlways);
  if (!progress) return false;
  uint64_t time = Clock::nowMillis();
  const uint32_t done = 0;
  for (int n = 0; n < count && (n % 64 != 0 || !platform::exists(stop)); ++n) {
    time += 1000 * 1000;
    writeAt(target, time, u"child %d record %d %s", key, n, padding.c_str());
    if (!progress.append(&done, sizeof done)) return false;
  }
  const bool lockKept = target.useNamedLock();
  target.close();
  return lockKept;
}

int soak(char** argv) {
  const std::u16string path = u16(argv[2]);
  const std::u16string lockName = u16(argv[3]);
  const int id = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  const std::u16string padding(static_cast<size_t>(std::atoi(argv[6])), u'x');
  const std::u16string progress = u16(argv[7]);
  const std::u16string stop = u16(argv[8]);
  bool ok[2] = {false, false};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    const int key = 2 * id + t;
    threads[t] = std::thread([&, t, key] {
      ok[t] = soakThread(path, lockName, key, count, padding, progress + u16(std::to_string(key)), stop);
    });
  }
  for (auto& thread : threads) thread.join();
  return ok[0] && ok[1] ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "append" && (argc == 7 || argc == 8)) return writeRecords(argv, false);
  if (mode == "rotate" && argc == 8) return writeRecords(argv, true);
  if (mode == "soak" && argc == 9) return soak(argv);
  if (mode == "hold" && argc == 5) {
    NamedLock lock;
    if (!lock.createOrOpen(u16(argv[2]), u16(argv[3])) || !lock.waitFor()) return 2;
    if (!testing_support::writeBytes(u16(argv[4]), "ready")) return 3;
    for (;;) testing_support::sleepMilliseconds(1000);
  }
  return 1;
}
