/*
 * Starts and awaits child processes, releases threads together, and reads the clock, the resident
 * size and small files for the benchmarks. A run is a spawn followed by a wait, with -1 passed
 * through when the start fails. The process gate is a file whose existence lets the children go;
 * the thread gate is a pair of atomics local to one call.
 */
#include "children.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {

std::string selfPath() {
  char path[4096];
  // readlink writes no terminator, so one byte of the buffer is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  return path;
}

int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  // The pointers borrow from program and args, which outlive the spawn call; argv[0] is the
  // program itself.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of descriptor 1: both streams then share one file offset and do not
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  // A name without a slash is looked up in PATH, and failure comes back as the return value, not
  // in errno.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int waitChild(int pid) {
  // A failed spawn hands over -1, which waitpid would take as any child.
  if (pid <= 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int run(const std::string& program, const std::vector<std::string>& args, const std::string& output) {
  return waitChild(spawn(program, args, output));
}

void waitForGate(const std::string& gate) {
  struct stat st;
  while (::stat(gate.c_str(), &st) != 0) ::usleep(200);
}

void openGate(const std::string& gate) { writeText(gate, "go"); }

double onThreads(int threads, const std::function<void(int)>& body) {
  std::atomic<int> waiting{threads};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // lives until the joins.
    pool.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      body(t);
    });
  }
  while (waiting.load() != 0) {
  }
  // Read once every thread has arrived but before the release, so creating the threads is not
  // timed.
  const double start = monotonicSeconds();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : pool) thread.join();
  return monotonicSeconds() - start;
}

double monotonicSeconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {
long statusField(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) {
      // atol skips the blanks after the field name and stops at the unit.
      value = std::atol(line + length);
      break;
    }
  }
  std::fclose(status);
  return value;
}
}  // namespace

long peakResidentKiB() { return statusField("VmHWM:"); }
long residentKiB() { return statusField("VmRSS:"); }

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bench
