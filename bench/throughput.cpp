#include "throughput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "children.h"
#include "platform/platform.h"
#include "probe_writer.h"
#include "session.h"
#include "spdlog_writer.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// Builds the full text of record n from its number and the total alone, which lets takeMessage
// compare a logged message character by character. Anything past 255 characters is cut.
std::string message(int n, int total) {
  char text[256];
  std::snprintf(text, sizeof text, "Copying file %d of %d: %s (%d bytes)", n, total, recordPath(n), recordBytes(n));
  return text;
}

// ---- The writers, n = writer * count + k -----------------------------

void veskinRecords(int writer, int count, int total) {
  // Each writer owns one block of numbers: with count 50000, writer 2 sends records 100000 to
  // 149999. The blocks never overlap, which the exactly-once check relies on. Callers hold a ready
  // BenchSession while this runs.
  const VeskinLogCallback callback = BenchSession::callback();
  for (int k = 0; k < count; ++k) sendRecord(callback, writer * count + k, total);
}

// The probe (probe_writer.h): the same records through its callback.
void probeRecords(int writer, int count, int total) {
  for (int k = 0; k < count; ++k) sendRecord(&probeLogCallback, writer * count + k, total);
}

// The probe's lines of records first .. first + count - 1, laid out
// beforehand, for the probe's lock, clock, stamp and write alone.
std::vector<std::u16string> probeLines(int first, int count, int total) {
  std::vector<std::u16string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) lines.push_back(probeRecordLine(first + k, total));
  return lines;
}

// Answers false when the probe refused a line or could not write it.
bool probeWriteLines(const std::vector<std::u16string>& lines, size_t from, size_t count) {
  bool ok = true;
  for (size_t i = from; i < from + count; ++i) ok = probeWriteLine(lines[i].data(), lines[i].size()) == 0 && ok;
  return ok;
}

void rawLines(int fd, const std::vector<std::string>& lines, int writer, int writers) {
  for (size_t i = static_cast<size_t>(writer); i < lines.size(); i += static_cast<size_t>(writers)) {
    const ssize_t written = ::write(fd, lines[i].data(), lines[i].size());
    (void)written;
  }
}

// The raw loop with the log's cross-process lock taken around each write,
// as Veskin takes it: what the lock costs by itself, without the record's
// own work in between.
bool lockedRawLines(int fd, const std::string& file, const std::vector<std::string>& lines, int writer,
                    int writers) {
  const fs::path path(file);
  const std::string folder = path.parent_path().string(), name = path.filename().string();
  platform::NamedMutex lock;
  if (!lock.createOrOpen(std::u16string(folder.begin(), folder.end()), std::u16string(name.begin(), name.end()))) {
    return false;
  }
  for (size_t i = static_cast<size_t>(writer); i < lines.size(); i += static_cast<size_t>(writers)) {
    if (lock.wait(10000) != platform::NamedMutex::Wait::Owned) return false;
    const ssize_t written = ::write(fd, lines[i].data(), lines[i].size());
    (void)written;
    lock.release();
  }
  return true;
}

// The raw loop again under the cheapest hand-off a lock between processes
// can have: one word in a shared file, taken by an atomic exchange, waited
// for by spinning (no system call, no sleep, nothing done when a holder
// dies). No lock that keeps the log's guarantees can be cheaper; whatever
// this loop loses against the bare one is what any lock around each append
// costs on this machine.
bool spinLockedRawLines(int fd, const std::string& wordFile, const std::vector<std::string>& lines, int writer,
                        int writers) {
  const int wordFd = ::open(wordFile.c_str(), O_RDWR | O_CLOEXEC);
  if (wordFd < 0) return false;
  void* mapped = ::mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, wordFd, 0);
  ::close(wordFd);
  if (mapped == MAP_FAILED) return false;
  uint32_t* word = static_cast<uint32_t*>(mapped);
  for (size_t i = static_cast<size_t>(writer); i < lines.size(); i += static_cast<size_t>(writers)) {
    while (__atomic_exchange_n(word, 1u, __ATOMIC_ACQUIRE) != 0) {
      while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) platform::spinPause();
    }
    const ssize_t written = ::write(fd, lines[i].data(), lines[i].size());
    (void)written;
    __atomic_store_n(word, 0u, __ATOMIC_RELEASE);
  }
  ::munmap(mapped, sizeof(uint32_t));
  return true;
}

// ---- In one process ---------------------------------------------------------

double veskinInProcess(const std::string& folder, int count, int threads) {
  // Widens the path one byte at a time, which presumes an ASCII path.
  BenchSession session(std::u16string(folder.begin(), folder.end()));
  if (!session.ready()) return 0;
  // The division drops a remainder: 10 records on 4 threads become 2 each, and the rate then
  // counts 8, not 10.
  const int each = count / threads;
  // Only the sending is timed. The session is set up before this and torn down after the rate is
  // worked out, yet before the caller reads the log.
  const double seconds = onThreads(threads, [&](int t) { veskinRecords(t, each, each * threads); });
  return each * threads / seconds;
}

// The header-only spdlog runs in a program of its own; it times itself the
// same way, from the release of its threads to the last one's end.
double spdlogHeaderOnlyInProcess(const std::string& file, int count, int threads) {
  // The child hands its rate back in a small file. An old one is removed first, or a child that
  // wrote nothing would pass off the previous figure as its own.
  const std::string rate = file + ".rate";
  fs::remove(rate);
  if (run(BENCH_SPDLOG_HEADER_ONLY, {"threads", file, std::to_string(count), std::to_string(threads), rate}) != 0) {
    return 0;
  }
  // Text that is no number gives 0 here, which repetition treats as a failed run.
  return std::atof(readText(rate).c_str());
}

double probeInProcess(const std::string& file, int count, int threads) {
  if (!probeOpen(file)) return 0;
  const int each = count / threads;
  const double seconds = onThreads(threads, [&](int t) { probeRecords(t, each, each * threads); });
  probeClose();
  return each * threads / seconds;
}

double probeLinesInProcess(const std::string& file, int count, int threads) {
  const int each = count / threads;
  const std::vector<std::u16string> lines = probeLines(0, each * threads, each * threads);
  if (lines.empty() || lines.front().empty() || !probeOpen(file)) return 0;
  std::atomic<bool> ok{true};
  const double seconds = onThreads(threads, [&](int t) {
    if (!probeWriteLines(lines, static_cast<size_t>(t) * each, static_cast<size_t>(each))) ok = false;
  });
  probeClose();
  return ok ? each * threads / seconds : 0;
}

double rawInProcess(const std::string& file, const std::vector<std::string>& lines, int threads) {
  // All threads share this one descriptor. O_TRUNC is fine here because the file is opened once,
  // before any thread writes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const double seconds = onThreads(threads, [&](int t) { rawLines(fd, lines, t, threads); });
  ::close(fd);
  // The rate counts the lines handed in, so an empty list gives 0 and the run is taken as failed.
  return static_cast<double>(lines.size()) / seconds;
}

// ---- In several processes ---------------------------------------------------

const char* modeName(Writer writer) {
  switch (writer) {
    case Writer::Veskin: return "child-veskin";
    case Writer::Spdlog:
    case Writer::SpdlogHeaderOnly: return "child-spdlog";
    case Writer::Probe: return "child-probe";
    case Writer::ProbeLines: return "child-probe-lines";
    default: return "child-raw";
  }
}

// target: the folder (Veskin) or the file; source: the Veskin log whose lines
// the raw writers send.
double inChildren(const std::string& program, const char* mode, const std::string& dir, const std::string& target,
                  const std::string& source, int processes, int each);

double inProcesses(Writer writer, const std::string& dir, const std::string& target, const std::string& source,
                   int processes, int each) {
  const std::string program = writer == Writer::SpdlogHeaderOnly ? BENCH_SPDLOG_HEADER_ONLY : selfPath();
  return inChildren(program, modeName(writer), dir, target, source, processes, each);
}

double inChildren(const std::string& program, const char* mode, const std::string& dir, const std::string& target,
                  const std::string& source, int processes, int each) {
  const std::string gate = dir + "/gate";
  fs::remove(gate);
  std::vector<int> pids;
  for (int id = 0; id < processes; ++id) {
    const std::string times = dir + "/times." + std::to_string(id);
    fs::remove(times);
    pids.push_back(spawn(program, {mode, target, source, std::to_string(id), std::to_string(processes),
                                      std::to_string(each), gate, times}));
  }
  // The children set up, then wait at the gate.
  ::usleep(300 * 1000);
  openGate(gate);
  bool ok = true;
  for (int pid : pids) ok = waitChild(pid) == 0 && ok;
  if (!ok) return 0;
  double first = 1e300, last = 0;
  for (int id = 0; id < processes; ++id) {
    double start = 0, end = 0;
    if (std::sscanf(readText(dir + "/times." + std::to_string(id)).c_str(), "%lf %lf", &start, &end) != 2) return 0;
    first = std::min(first, start);
    last = std::max(last, end);
  }
  return processes * static_cast<double>(each) / (last - first);
}

// ---- Checking the logs ------------------------------------------------------

std::vector<std::string> splitOn(const std::string& text, const std::string& separator) {
  // The result has one part more than there are separators, so it is never empty: "a,b," split at
  // "," gives "a", "b" and "". linesOf relies on that last part. The separator must not be empty,
  // or the loop would not advance.
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Checks the shape only: a 0 in the picture accepts any digit and every other character must match
// exactly. A month of 99 passes.
bool isTimeStamp(const std::string& text) {
  const char* picture = "00/00/00 00:00:00:000";
  if (text.size() != std::strlen(picture)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (picture[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != picture[i]) return false;
  }
  return true;
}

bool isNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The message must be record n of total for some n not seen yet.
bool takeMessage(const std::string& text, int total, std::vector<char>& seen, std::string& why) {
  // The number is read first because it decides which text to expect. The range check must come
  // before seen is indexed, and it also refuses records left by a run with another total.
  int n = -1, given = -1;
  if (std::sscanf(text.c_str(), "Copying file %d of %d:", &n, &given) != 2 || given != total || n < 0 || n >= total) {
    why = "not a record of this run: " + text;
    return false;
  }
  // The scan above reads only the start of the message; comparing the whole text finds damage
  // further on, such as two records mixed into one line.
  if (text != message(n, total)) {
    why = "record " + std::to_string(n) + " damaged: " + text;
    return false;
  }
  if (seen[static_cast<size_t>(n)]) {
    why = "record " + std::to_string(n) + " twice";
    return false;
  }
  seen[static_cast<size_t>(n)] = 1;
  return true;
}

// takeMessage refuses repeats and this refuses gaps; together they establish that each record is
// there exactly once. Only the first gap is reported.
bool allSeen(const std::vector<char>& seen, std::string& why) {
  for (size_t n = 0; n < seen.size(); ++n) {
    if (!seen[n]) {
      why = "record " + std::to_string(n) + " missing";
      return false;
    }
  }
  return true;
}

// The lines of a file split at CR LF; false when text follows the last one.
bool linesOf(const std::string& text, std::vector<std::string>& lines) {
  // A text ending in CR LF leaves an empty last part, which is dropped. Any other ending leaves
  // the start of an unfinished line there. An empty text passes with no lines, and allSeen then
  // reports the first record missing.
  lines = splitOn(text, "\r\n");
  if (!lines.back().empty()) return false;
  lines.pop_back();
  return true;
}

}  // namespace

std::vector<std::string> finishedLines(const std::string& logPath) {
  const std::string bytes = readText(logPath);
  std::vector<std::string> lines;
  // Skips the two-byte mark when there is one, so that the first line does not carry it into the
  // raw file.
  size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                         static_cast<unsigned char>(bytes[1]) == 0xFE
                     ? 2
                     : 0;
  // Steps by whole two-byte units, so a match cannot begin in the middle of one. For the mark,
  // "A", CR, LF, the match is at byte 4, the line is bytes 2 to 7 and the next starts at 8. Bytes
  // after the last CR LF are left out.
  for (size_t i = start; i + 3 < bytes.size(); i += 2) {
    // The length 4 is needed because the literal holds zero bytes and would otherwise end at the
    // first.
    if (bytes.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) {
      lines.push_back(bytes.substr(start, i + 4 - start));
      start = i + 4;
      i += 2;
    }
  }
  return lines;
}

bool checkVeskinLog(const std::string& path, int writers, int count, std::string& why) {
  const std::string bytes = readText(path);
  // The mark and an even size come first; the loop below reads bytes in pairs and would run past
  // the end of an odd file.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE || bytes.size() % 2 != 0) {
    why = "no UTF-16LE log with its mark";
    return false;
  }
  std::string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 2; i < bytes.size(); i += 2) {
    // The records are plain ASCII, so each high byte must be zero. The text can then be narrowed
    // and split by the same helpers as the spdlog logs.
    if (bytes[i + 1] != 0 || static_cast<unsigned char>(bytes[i]) >= 0x80) {
      why = "a unit outside ASCII";
      return false;
    }
    text += bytes[i];
  }
  std::vector<std::string> lines;
  if (!linesOf(text, lines)) {
    why = "a torn last line";
    return false;
  }
  const int total = writers * count;
  std::vector<char> seen(static_cast<size_t>(total), 0);
  // These are fields 1 to 7 of a line. Field 0 is the time, field 8 a number and field 9 the
  // message. The size test in the loop runs first, so the comparison never reads past a short
  // line.
  const std::vector<std::string> columns = {"[INFO]", "", "Brennet", "Draxel", "FileCopier", "", "Draxel"};
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = splitOn(line, " | ");
    if (fields.size() != 10 || !isTimeStamp(fields[0]) || !isNumber(fields[8]) ||
        !std::equal(columns.begin(), columns.end(), fields.begin() + 1)) {
      why = "not a whole record: " + line;
      return false;
    }
    if (!takeMessage(fields[9], total, seen, why)) return false;
  }
  return allSeen(seen, why);
}

bool checkSpdlogLog(const std::string& path, int writers, int count, std::string& why) {
  std::vector<std::string> lines;
  if (!linesOf(readText(path), lines)) {
    why = "a torn last line";
    return false;
  }
  const int total = writers * count;
  std::vector<char> seen(static_cast<size_t>(total), 0);
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = splitOn(line, " | ");
    // Looser than the Veskin check: fields 2 to 7 must exist but their contents are not compared.
    if (fields.size() != 10 || !isTimeStamp(fields[0]) || fields[1] != "[info]" || !isNumber(fields[8])) {
      why = "not a whole line: " + line;
      return false;
    }
    if (!takeMessage(fields[9], total, seen, why)) return false;
  }
  return allSeen(seen, why);
}

int recordsChild(const std::vector<std::string>& args) {
  if (args.size() < 4) return 1;
  const std::string& kind = args[1];
  const std::string& dir = args[2];
  const int count = std::atoi(args[3].c_str());
  if (kind == "veskin") {
    BenchSession session(std::u16string(dir.begin(), dir.end()));
    if (!session.ready()) return 2;
    veskinRecords(0, count, count);
  } else if (kind == "spdlog") {
    return spdlogRecordsChild(dir, count);
  } else if (kind == "probe") {
    if (!probeOpen(dir + "/probe.log")) return 2;
    probeRecords(0, count, count);
    probeClose();
  } else if (kind == "probe-lines") {
    // The lines laid out first (outside what is counted: only the inside
    // of probeWriteLine is).
    const std::vector<std::u16string> lines = probeLines(0, count, count);
    if (!probeOpen(dir + "/probe.log")) return 2;
    const bool ok = probeWriteLines(lines, 0, lines.size());
    probeClose();
    if (!ok) return 2;
  } else if (kind == "raw" && args.size() == 5) {
    // The first 16 finished lines of a Veskin log, taken in turn: a small
    // set-up, so that what the two runs differ in is the write loop alone.
    std::vector<std::string> lines = finishedLines(args[4]);
    if (lines.size() < 16) return 2;
    lines.resize(16);
    const int fd = ::open((dir + "/raw.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    for (int k = 0; k < count; ++k) {
      const std::string& line = lines[static_cast<size_t>(k) % 16];
      const ssize_t written = ::write(fd, line.data(), line.size());
      (void)written;
    }
    ::close(fd);
  } else {
    return 1;
  }
  return 0;
}

// ---- The child modes --------------------------------------------------------

// args: mode target source id writers each gate times
int throughputChild(const std::vector<std::string>& args) {
  if (args.size() != 8) return 1;
  const std::string& mode = args[0];
  const std::string& target = args[1];
  const int id = std::atoi(args[3].c_str());
  const int writers = std::atoi(args[4].c_str());
  const int each = std::atoi(args[5].c_str());
  const std::string& gate = args[6];
  double start = 0, end = 0;
  if (mode == "child-veskin") {
    BenchSession session(std::u16string(target.begin(), target.end()));
    if (!session.ready()) return 2;
    waitForGate(gate);
    start = monotonicSeconds();
    veskinRecords(id, each, each * writers);
    end = monotonicSeconds();
  } else if (mode == "child-spdlog") {
    return spdlogProcessChild(args);
  } else if (mode == "child-probe" || mode == "child-probe-lines") {
    const bool lined = mode == "child-probe-lines";
    const std::vector<std::u16string> lines =
        lined ? probeLines(id * each, each, each * writers) : std::vector<std::u16string>();
    if (!probeOpen(target)) return 2;
    waitForGate(gate);
    start = monotonicSeconds();
    bool ok = true;
    if (lined) {
      ok = probeWriteLines(lines, 0, lines.size());
    } else {
      probeRecords(id, each, each * writers);
    }
    end = monotonicSeconds();
    probeClose();
    if (!ok) return 4;
  } else if (mode == "child-raw" || mode == "child-raw-locked" || mode == "child-raw-spin") {
    const std::vector<std::string> lines = finishedLines(args[2]);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    waitForGate(gate);
    start = monotonicSeconds();
    bool ok = true;
    if (mode == "child-raw") {
      rawLines(fd, lines, id, writers);
    } else if (mode == "child-raw-spin") {
      ok = spinLockedRawLines(fd, target + ".word", lines, id, writers);
    } else {
      ok = lockedRawLines(fd, target, lines, id, writers);
    }
    end = monotonicSeconds();
    ::close(fd);
    if (!ok) return 4;
  } else {
    return 1;
  }
  char times[64];
  std::snprintf(times, sizeof times, "%.9f %.9f", start, end);
  return writeText(args[7], times) ? 0 : 3;
}

// ---- The benchmark ----------------------------------------------------------

namespace {

// The writers of one group, Veskin's ratios to its yardsticks and the
// probe's to the raw loop.
struct Group {
  Series veskin, spdlog, spdlogHeaderOnly, probe, probeLines, raw, vsRaw, vsSpdlog, vsSpdlogHeaderOnly, probeVsRaw,
      probeLinesVsRaw, vsProbe;
};

Group group(const std::string& label) {
  return {{"Veskin callback, " + label, "records/s", {}},
          {"spdlog compiled, flush each, " + label, "records/s", {}},
          {"spdlog header-only, flush each, " + label, "records/s", {}},
          {"probe, " + label, "records/s", {}},
          {"probe lock+clock+stamp+write, " + label, "records/s", {}},
          {"raw O_APPEND write, " + label, "records/s", {}},
          {"Veskin/raw, " + label, "ratio", {}},
          {"Veskin/spdlog compiled, " + label, "ratio", {}},
          {"Veskin/spdlog header-only, " + label, "ratio", {}},
          {"probe/raw, " + label, "ratio", {}},
          {"probe lock+clock+stamp+write/raw, " + label, "ratio", {}},
          {"Veskin/probe, " + label, "ratio", {}}};
}

void addGroup(Report& report, const Group& g, const std::string& name, const std::string& rawTarget,
              const std::string& spdlogTarget) {
  report.add(g.veskin, name);
  report.add(g.spdlog, name);
  report.add(g.spdlogHeaderOnly, name);
  report.add(g.probe, name);
  report.add(g.probeLines, name);
  report.add(g.raw, name);
  report.addRatio(g.vsRaw, name, rawTarget);
  report.addRatio(g.vsSpdlog, name, spdlogTarget);
  report.addRatio(g.vsSpdlogHeaderOnly, name, "");
  report.addRatio(g.probeVsRaw, name, "");
  report.addRatio(g.probeLinesVsRaw, name, "");
  report.addRatio(g.vsProbe, name, "");
}

// One repetition: the six writers in an order that turns with r, then the
// checks. Answers false (with why) when a log is wrong.
bool repetition(int r, const std::string& dir, int writers, int count,
                const std::function<double(Writer, const std::string& target, const std::string& source)>& measure,
                Group& g, std::string& why) {
  const std::string folder = dir + "/veskin";
  const std::string veskinLog = folder + "/Install.log";
  const std::string spdlogFile = dir + "/spdlog.log";
  const std::string headerOnlyFile = dir + "/spdlog-header-only.log";
  const std::string probeFile = dir + "/probe.log";
  const std::string probeLinesFile = dir + "/probe-lines.log";
  const std::string rawFile = dir + "/raw.log";
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const std::string& file : {spdlogFile, headerOnlyFile, probeFile, probeFile + ".lock", probeLinesFile,
                                  probeLinesFile + ".lock", rawFile}) {
    fs::remove(file);
  }
  // The raw writers need Veskin's finished lines, so Veskin goes before
  // them; every writer takes the other places in turn.
  const Writer V = Writer::Veskin, S = Writer::Spdlog, H = Writer::SpdlogHeaderOnly, R = Writer::Raw,
               P = Writer::Probe, L = Writer::ProbeLines;
  const Writer orders[6][6] = {{V, S, H, R, P, L}, {P, S, V, R, L, H}, {L, H, V, P, R, S},
                               {S, V, L, R, H, P}, {H, L, V, S, P, R}, {V, P, R, L, S, H}};
  double veskin = 0, spdlog = 0, headerOnly = 0, probe = 0, probeLines = 0, raw = 0;
  for (Writer writer : orders[r % 6]) {
    switch (writer) {
      case Writer::Veskin: veskin = measure(writer, folder, ""); break;
      case Writer::Spdlog: spdlog = measure(writer, spdlogFile, ""); break;
      case Writer::SpdlogHeaderOnly: headerOnly = measure(writer, headerOnlyFile, ""); break;
      case Writer::Probe: probe = measure(writer, probeFile, ""); break;
      case Writer::ProbeLines: probeLines = measure(writer, probeLinesFile, ""); break;
      case Writer::Raw: raw = measure(writer, rawFile, veskinLog); break;
    }
  }
  if (veskin <= 0 || spdlog <= 0 || headerOnly <= 0 || probe <= 0 || probeLines <= 0 || raw <= 0) {
    why = "a run failed";
    return false;
  }
  if (!checkVeskinLog(veskinLog, writers, count, why)) return false;
  if (!checkSpdlogLog(spdlogFile, writers, count, why)) return false;
  if (!checkSpdlogLog(headerOnlyFile, writers, count, why)) {
    why = "header-only: " + why;
    return false;
  }
  // The probe writes Veskin's record lines: the same check.
  if (!checkVeskinLog(probeFile, writers, count, why)) {
    why = "probe: " + why;
    return false;
  }
  if (!checkVeskinLog(probeLinesFile, writers, count, why)) {
    why = "probe lock+clock+stamp+write: " + why;
    return false;
  }
  // The raw file holds the same lines, only in the order of its writers.
  if (fs::file_size(rawFile) + 2 != fs::file_size(veskinLog)) {
    why = "raw file is not Veskin's lines";
    return false;
  }
  g.veskin.runs.push_back(veskin);
  g.spdlog.runs.push_back(spdlog);
  g.spdlogHeaderOnly.runs.push_back(headerOnly);
  g.probe.runs.push_back(probe);
  g.probeLines.runs.push_back(probeLines);
  g.raw.runs.push_back(raw);
  g.vsRaw.runs.push_back(veskin / raw);
  g.vsSpdlog.runs.push_back(veskin / spdlog);
  g.vsSpdlogHeaderOnly.runs.push_back(veskin / headerOnly);
  g.probeVsRaw.runs.push_back(probe / raw);
  g.probeLinesVsRaw.runs.push_back(probeLines / raw);
  g.vsProbe.runs.push_back(veskin / probe);
  return true;
}

// Veskin, spdlog in both forms and the raw loop, count records on `threads`
// threads of one process each.
double inOneProcess(Writer writer, const std::string& target, const std::string& source, int count, int threads) {
  switch (writer) {
    case Writer::Veskin: return veskinInProcess(target, count, threads);
    case Writer::Spdlog: return spdlogInProcess(target, count, threads);
    case Writer::SpdlogHeaderOnly: return spdlogHeaderOnlyInProcess(target, count, threads);
    case Writer::Probe: return probeInProcess(target, count, threads);
    case Writer::ProbeLines: return probeLinesInProcess(target, count, threads);
    default: return rawInProcess(target, finishedLines(source), threads);
  }
}

}  // namespace

bool runThroughput(const std::string& workDir, const ThroughputOptions& options, Report& report) {
  const std::string dir = workDir + "/throughput";
  fs::create_directories(dir);
  std::string why;
  report.note("spdlog", std::string("1.10 as the compiled library (libspdlog.so, veskin_bench) and header-only "
                                    "(veskin_bench_spdlog_header_only, a child process); both with Debian's "
                                    "libfmt; this build's form: ") +
                            spdlogForm());

  // 1. One thread.
  Group single = group("1 thread");
  auto one = [&](Writer writer, const std::string& target, const std::string& source) {
    return inOneProcess(writer, target, source, options.records, 1);
  };
  for (int r = -1; r < options.repetitions; ++r) {  // r = -1 warms up and is dropped
    Group scratch = group("");
    if (!repetition(r < 0 ? 0 : r, dir, 1, options.records, one, r < 0 ? scratch : single, why)) {
      std::fprintf(stderr, "throughput, 1 thread: %s\n", why.c_str());
      return false;
    }
  }
  addGroup(report, single, "log 1 proc", ">= 0.90", ">= 1.15");

  // 2a. Several threads of one process.
  const int w = options.writers;
  const int each = options.concurrentRecords / w;
  const std::string label = std::to_string(w);
  Group threads = group(label + " threads");
  auto many = [&](Writer writer, const std::string& target, const std::string& source) {
    return inOneProcess(writer, target, source, each * w, w);
  };
  for (int r = 0; r < options.repetitions; ++r) {
    if (!repetition(r, dir, w, each, many, threads, why)) {
      std::fprintf(stderr, "throughput, %d threads: %s\n", w, why.c_str());
      return false;
    }
  }
  addGroup(report, threads, "log threads", ">= 0.95", "");

  // 2b. Several processes on one file.
  Group processes = group(label + " processes");
  auto apart = [&](Writer writer, const std::string& target, const std::string& source) {
    return inProcesses(writer, dir, target, source, w, each);
  };
  for (int r = 0; r < options.repetitions; ++r) {
    if (!repetition(r, dir, w, each, apart, processes, why)) {
      std::fprintf(stderr, "throughput, %d processes: %s\n", w, why.c_str());
      return false;
    }
  }
  addGroup(report, processes, "log procs", ">= 0.95", "");

  // 2c. What a cross-process lock costs by itself: the raw loop of the
  // processes again, on the lines of the last Veskin run, bare, under the
  // log's named lock, and under a bare spin lock (the floor of any lock),
  // back to back in an order that turns.
  const std::string source = dir + "/veskin/Install.log";
  Series bare{"raw O_APPEND write, " + label + " processes", "records/s", {}};
  Series locked{"raw write under the named lock, " + label + " processes", "records/s", {}};
  Series spun{"raw write under a bare spin lock, " + label + " processes", "records/s", {}};
  Series lockedVsBare{"raw under the lock/raw, " + label + " processes", "ratio", {}};
  Series spunVsBare{"raw under a spin lock/raw, " + label + " processes", "ratio", {}};
  const uintmax_t sourceBytes = fs::file_size(source);
  static const char* const kModes[3] = {"child-raw", "child-raw-locked", "child-raw-spin"};
  static const char* const kFiles[3] = {"/bare.log", "/locked.log", "/spun.log"};
  for (int r = 0; r < options.repetitions; ++r) {
    double rates[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const int which = (k + r) % 3;
      const std::string file = dir + kFiles[which];
      fs::remove(file);
      if (which == 2 && !writeText(file + ".word", std::string(sizeof(uint32_t), '\0'))) return false;
      rates[which] = inChildren(selfPath(), kModes[which], dir, file, source, w, each);
      if (rates[which] <= 0 || fs::file_size(file) + 2 != sourceBytes) {
        std::fprintf(stderr, "throughput, %d processes under a lock: a run failed\n", w);
        return false;
      }
    }
    bare.runs.push_back(rates[0]);
    locked.runs.push_back(rates[1]);
    spun.runs.push_back(rates[2]);
    lockedVsBare.runs.push_back(rates[1] / rates[0]);
    spunVsBare.runs.push_back(rates[2] / rates[0]);
  }
  const std::string lockGroup = "lock procs";
  report.add(bare, lockGroup);
  report.add(locked, lockGroup);
  report.add(spun, lockGroup);
  report.addRatio(lockedVsBare, lockGroup, "");
  report.addRatio(spunVsBare, lockGroup, "");
  fs::remove_all(dir);
  return true;
}

}  // namespace bench
