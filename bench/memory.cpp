#include "memory.h"

#include <cstdio>
#include <filesystem>

#include "children.h"
#include "session.h"

namespace fs = std::filesystem;

namespace bench {

int memoryChild(const std::vector<std::string>& args) {
  if (args.size() != 3) return 1;
  const std::string& dir = args[1];
  const int records = std::atoi(args[2].c_str());
  const long before = peakResidentKiB();
  long tenth = 0;
  {
    BenchSession session(std::u16string(dir.begin(), dir.end()));
    if (!session.ready()) return 2;
    const VeskinLogCallback callback = BenchSession::callback();
    for (int n = 0; n < records; ++n) {
      sendRecord(callback, n, records);
      if (n + 1 == records / 10) tenth = peakResidentKiB();
    }
  }
  std::printf("%ld %ld %ld\n", before, tenth, peakResidentKiB());
  return 0;
}

bool runMemory(const std::string& workDir, int records, int repetitions, Report& report) {
  const std::string dir = workDir + "/memory";
  Series before{"host before the workflow", "KiB", {}};
  Series tenth{"peak after " + std::to_string(records / 10) + " records", "KiB", {}};
  Series full{"peak after " + std::to_string(records) + " records", "KiB", {}};
  Series growth{"growth from " + std::to_string(records / 10) + " to " + std::to_string(records) + " records", "KiB", {}};
  for (int r = 0; r < repetitions; ++r) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string out = workDir + "/memory.txt";
    if (run(selfPath(), {"memory", dir, std::to_string(records)}, out) != 0) return false;
    long b = 0, t = 0, f = 0;
    if (std::sscanf(readText(out).c_str(), "%ld %ld %ld", &b, &t, &f) != 3) return false;
    before.runs.push_back(static_cast<double>(b));
    tenth.runs.push_back(static_cast<double>(t));
    full.runs.push_back(static_cast<double>(f));
    growth.runs.push_back(static_cast<double>(f - t));
  }
  fs::remove_all(dir);
  report.add(before, "memory");
  report.add(tenth, "memory");
  report.add(full, "memory");
  report.addRatio(growth, "memory", "flat");
  return true;
}

}  // namespace bench
