// veskin_bench - the benchmarks of the log path and of the work around it.
//
//   veskin_bench [--quick] [--out results.json] [--work <dir>] [--only <group>...]
//
// runs every group (throughput, instructions, rotation, costs, outcome,
// outcome-burst, memory, cycle, log-reader, install), prints the table and
// writes it as JSON. The other modes (child-*, records, host, burst-host,
// lock-peer) are the processes that the groups start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "children.h"
#include "costs.h"
#include "install.h"
#include "instructions.h"
#include "log_reader.h"
#include "memory.h"
#include "outcome_burst.h"
#include "outcome_events.h"
#include "rotation.h"
#include "scratch_xfs.h"
#include "session_cycle.h"
#include "stats.h"
#include "throughput.h"

namespace fs = std::filesystem;

namespace {

std::string machine() {
  std::string model = "unknown";
  FILE* info = std::fopen("/proc/cpuinfo", "r");
  if (info != nullptr) {
    char line[512];
    while (std::fgets(line, sizeof line, info)) {
      if (std::strncmp(line, "model name", 10) == 0) {
        const char* colon = std::strchr(line, ':');
        model = colon ? colon + 2 : line;
        if (!model.empty() && model.back() == '\n') model.pop_back();
        break;
      }
    }
    std::fclose(info);
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " CPUs";
}

// The session's end and start beside four threads logging without pause,
// and alone (session_cycle.h): the mean and the longest cycle of each run.
bool runCycle(const std::string& work, int repetitions, int cycles, bench::Report& report) {
  const std::string folder = work + "/cycle";
  fs::create_directories(folder);
  std::u16string wide;
  for (char c : folder) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  bench::Series alone{"session end + start, alone", "ms", {}};
  bench::Series flooded{"session end + start, 4 threads logging", "ms", {}};
  bench::Series worstAlone{"longest end + start, alone", "ms", {}};
  bench::Series worstFlooded{"longest end + start, 4 threads logging", "ms", {}};
  bench::Series added{"end + start: 4 threads logging - alone", "ms", {}};
  for (int run = 0; run < repetitions; ++run) {
    // The order turns with the run.
    bench::CycleFigures quiet, busy;
    if (run % 2 == 0) {
      quiet = bench::measureSessionCycles(wide, cycles, 0);
      busy = bench::measureSessionCycles(wide, cycles, 4);
    } else {
      busy = bench::measureSessionCycles(wide, cycles, 4);
      quiet = bench::measureSessionCycles(wide, cycles, 0);
    }
    if (busy.flooded <= 0) return false;
    alone.runs.push_back(quiet.meanMs);
    flooded.runs.push_back(busy.meanMs);
    worstAlone.runs.push_back(quiet.worstMs);
    worstFlooded.runs.push_back(busy.worstMs);
    added.runs.push_back(busy.meanMs - quiet.meanMs);
  }
  report.add(alone, "cycle");
  report.add(flooded, "cycle");
  report.add(worstAlone, "cycle");
  report.add(worstFlooded, "cycle");
  report.addRatio(added, "cycle", "a few ms");
  report.note("cycle", std::to_string(cycles) + " cycles per run: exit summary, session withdrawn and closed, a new one "
                       "opened on the same folder and published, its first record");
  fs::remove_all(folder);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].rfind("child-", 0) == 0) return bench::throughputChild(args);
  if (!args.empty() && args[0] == "records") return bench::recordsChild(args);
  if (!args.empty() && args[0] == "host") return bench::hostChild(args);
  if (!args.empty() && args[0] == "burst-host") return bench::burstHostChild(args);
  if (!args.empty() && args[0] == "lock-peer") return bench::lockPeerChild(args);

  bool quick = false;
  std::string out = "results.json";
  std::string work = fs::temp_directory_path().string() + "/veskin-bench";
  std::vector<std::string> only;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quick") {
      quick = true;
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--work" && i + 1 < args.size()) {
      work = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size()) {
      only.push_back(args[++i]);
    } else {
      std::fprintf(stderr, "usage: veskin_bench [--quick] [--out file] [--work dir] [--only group]...\n");
      return 1;
    }
  }
  auto wanted = [&](const char* group) {
    return only.empty() || std::find(only.begin(), only.end(), std::string(group)) != only.end();
  };
  // A run that was killed may have left its scratch XFS mounted in there.
  bench::releaseMountsUnder(work);
  fs::remove_all(work);
  fs::create_directories(work);
  // The console channel stays off, as in an installer without a debugger.
  unsetenv("VESKIN_DEBUG_OUTPUT");

  // The lock of a log lives beside it, so the fresh work folder has locks
  // of its own: no other process can hold them and skew the figures.

  bench::Report report;
  report.note("machine", machine());
  bool ok = true;
  if (ok && wanted("throughput")) {
    bench::ThroughputOptions options;
    if (quick) {
      options.records = 20000;
      options.concurrentRecords = 20000;
      options.repetitions = 3;
    }
    ok = bench::runThroughput(work, options, report);
  }
  if (ok && wanted("instructions")) ok = bench::runInstructions(work, quick ? 2000 : 20000, report);
  if (ok && wanted("rotation")) ok = bench::runRotation(work, quick ? 2 : 5, report);
  if (ok && wanted("costs")) ok = bench::runCosts(work, quick ? 2 : 5, report);
  if (ok && wanted("outcome")) ok = bench::runOutcomeEvents(work, quick ? 2 : 5, report);
  if (ok && wanted("outcome-burst")) ok = bench::runOutcomeBurst(work, quick ? 2 : 5, quick ? 1 : 2, report);
  if (ok && wanted("cycle")) ok = runCycle(work, quick ? 2 : 5, quick ? 20 : 50, report);
  if (ok && wanted("memory")) ok = bench::runMemory(work, quick ? 10000 : 100000, quick ? 1 : 3, report);
  if (ok && wanted("log-reader")) ok = bench::runLogReader(work, quick ? 2 : 5, quick, report);
  if (ok && wanted("install")) ok = bench::runInstall(work, quick ? 2 : 8, quick, report);
  report.print();
  if (!report.writeJson(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  fs::remove_all(work);
  if (!ok) std::fprintf(stderr, "a benchmark failed; the table holds what ran\n");
  return ok ? 0 : 1;
}
