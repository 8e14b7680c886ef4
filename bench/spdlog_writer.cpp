/*
 * Writes the shared benchmark records through an spdlog file logger and times them. The three
 * entry points build the same logger and run the same record loop; they differ in whether the file
 * is emptied first, how many writers share it and where the timing goes. An spdlog exception ends
 * in a message and a failure value, not in a crash of the benchmark.
 */
#include "spdlog_writer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "children.h"
#include "records.h"

namespace bench {
namespace {

// Veskin's columns: time, level, the empty product column, "Brennet",
// module, component, the empty context column, module again, thread, text.
const char kPattern[] = "%m/%d/%C %H:%M:%S:%e | [%l] |  | Brennet | Draxel | FileCopier |  | Draxel | %t | %v";

// Single-process runs truncate; processes sharing one file must append, or each would wipe what
// the others wrote.
std::shared_ptr<spdlog::logger> makeLogger(const std::string& file, bool truncate) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, truncate);
  // The line ending belongs to the formatter, not to the pattern, so CR LF is passed here.
  sink->set_formatter(
      std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
  auto logger = std::make_shared<spdlog::logger>("bench", sink);
  logger->set_level(spdlog::level::trace);
  // A flush after every record: each is in the file when the call returns.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

// Records n = writer * count + k, k < count, of total.
void records(spdlog::logger& logger, int writer, int count, int total) {
  for (int k = 0; k < count; ++k) {
    // Writers get disjoint ranges: writer 2 with count 100 sends 200 to 299.
    const int n = writer * count + k;
    logger.info("Copying file {} of {}: {} ({} bytes)", n, total, recordPath(n), recordBytes(n));
  }
}

}  // namespace

const char* spdlogForm() {
#ifdef SPDLOG_HEADER_ONLY
  return "header-only";
#else
  return "compiled";
#endif
}

double spdlogInProcess(const std::string& file, int count, int threads) {
  try {
    auto logger = makeLogger(file, true);
    // Integer division drops the remainder, and the rate counts only what is sent: 10 records on 4
    // threads are 2 each, 8 in all. threads must be at least 1.
    const int each = count / threads;
    const double seconds = onThreads(threads, [&](int t) { records(*logger, t, each, each * threads); });
    return each * threads / seconds;
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "spdlog (%s): %s\n", spdlogForm(), e.what());
    return 0;
  }
}

int spdlogProcessChild(const std::vector<std::string>& args) {
  if (args.size() != 8) return 1;
  const int id = std::atoi(args[3].c_str());
  const int writers = std::atoi(args[4].c_str());
  const int each = std::atoi(args[5].c_str());
  double start = 0, end = 0;
  try {
    // Opened before the gate, so that opening the file is not in the measured time.
    auto logger = makeLogger(args[1], false);
    waitForGate(args[6]);
    start = monotonicSeconds();
    records(*logger, id, each, each * writers);
    // Read while the logger is still open, which keeps its tear-down out of the figure.
    end = monotonicSeconds();
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "spdlog (%s): %s\n", spdlogForm(), e.what());
    return 2;
  }
  char times[64];
  std::snprintf(times, sizeof times, "%.9f %.9f", start, end);
  return writeText(args[7], times) ? 0 : 3;
}

int spdlogRecordsChild(const std::string& dir, int count) {
  try {
    auto logger = makeLogger(dir + "/spdlog.log", true);
    records(*logger, 0, count, count);
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "spdlog (%s): %s\n", spdlogForm(), e.what());
    return 2;
  }
  return 0;
}

}  // namespace bench
