// logging_child - a second, third, ... process for the logging tests.
//
//   append <folder> <id> <count>          count records "child <id> record <n>"
//                                          through a logger and the registry
//   rotate <folder> <id> <count> <pad>     the same, written straight to the
//                                          target with record times 1000 s
//                                          apart (a size check before each),
//                                          each message padded by pad units
//   hold <folder> <lockname> <readyfile> [<releasefile>]
//                                          takes the named lock of a log in
//                                          folder, creates readyfile, waits
//                                          to be killed (or, given
//                                          releasefile, holds the lock until
//                                          that file appears, releases it
//                                          and ends)
//   torn <folder> <lockname> <file> <readyfile>
//                                          under the named lock, appends half
//                                          a record (an odd number of bytes,
//                                          no line end) to file, creates
//                                          readyfile, waits to be killed
//   advance <folder> <lockname> <count>    under the named lock, advances the
//                                          lock's generation count times
//   console <id> <count>                   count records through a console
//                                          target only
//   open <folder>                          points a target at the folder and
//                                          opens it: 0 when it opened, 5 not
//   both <folder> <id> <count>             count records "child <id> record <n>"
//                                          through a logger into Install.log
//                                          and Install.jsonl, each rotated at
//                                          64 KiB, its size checked at every
//                                          record
//   paced <folder> <id> <count> <pause>    count records like rotate (a size
//                                          check before each), unpadded, with
//                                          a pause of <pause> ms after each
#include <cstdarg>
#include <cstdlib>
#include <string>

#include "logging/log_target_json.h"
#include "logging/log_target_registry.h"
#include "logging/log_targets.h"
#include "logging/logger.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"

using testing_support::u16;

namespace {

int append(const std::u16string& folder, int id, int count) {
  ostrel::LogTargetDefault target;
  if (!target.setLogFolder(folder.c_str())) return 2;
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  if (!registry.addTarget(&target)) return 3;
  ostrel::Logger logger;
  for (int n = 0; n < count; ++n) logger.info(u"child %d record %d", id, n);
  registry.removeTarget(&target);
  return 0;
}

int both(const std::u16string& folder, int id, int count) {
  ostrel::RotationPolicy policy;
  policy.sizeLimit = 64 * 1024;
  policy.checkSeconds = 0;
  ostrel::LogTargetDefault log;
  ostrel::LogTargetJson json;
  log.setRotationPolicy(policy);
  json.setRotationPolicy(policy);
  if (!log.setLogFolder(folder.c_str()) || !json.setLogFolder(folder.c_str())) return 2;
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  if (!registry.addTarget(&log) || !registry.addTarget(&json)) return 3;
  ostrel::Logger logger;
  for (int n = 0; n < count; ++n) logger.info(u"child %d record %d", id, n);
  registry.removeTarget(&json);
  registry.removeTarget(&log);
  return 0;
}

void writeAt(ostrel::LogTargetDefault& target, uint64_t time, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"", u"", u"", format, &args, time, true);
  va_end(args);
}

int rotate(const std::u16string& folder, int id, int count, int pad, int pauseMs = 0) {
  ostrel::LogTargetDefault target;
  if (!target.setLogFolder(folder.c_str()) || !target.open()) return 2;
  const std::u16string padding(static_cast<size_t>(pad), u'x');
  uint64_t time = Clock::nowMillis();
  for (int n = 0; n < count; ++n) {
    time += 1000 * 1000;
    if (pad > 0) {
      writeAt(target, time, u"child %d record %d %s", id, n, padding.c_str());
    } else {
      writeAt(target, time, u"child %d record %d", id, n);
    }
    if (pauseMs > 0) testing_support::sleepMilliseconds(static_cast<uint32_t>(pauseMs));
  }
  target.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "append" && argc == 5) return append(u16(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "both" && argc == 5) return both(u16(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "rotate" && argc == 6) {
    return rotate(u16(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (mode == "paced" && argc == 6) {
    return rotate(u16(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), 0, std::atoi(argv[5]));
  }
  if (mode == "open" && argc == 3) {
    ostrel::LogTargetDefault target;
    target.setLogFolder(u16(argv[2]).c_str());
    // A target opens without its log when the log cannot be opened yet.
    return target.open() && target.fileHandle.valid() ? 0 : 5;
  }
  if (mode == "hold" && (argc == 5 || argc == 6)) {
    NamedLock lock;
    if (!lock.createOrOpen(u16(argv[2]), u16(argv[3])) || !lock.waitFor()) return 2;
    if (!testing_support::writeBytes(u16(argv[4]), "ready")) return 3;
    if (argc == 6) {
      if (!testing_support::waitForFile(u16(argv[5]))) return 4;
      lock.release();
      return 0;
    }
    for (;;) testing_support::sleepMilliseconds(1000);
  }
  if (mode == "torn" && argc == 6) {
    NamedLock lock;
    if (!lock.createOrOpen(u16(argv[2]), u16(argv[3])) || !lock.waitFor()) return 2;
    platform::File file = platform::File::open(u16(argv[4]), platform::Access::Append, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    // The first half of a record: whole UTF-16 units, then the low byte of
    // one more, as a write cut short inside a unit leaves it.
    const std::u16string half = u"12/18/26 09:05:07:042 | [INFO] | torn re";
    std::string bytes;
    for (char16_t unit : half) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    bytes += 'c';
    if (!file || !file.append(bytes.data(), bytes.size())) return 3;
    if (!testing_support::writeBytes(u16(argv[5]), "ready")) return 4;
    for (;;) testing_support::sleepMilliseconds(1000);
  }
  if (mode == "advance" && argc == 5) {
    NamedLock lock;
    if (!lock.createOrOpen(u16(argv[2]), u16(argv[3])) || !lock.waitFor()) return 2;
    for (int n = std::atoi(argv[4]); n > 0; --n) lock.advanceGeneration();
    lock.release();
    return 0;
  }
  if (mode == "console" && argc == 4) {
    LogTargetConsole target;
    if (!target.open()) return 2;
    const int id = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    ostrel::Logger logger;
    LogTargetRegistry::instance().addTarget(&target);
    for (int n = 0; n < count; ++n) logger.info(u"child %d record %d", id, n);
    LogTargetRegistry::instance().removeTarget(&target);
    return 0;
  }
  return 1;
}
