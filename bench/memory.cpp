#include "memory.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "children.h"
#include "veskin/veskin.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

// Keeps nothing, so events do not add to the host's own memory.
void ignoreEvent(const VeskinHostEvent*) {}

template <typename F>
F bound(void* library, const char* name) {
  // A missing symbol comes back as null; the caller checks all three before using any.
  return reinterpret_cast<F>(::dlsym(library, name));
}

}  // namespace

// "host <dir> <records>": a host as an installer front end is one. It loads
// the library, starts a workflow, asks for an install, during which the
// bench worker sends the records through the log callback, and ends the
// workflow. Prints the peak resident size (KiB) before the workflow starts
// and after it ended.
int hostChild(const std::vector<std::string>& args) {
  if (args.size() != 3) return 1;
  const std::string& dir = args[1];
  const std::string common = dir + "/common";
  const std::string orlith = common + "/Corvane/Corvane Desktop Common/Orlith";
  fs::create_directories(orlith);
  fs::create_directories(dir + "/programs");
  fs::create_directories(dir + "/data");
  fs::copy_file(BENCH_WORKER_LIBRARY, orlith + "/libDraxel.so", fs::copy_options::overwrite_existing);
  ::setenv("VESKIN_COMMON_FILES_DIR", common.c_str(), 1);
  ::setenv("VESKIN_PROGRAM_FILES_DIR", (dir + "/programs").c_str(), 1);
  ::setenv("VESKIN_PROGRAM_DATA_DIR", (dir + "/data").c_str(), 1);
  ::setenv("VESKIN_BENCH_RECORDS", args[2].c_str(), 1);
  // The measure is the host's memory, not the machine's system log: no
  // outcome event leaves the run.
  ::setenv("VESKIN_SYSLOG", "off", 1);

  void* library = ::dlopen(BENCH_VESKIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  auto start = bound<int32_t (*)(const VeskinStartRecord*)>(library, "tolv_startWorkflow");
  auto action = bound<int32_t (*)(const VeskinRequestRecord*)>(library, "tolv_UserAction");
  auto end = bound<int32_t (*)()>(library, "tolv_endWorkflow");
  if (start == nullptr || action == nullptr || end == nullptr) return 3;

  const long before = peakResidentKiB();
  const VeskinStartRecord startRecord{&ignoreEvent};
  if (start(&startRecord) != 0) return 4;
  VeskinRequestRecord request{};
  request.payload = u"<DriverInfo><RequestInfo/></DriverInfo>";
  request.name = u"install";
  request.installDir = u"/opt/Corvane/Quen";
  request.installLanguage = u"en_US";
  if (action(&request) != 0) return 5;
  end();
  const long after = peakResidentKiB();
  // The records must be in the log: one line each, and more.
  const uintmax_t logSize = fs::file_size(common + "/Corvane/Installers/Install.log");
  const uintmax_t least = static_cast<uintmax_t>(std::atol(args[2].c_str())) * 2 * 150;
  std::printf("%ld %ld %ju\n", before, after, logSize);
  return logSize >= least ? 0 : 6;
}

bool runMemory(const std::string& workDir, int records, int repetitions, Report& report) {
  const std::string dir = workDir + "/memory";
  const int small = records / 10;
  Series before{"host before the workflow starts", "KiB", {}};
  Series peakSmall{"host peak, workflow of " + std::to_string(small) + " records", "KiB", {}};
  Series peakLarge{"host peak, workflow of " + std::to_string(records) + " records", "KiB", {}};
  Series growth{"peak " + std::to_string(records) + " - peak " + std::to_string(small), "KiB", {}};
  for (int r = 0; r < repetitions; ++r) {
    long peaks[2] = {0, 0};
    const int counts[2] = {small, records};
    // Each count needs its own process, because a peak never falls and a second workflow would
    // inherit that of the first.
    for (int k = 0; k < 2; ++k) {
      fs::remove_all(dir);
      fs::create_directories(dir);
      // Kept beside dir, not in it, so that emptying dir leaves it alone.
      const std::string out = workDir + "/memory.txt";
      if (run(selfPath(), {"host", dir, std::to_string(counts[k])}, out) != 0) {
        std::fprintf(stderr, "the host failed: %s\n", readText(out).c_str());
        return false;
      }
      long b = 0, p = 0;
      // Only the two sizes are read; the log size that follows is ignored. Other output ahead of
      // them makes this fail.
      if (std::sscanf(readText(out).c_str(), "%ld %ld", &b, &p) != 2) return false;
      // Only the large run supplies the starting size, so this series has one value per repetition
      // like the others.
      if (k == 1) before.runs.push_back(static_cast<double>(b));
      peaks[k] = p;
    }
    peakSmall.runs.push_back(static_cast<double>(peaks[0]));
    peakLarge.runs.push_back(static_cast<double>(peaks[1]));
    growth.runs.push_back(static_cast<double>(peaks[1] - peaks[0]));
  }
  fs::remove_all(dir);
  report.add(before, "memory");
  report.add(peakSmall, "memory");
  report.add(peakLarge, "memory");
  report.addRatio(growth, "memory", "flat");
  return true;
}

}  // namespace bench
