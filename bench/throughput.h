// throughput.h - records per second through the log callback, beside spdlog
// (compiled and header-only) with a flush after every record, beside the
// probe (probe_writer.h: the smallest writer with the guarantees of
// Veskin's record path, whole and without its formatting) and beside the
// bare write() of the same finished lines, in one thread, several threads and
// several processes.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

enum class Writer { Veskin, Spdlog, SpdlogHeaderOnly, Raw, Probe, ProbeLines };

struct ThroughputOptions {
  int records = 200000;     // per run, one process
  int repetitions = 7;
  int writers = 4;          // threads or processes of the concurrent runs
  int concurrentRecords = 200000;  // per run, all writers together
};

// The finished lines of a Veskin log (UTF-16LE, CR LF included), mark left out.
std::vector<std::string> finishedLines(const std::string& logPath);

// Checks that every line of a log is one whole record of the benchmark and
// that each record n of writers x count is there exactly once.
bool checkVeskinLog(const std::string& path, int writers, int count, std::string& why);
bool checkSpdlogLog(const std::string& path, int writers, int count, std::string& why);

// Benchmarks 1 and 2; every run's log is checked, a failed check ends the run
// with an error.
bool runThroughput(const std::string& workDir, const ThroughputOptions& options, Report& report);

// The child modes of the process runs; answers the exit status.
int throughputChild(const std::vector<std::string>& args);

// "records <veskin|spdlog|probe|probe-lines|raw> <dir> <count> [<log of
// finished lines>]": the
// set-up of one writer, then count records from one thread, then the
// tear-down. Run under callgrind with count 0 and with count N.
int recordsChild(const std::vector<std::string>& args);

}  // namespace bench
