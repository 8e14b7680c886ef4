// veskin_bench - the benchmarks of the log path and of the work around it.
//
//   veskin_bench [--quick] [--out results.json] [--work <dir>] [--only <group>...]
//
// runs every group (throughput, instructions, rotation, costs, outcome,
// memory, log-reader), prints the table and writes it as JSON. The other modes (child-*,
// records, host, lock-peer) are the processes that the groups start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "children.h"
#include "costs.h"
#include "instructions.h"
#include "log_reader.h"
#include "memory.h"
#include "outcome_events.h"
#include "rotation.h"
#include "scratch_xfs.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0].rfind("child-", 0) == 0) return bench::throughputChild(args);
  if (!args.empty() && args[0] == "records") return bench::recordsChild(args);
  if (!args.empty() && args[0] == "host") return bench::hostChild(args);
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
  if (ok && wanted("memory")) ok = bench::runMemory(work, quick ? 10000 : 100000, quick ? 1 : 3, report);
  if (ok && wanted("log-reader")) ok = bench::runLogReader(work, quick ? 2 : 5, quick, report);
  report.print();
  if (!report.writeJson(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  fs::remove_all(work);
  if (!ok) std::fprintf(stderr, "a benchmark failed; the table holds what ran\n");
  return ok ? 0 : 1;
}
