// veskin_bench_spdlog_header_only - the header-only spdlog yardstick, a
// child of veskin_bench (see spdlog_writer.h for why it is a program of its
// own). Its modes:
//
//   threads <file> <count> <threads> <rate file>   records/s into <rate file>
//   child-spdlog <file> - <id> <writers> <each> <gate> <times>
//   records spdlog <dir> <count>                   for callgrind
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "children.h"
#include "spdlog_writer.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "threads") {
    const double rate = bench::spdlogInProcess(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
    if (rate <= 0) return 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", rate);
    return bench::writeText(args[4], text) ? 0 : 3;
  }
  if (!args.empty() && args[0] == "child-spdlog") return bench::spdlogProcessChild(args);
  if (args.size() == 4 && args[0] == "records" && args[1] == "spdlog") {
    return bench::spdlogRecordsChild(args[2], std::atoi(args[3].c_str()));
  }
  std::fprintf(stderr, "usage: veskin_bench_spdlog_header_only threads|child-spdlog|records ...\n");
  return 1;
}
