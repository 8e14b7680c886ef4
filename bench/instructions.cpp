#include "instructions.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "children.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// The "summary:" line of a callgrind output file, by the names of its
// "events:" line (Ir alone, or with the simulations also Dr, Bc, Bi...).
std::map<std::string, double> callgrindTotals(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::string> events;
  std::map<std::string, double> totals;
  while (std::getline(in, line)) {
    if (line.rfind("events:", 0) == 0) {
      std::istringstream names(line.substr(7));
      for (std::string name; names >> name;) events.push_back(name);
    } else if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) {
      std::istringstream values(line.substr(line.find(':') + 1));
      double value = 0;
      for (size_t k = 0; k < events.size() && values >> value; ++k) totals[events[k]] = value;
      return totals;
    }
  }
  return totals;
}

double callgrindTotal(const std::string& path) {
  const std::map<std::string, double> totals = callgrindTotals(path);
  const auto found = totals.find("Ir");
  return found == totals.end() ? -1 : found->second;
}

// program's "records <kind> <folder> <records> [<source>]" under callgrind.
// With collect set, only the instructions inside that function (and what it
// calls) are counted.
// simulate: callgrind's cache and branch simulation, for the data reads and
// branches; totals, when given, receives every event of the run.
double counted(const std::string& dir, const std::string& program, const std::string& name, const std::string& kind,
               int records, const std::string& source, const std::string& collect = "", bool simulate = false,
               std::map<std::string, double>* totals = nullptr) {
  // Folder names of one length, so that the two runs differ in the records alone.
  const std::string folder = dir + "/" + name + (records == 0 ? "-none" : "-some");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string out = folder + ".callgrind";
  std::vector<std::string> args = {"--tool=callgrind", "--callgrind-out-file=" + out};
  if (!collect.empty()) args.push_back("--toggle-collect=" + collect);
  if (simulate) {
    args.push_back("--cache-sim=yes");
    args.push_back("--branch-sim=yes");
  }
  for (const std::string& arg : {program, std::string("records"), kind, folder, std::to_string(records)}) {
    args.push_back(arg);
  }
  if (!source.empty()) args.push_back(source);
  if (run("valgrind", args, folder + ".valgrind.txt") != 0) return -1;
  if (totals != nullptr) *totals = callgrindTotals(out);
  return callgrindTotal(out);
}

}  // namespace

bool runInstructions(const std::string& workDir, int records, Report& report) {
  const std::string dir = workDir + "/instructions";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The raw writer sends the finished lines of a short Veskin log.
  const std::string linesFolder = dir + "/lines";
  fs::create_directories(linesFolder);
  if (run(selfPath(), {"records", "veskin", linesFolder, "16"}) != 0) return false;
  const std::string source = linesFolder + "/Install.log";

  struct Kind {
    std::string program;
    const char* name;  // of its folders
    const char* kind;  // the records mode's writer
    const char* label;
    const char* target;
  };
  // Every instruction from the entry of a record function to its return,
  // the bench's own loop left out, with the simulation's other counts of
  // the same run: data reads, and conditional and indirect branches.
  auto inside = [&](const char* name, const char* kind, const std::string& collect, const std::string& label,
                    const std::string& prefix, const std::string& target) {
    std::map<std::string, double> events;
    const double count = counted(dir, selfPath(), name, kind, records, "", collect, true, &events);
    if (count < 0) {
      std::fprintf(stderr, "callgrind run of %s failed (see %s)\n", name, dir.c_str());
      return false;
    }
    Series perRecord{label, "instr/record", {count / records}};
    report.addRatio(perRecord, "instructions", target);
    const struct {
      const char* event;
      const char* label;
      const char* unit;
    } others[] = {{"Dr", "data reads", "reads/record"},
                  {"Bc", "conditional branches", "branches/record"},
                  {"Bcm", "conditional branches mispredicted", "misses/record"},
                  {"Bi", "indirect branches", "branches/record"}};
    for (const auto& other : others) {
      const auto found = events.find(other.event);
      if (found == events.end()) continue;
      report.addRatio(Series{prefix + other.label, other.unit, {found->second / records}}, "instructions", "");
    }
    return true;
  };
  // The figure of the log path itself, from the worker's callback on.
  if (!inside("veskin-cb", "veskin", "LogSession::sessionLogCallback(*",
              "Veskin, inside LogSession::sessionLogCallback", "Veskin, inside the callback: ", "<= 900")) {
    return false;
  }
  // The probe's (probe_writer.h), the same way: its callback, and its lock,
  // clock, stamp and write alone on lines laid out before.
  if (!inside("probe-cb", "probe", "bench::probeLogCallback(*", "probe, inside probeLogCallback",
              "probe, inside the callback: ", "") ||
      !inside("probe-ln", "probe-lines", "bench::probeWriteLine(*",
              "probe lock+clock+stamp+write, inside probeWriteLine", "probe lock+clock+stamp+write: ", "")) {
    return false;
  }
  const Kind kinds[] = {{selfPath(), "veskin", "veskin", "Veskin callback, both targets, with the caller", ""},
                        {selfPath(), "probe", "probe", "probe callback, with the caller", ""},
                        {selfPath(), "spdlog", "spdlog", "spdlog compiled, flush each", ""},
                        {BENCH_SPDLOG_HEADER_ONLY, "spdlog-ho", "spdlog", "spdlog header-only, flush each", ""},
                        {selfPath(), "raw", "raw", "raw O_APPEND write of the same lines", ""}};
  for (const Kind& kind : kinds) {
    const std::string from = kind.kind == std::string("raw") ? source : "";
    const double none = counted(dir, kind.program, kind.name, kind.kind, 0, from);
    const double some = counted(dir, kind.program, kind.name, kind.kind, records, from);
    if (none < 0 || some < 0) {
      std::fprintf(stderr, "callgrind run of %s failed (see %s)\n", kind.name, dir.c_str());
      return false;
    }
    Series perRecord{std::string(kind.label), "instr/record", {(some - none) / records}};
    report.addRatio(perRecord, "instructions", kind.target);
  }
  report.note("instructions",
              "callgrind, user space only; inside the callback (or probeWriteLine): its inclusive count / " +
                  std::to_string(records) + "; the others: (" + std::to_string(records) + " records - 0 records) / " +
                  std::to_string(records) + ", the bench's loop included");
  return true;
}

}  // namespace bench
