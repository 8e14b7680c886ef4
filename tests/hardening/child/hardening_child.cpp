// hardening_child - the other processes of the hardening suite. Every mode
// logs to the file at <path> under the named lock <lockname>, a name of the
// test's own, so that no other test meets the lock.
//
//   append <path> <lockname> <id> <count> <pad>   count records
//                                                  "child <id> record <n> <pad x's>"
//   rotate <path> <lockname> <id> <count> <pad> <pause>
//                                                  the same with record times
//                                                  1000 s apart (a size check
//                                                  before every record) and a
//                                                  pause of <pause> ms after each
//   hold <folder> <lockname> <readyfile>           takes the lock of a log in
//                                                  folder, creates readyfile,
//                                                  waits to be killed
#include <cstdarg>
#include <cstdlib>
#include <string>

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
  if (!target.open()) return 2;
  uint64_t time = rotate ? Clock::nowMillis() : 0;
  for (int n = 0; n < count; ++n) {
    if (rotate) time += 1000 * 1000;
    writeAt(target, time, u"child %d record %d %s", id, n, padding.c_str());
    if (pauseMs > 0) testing_support::sleepMilliseconds(static_cast<uint32_t>(pauseMs));
  }
  // A lock that timed out drops records silently: tell the test.
  const bool lockKept = target.useNamedLock;
  target.close();
  return lockKept ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string mode = argv[1];
  if (mode == "append" && argc == 7) return writeRecords(argv, false);
  if (mode == "rotate" && argc == 8) return writeRecords(argv, true);
  if (mode == "hold" && argc == 5) {
    NamedLock lock;
    if (!lock.createOrOpen(u16(argv[2]), u16(argv[3])) || !lock.waitFor()) return 2;
    if (!testing_support::writeBytes(u16(argv[4]), "ready")) return 3;
    for (;;) testing_support::sleepMilliseconds(1000);
  }
  return 1;
}
