#include "rotation.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "children.h"
#include "logging/log_rotation.h"
#include "logging/log_targets.h"
#include "scratch_xfs.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Appends UTF-16 record-like lines to the file until it holds exactly size bytes.
bool growTo(const std::string& path, uint64_t size) {
  std::u16string line = u"12/18/26 09:05:07:042 | [INFO] |  | Brennet | Draxel | FileCopier |  | Draxel | 4242 | ";
  line += u"Copying file 1 of 2: C:\\Program Files\\Corvane\\Quen\\resources\\pack_01\\asset_0048.dat (4096 bytes)\r\n";
  std::string chunk;
  while (chunk.size() < (1u << 20)) {
    chunk.append(reinterpret_cast<const char*>(line.data()), line.size() * 2);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  uint64_t have = fs::file_size(path);
  bool ok = true;
  while (ok && have < size) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - have));
    ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
    have += n;
  }
  // On disk like a log that grew over a workflow, not in dirty pages that
  // the rotation's flush would have to write first.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// The bytes of path in extents that the file system marks shared with
// another file (FIEMAP); -1 when it cannot tell.
long long sharedBytes(const std::string& path, long long& total) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned kExtents = 512;
  std::unique_ptr<char[]> buffer(new char[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)]());
  fiemap* map = reinterpret_cast<fiemap*>(buffer.get());
  long long shared = 0;
  total = 0;
  uint64_t from = 0;
  for (;;) {
    map->fm_start = from;
    map->fm_length = FIEMAP_MAX_OFFSET - from;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    map->fm_mapped_extents = 0;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      ::close(fd);
      return -1;
    }
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
      const fiemap_extent& extent = map->fm_extents[k];
      total += static_cast<long long>(extent.fe_length);
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) shared += static_cast<long long>(extent.fe_length);
      if (extent.fe_flags & FIEMAP_EXTENT_LAST) last = true;
      from = extent.fe_logical + extent.fe_length;
    }
    if (last) break;
  }
  ::close(fd);
  return shared;
}

// The rotation's own copy (copyFileContents: created afresh, copied in the
// kernel, flushed) of a log at the TRACE limit, then the share of the
// backup's bytes that lie in extents shared with the log, in percent.
double copySharesBlocks(const std::string& dir) {
  const std::string folder = dir + "/sharing";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string log = folder + "/Install.log";
  const std::string copy = folder + "/Install.log.copy";
  writeText(log, "");
  double percent = -1;
  ostrel::LogTargetDefault target;
  long long total = 0;
  if (growTo(log, ostrel::rotationLimit(ostrel::kTrace)) && target.copyFileContents(wide(log), wide(copy))) {
    const long long shared = sharedBytes(copy, total);
    if (shared >= 0 && total > 0) percent = 100.0 * static_cast<double>(shared) / static_cast<double>(total);
  }
  fs::remove_all(folder);
  return percent;
}

struct Rows {
  Series rotate, copy, ratio, lockHeld, longestRecord;
};

// Peer started, log grown, cp timed, then the rotation timed under the lock
// while the peer waits for that lock. False with why when a step failed.
bool oneRotation(const std::string& dir, ostrel::LogLevel threshold, Rows& rows, std::string& why) {
  const uint64_t limit = ostrel::rotationLimit(threshold);
  const std::string folder = dir + "/rotation";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string log = folder + "/Install.log";
  ostrel::LogTargetDefault target;
  target.threshold = threshold;
  if (!target.setLogFolder(wide(folder).c_str()) || !target.open() || !target.namedLock()) {
    why = "the target does not open";
    return false;
  }
  // Another writer of the same log, in a process of its own.
  const std::string ready = dir + "/peer.ready", gate = dir + "/peer.gate", times = dir + "/peer.times";
  const std::string waitingMark = times + ".waiting";
  const std::string stop = dir + "/peer.stop";
  for (const std::string& file : {ready, gate, times, waitingMark, stop}) fs::remove(file);
  const int peer = spawn(selfPath(), {"lock-peer", folder, std::to_string(threshold), ready, gate, times, stop});
  if (peer <= 0) {
    why = "the peer does not start";
    return false;
  }
  bool started = false;
  for (int k = 0; k < 30000 && !started; ++k) {  // up to 30 s on a loaded machine
    started = fs::exists(ready);
    if (!started) ::usleep(1000);
  }
  if (!started || !growTo(log, limit)) {
    openGate(gate);
    waitChild(peer);
    why = started ? "the log does not grow" : "the peer does not get ready";
    return false;
  }

  const std::string copied = dir + "/cp-copy.log";
  double start = monotonicSeconds();
  if (run("cp", {log, copied}) != 0) {
    openGate(gate);
    waitChild(peer);
    why = "cp failed";
    return false;
  }
  rows.copy.runs.push_back((monotonicSeconds() - start) * 1e3);
  fs::remove(copied);

  // As a record would: the size check runs under the named lock. The peer
  // is let go once the lock is held, and the rotation starts only when it
  // is about to wait (its own clock read is the last thing before the wait).
  start = monotonicSeconds();
  const bool held = target.namedLock()->waitFor();
  openGate(gate);
  bool waiting = false;
  for (int k = 0; k < 30000 && !waiting; ++k) {
    waiting = fs::exists(waitingMark);
    if (!waiting) ::usleep(100);
  }
  const double rotationStart = monotonicSeconds();
  const bool reopened = target.checkRotation();
  if (held) target.namedLock()->release();
  const double end = monotonicSeconds();
  writeText(stop, "");
  // The lock wait and the gate are not the rotation's.
  rows.rotate.runs.push_back((end - rotationStart) * 1e3);
  target.close();
  const int peerStatus = waitChild(peer);

  uint64_t backupSize = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.rfind("Install ", 0) == 0) backupSize = entry.file_size();
  }
  // The peer's records during the rotation went into the backup (caught
  // up) or the new segment.
  if (!held || !reopened || backupSize < limit || fs::file_size(log) >= limit) {
    char text[160];
    std::snprintf(text, sizeof text, "held %d, reopened %d, backup %llu bytes, log %llu bytes", held, reopened,
                  static_cast<unsigned long long>(backupSize), static_cast<unsigned long long>(fs::file_size(log)));
    why = text;
    return false;
  }
  double waitStart = 0, got = 0, longest = 0;
  int gotIt = 0;
  if (peerStatus != 0 || !waiting ||
      std::sscanf(readText(times).c_str(), "%lf %lf %d %lf", &waitStart, &got, &gotIt, &longest) != 4 || !gotIt) {
    why = "the peer did not get the lock after the rotation (a wait over " + std::to_string(NamedLock::kWaitMs) +
          " ms?)";
    return false;
  }
  // From the rotation's start to the moment the waiting writer has the lock:
  // what a record of another process waits behind.
  rows.lockHeld.runs.push_back((got - rotationStart) * 1e3);
  // The longest any record of that writer waited once the rotation began:
  // the first (behind the size check's hold) or a later one (behind the
  // rotation's steps under the lock).
  rows.longestRecord.runs.push_back(std::max(got - rotationStart, longest) * 1e3);
  rows.ratio.runs.push_back(rows.rotate.runs.back() / rows.copy.runs.back());
  return true;
}

bool rotation(const std::string& dir, const std::string& fsName, ostrel::LogLevel threshold, const std::string& size,
              int repetitions, Report& report) {
  const std::string label = size + ", " + fsName;
  Rows rows{{"rotation, " + label, "ms", {}},
            {"cp of the same file, " + label, "ms", {}},
            {"rotation/cp, " + label, "ratio", {}},
            {"lock held, a peer waiting, " + label, "ms", {}},
            {"longest record of a peer writing through the rotation, " + label, "ms", {}}};
  std::string why;
  for (int r = 0; r < repetitions; ++r) {
    if (!oneRotation(dir, threshold, rows, why)) {
      std::fprintf(stderr, "rotation of %s: %s\n", label.c_str(), why.c_str());
      return false;
    }
  }
  report.add(rows.rotate, "rotation");
  report.add(rows.copy, "rotation");
  report.addRatio(rows.ratio, "rotation", "");
  report.add(rows.lockHeld, "rotation");
  report.add(rows.longestRecord, "rotation");
  fs::remove_all(dir + "/rotation");
  return true;
}

// Every row of one file system, in folder dir on it.
bool onFileSystem(const std::string& dir, const std::string& fsName, int repetitions, Report& report) {
  fs::create_directories(dir);
  const bool ok = rotation(dir, fsName, ostrel::kInfo, "10 MB (INFO)", repetitions, report) &&
                  rotation(dir, fsName, ostrel::kTrace, "50 MB (TRACE)", repetitions, report);
  if (ok) {
    Series shared{"backup in extents shared with the log, 50 MB, " + fsName, "%", {copySharesBlocks(dir)}};
    report.add(shared, "rotation");
  }
  fs::remove_all(dir);
  return ok;
}

}  // namespace

bool runRotation(const std::string& workDir, int repetitions, Report& report) {
  // What cp's figure holds besides the copy: starting a process.
  Series start{"start of a process (true), for cp's figures", "ms", {}};
  for (int r = 0; r < repetitions; ++r) {
    const double at = monotonicSeconds();
    if (run("true", {}) != 0) return false;
    start.runs.push_back((monotonicSeconds() - at) * 1e3);
  }
  report.add(start, "rotation");
  report.note("cp", "the system's cp with its defaults (GNU coreutils 9: --reflink=auto, so a shared-extent "
                    "clone where the file system has them, and no sync)");
  const std::string here = fileSystemOf(workDir);
  if (!onFileSystem(workDir + "/rotation-" + here, here, repetitions, report)) return false;
  ScratchXfs xfs(workDir);
  if (!xfs.mounted()) {
    report.note("rotation on XFS", "skipped: " + xfs.why());
    return true;
  }
  report.note("xfs reflink", "a 1 GiB sparse image in the work folder, mkfs.xfs -m reflink=1, mount -o loop");
  return onFileSystem(xfs.folder() + "/bench", "xfs reflink", repetitions, report);
}

int lockPeerChild(const std::vector<std::string>& args) {
  if (args.size() != 7) return 1;
  const std::string& folder = args[1];
  const std::string& times = args[5];
  ostrel::LogTargetDefault target;
  target.threshold = static_cast<ostrel::LogLevel>(std::atoi(args[2].c_str()));
  if (!target.setLogFolder(wide(folder).c_str()) || !target.open() || !target.namedLock()) return 2;
  if (!writeText(args[3], "ready")) return 3;
  // A bench that died leaves no gate to open: give up with it, not after
  // polling for good.
  const pid_t parent = ::getppid();
  while (!fs::exists(args[4])) {
    if (::getppid() != parent) return 4;
    ::usleep(200);
  }
  writeText(times + ".waiting", "");
  // Records, one after the other, until the rotation is over: the first
  // waits behind the lock the bench holds, each later one behind whatever
  // of the rotation holds the lock then. The record time stays, so that
  // this writer runs no size check of its own.
  const std::u16string text = u"a record of the peer, written while the log rotates";
  const double waitStart = monotonicSeconds();
  double gotAt = 0;
  double longest = 0;
  bool got = true;
  for (int n = 0; got && (n == 0 || !fs::exists(args[6])); ++n) {
    const double before = monotonicSeconds();
    got = target.write(ostrel::kInfo, u"", u"Brennet", u"Bench", u"", u"", u"", text.c_str(), nullptr, 0, true) &&
          target.useNamedLock();
    const double after = monotonicSeconds();
    if (n == 0) {
      gotAt = after;
    } else {
      longest = std::max(longest, after - before);
    }
    if (::getppid() != parent) return 4;
  }
  target.close();
  char text8[128];
  std::snprintf(text8, sizeof text8, "%.9f %.9f %d %.9f", waitStart, gotAt, got ? 1 : 0, longest);
  return writeText(times, text8) ? 0 : 3;
}

}  // namespace bench
