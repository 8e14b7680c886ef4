#include "install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {
namespace {

// Runs the program (output to /dev/null) and answers its exit status and
// wall time.
int timed(const std::vector<std::string>& argv, double& seconds, const std::string& output = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const Stopwatch watch;
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  seconds = watch.seconds();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool writeFile(const std::string& path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  const std::string piece(std::min<size_t>(size, 1 << 20), fill);
  for (size_t left = size; out && left > 0;) {
    const size_t n = std::min(left, piece.size());
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

// A private root for one install: the worker where the bridge loads it,
// the state and log folders empty. Every level is this user's and 0755, as
// the worker and the bridge require.
bool freshRoot(const std::string& root) {
  std::error_code error;
  fs::remove_all(root, error);
  const std::string orlith = root + "/common/Corvane/Corvane Desktop Common/Orlith";
  fs::create_directories(orlith);
  fs::create_directories(root + "/data");
  fs::create_directories(root + "/programs");
  fs::copy_file(BENCH_DRAXEL_LIBRARY, orlith + "/" + fs::path(BENCH_DRAXEL_LIBRARY).filename().string(),
                fs::copy_options::overwrite_existing, error);
  return !error;
}

struct Shape {
  const char* name;
  std::string payload;
  std::string target;
};

}  // namespace

bool runInstall(const std::string& workDir, int repetitions, bool quick, Report& report) {
  // Absolute: the bridge and the worker take their folders only so.
  const std::string dir = fs::absolute(workDir).string() + "/install";
  fs::create_directories(dir);
  // 20,000 files of 6 KiB (about 123 MB) in 20 x 10 folders of 100, and
  // four files of 256 MiB; a tenth of each in a quick run.
  const int tops = quick ? 2 : 20;
  const size_t large = quick ? (32u << 20) : (256u << 20);
  const std::string small = dir + "/small-files";
  for (int a = 0; a < tops; ++a) {
    for (int b = 0; b < 10; ++b) {
      char folder[64];
      std::snprintf(folder, sizeof folder, "/a%02d/b%02d", a, b);
      fs::create_directories(small + folder);
      for (int f = 0; f < 100; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%03d.dat", f);
        if (!writeFile(small + folder + name, 6144, static_cast<char>('a' + f % 26))) return false;
      }
    }
  }
  const std::string big = dir + "/large-files";
  fs::create_directories(big);
  for (int i = 0; i < 4; ++i) {
    if (!writeFile(big + "/part" + std::to_string(i) + ".bin", large, static_cast<char>('A' + i))) return false;
  }
  const std::string root = dir + "/root";
  const std::string host = BENCH_HOST_PROGRAM;
  ::setenv("VESKIN_COMMON_FILES_DIR", (root + "/common").c_str(), 1);
  ::setenv("VESKIN_PROGRAM_DATA_DIR", (root + "/data").c_str(), 1);
  ::setenv("VESKIN_PROGRAM_FILES_DIR", (root + "/programs").c_str(), 1);
  ::setenv("VESKIN_SYSLOG", "off", 1);
  report.note("install: payloads", std::to_string(tops * 1000) + " files of 6 KiB in " + std::to_string(tops * 10) +
                                       " folders; 4 files of " + std::to_string(large >> 20) + " MiB");
  const std::vector<Shape> shapes = {{"small files", small, dir + "/to-small"}, {"large files", big, dir + "/to-large"}};
  for (const Shape& shape : shapes) {
    const std::string description = dir + "/" + fs::path(shape.payload).filename().string() + ".xml";
    {
      std::ofstream out(description);
      out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DriverInfo><RequestInfo/><Product><Name>Bench</Name>"
             "<Version>1.0</Version><Payload>"
          << shape.payload << "</Payload></Product></DriverInfo>\n";
    }
    Series worker{std::string("install, ") + shape.name, "s", {}};
    Series yard{std::string("cp -a, ") + shape.name, "s", {}};
    Series ratio{std::string("install / cp -a, ") + shape.name, "x", {}};
    // One run of each first, not counted: the payload's pages are read into
    // the cache and the file system has the space at hand for both.
    for (int r = -1; r < repetitions; ++r) {
      double a = 0, b = 0;
      int statusA = 0, statusB = 0;
      const auto installOnce = [&]() {
        if (!freshRoot(root)) return -1;
        fs::remove_all(shape.target);
        ::sync();  // the writes of the run before reach the disk first, untimed
        return timed({host, "--library", BENCH_VESKIN_LIBRARY, "--quiet", "install", "--product", description,
                      "--install-dir", shape.target},
                     a, dir + "/install-output.txt");
      };
      const auto copyOnce = [&]() {
        fs::remove_all(shape.target);
        ::sync();
        return timed({"cp", "-a", shape.payload, shape.target}, b);
      };
      // The order turns with the run: neither side always finds the other's
      // writes still on their way to the disk.
      if (r % 2 != 0) {
        statusA = installOnce();
        statusB = copyOnce();
      } else {
        statusB = copyOnce();
        statusA = installOnce();
      }
      if (statusA != 0 || statusB != 0) {
        std::fprintf(stderr, "install row %s failed: veskin-host %d (its output: %s/install-output.txt), cp %d\n",
                     shape.name, statusA, dir.c_str(), statusB);
        return false;
      }
      if (r < 0) continue;
      worker.runs.push_back(a);
      yard.runs.push_back(b);
      ratio.runs.push_back(a / b);
    }
    report.add(worker, "install");
    report.add(yard, "install");
    report.addRatio(ratio, "install", shape.name == std::string("small files") ? "<= 1.3" : "<= 1.1");
    fs::remove_all(shape.target);
  }
  report.note("install: yardstick", "cp -a without sync: the worker syncs only its own records (manifest, pending "
                                    "record), not the payload's files, as cp does not");
  fs::remove_all(dir);
  return true;
}

}  // namespace bench
