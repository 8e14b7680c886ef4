#include "instructions.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "children.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// The "summary:" line of a callgrind output file: every instruction of the run.
double callgrindTotal(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) return std::atof(line.c_str() + 8);
  }
  return -1;
}

// program's "records <kind> <folder> <records> [<source>]" under callgrind.
// With collect set, only the instructions inside that function (and what it
// calls) are counted.
double counted(const std::string& dir, const std::string& program, const std::string& name, const std::string& kind,
               int records, const std::string& source, const std::string& collect = "") {
  // Folder names of one length, so that the two runs differ in the records alone.
  const std::string folder = dir + "/" + name + (records == 0 ? "-none" : "-some");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string out = folder + ".callgrind";
  std::vector<std::string> args = {"--tool=callgrind", "--callgrind-out-file=" + out};
  if (!collect.empty()) args.push_back("--toggle-collect=" + collect);
  for (const std::string& arg : {program, std::string("records"), kind, folder, std::to_string(records)}) {
    args.push_back(arg);
  }
  if (!source.empty()) args.push_back(source);
  if (run("valgrind", args, folder + ".valgrind.txt") != 0) return -1;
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
  // The figure of the log path itself: every instruction from the entry of
  // the worker's callback to its return, the bench's own loop left out.
  {
    const double inside =
        counted(dir, selfPath(), "veskin-cb", "veskin", records, "", "LogSession::sessionLogCallback(*");
    if (inside < 0) {
      std::fprintf(stderr, "callgrind run of the callback failed (see %s)\n", dir.c_str());
      return false;
    }
    Series perRecord{"Veskin, inside LogSession::sessionLogCallback", "instr/record", {inside / records}};
    report.addRatio(perRecord, "instructions", "<= 800");
  }
  const Kind kinds[] = {{selfPath(), "veskin", "veskin", "Veskin callback, both targets, with the caller", ""},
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
  report.note("instructions", "callgrind, user space only; inside the callback: its inclusive count / " +
                                  std::to_string(records) + "; the others: (" + std::to_string(records) +
                                  " records - 0 records) / " + std::to_string(records) +
                                  ", the bench's loop included");
  return true;
}

}  // namespace bench
