#include "outcome_burst.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "children.h"
#include "veskin/veskin.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

constexpr int kProcesses = 50;
constexpr int kOperations = 20;
constexpr double kPauseSeconds = 2.0;
// Generous bounds for a busy machine: the children getting ready, the daemon
// writing what it has, the daemon ending.
constexpr double kBoundSeconds = 120.0;
constexpr const char* kDaemon = "/usr/sbin/rsyslogd";

void ignoreEvent(const VeskinHostEvent*) {}

template <typename F>
F bound(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The 1, 5 and 15 minute load averages.
std::string loadAverage() {
  std::istringstream in(readText("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Install.log is UTF-16LE; its records that matter here are ASCII.
std::string narrow(const std::string& utf16) {
  std::string out;
  out.reserve(utf16.size() / 2);
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) {
    out += utf16[i + 1] == 0 ? utf16[i] : '?';
  }
  return out;
}

// The private daemon of one round, stopped by its own process id.
class Daemon {
 public:
  Daemon(const std::string& folder, const std::string& socket, const std::string& received)
      : folder_(folder), socket_(socket) {
    ::unlink(socket_.c_str());
    const std::string config =
        "global(workDirectory=\"" + folder + "\")\n"
        "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
        "input(type=\"imuxsock\" Socket=\"" + socket + "\" UseSpecialParser=\"off\" IgnoreTimestamp=\"off\")\n"
        "template(name=\"ids\" type=\"list\") {\n"
        "  property(name=\"procid\") constant(value=\"\\t\")\n"
        "  property(name=\"msgid\") constant(value=\"\\n\")\n"
        "}\n"
        "action(type=\"omfile\" file=\"" + received + "\" template=\"ids\")\n";
    if (!writeText(folder + "/rsyslog.conf", config)) return;
    pid_ = spawn(kDaemon, {"-n", "-f", folder + "/rsyslog.conf", "-i", folder + "/rsyslog.pid"},
                 folder + "/rsyslog.out");
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    const double until = monotonicSeconds() + kBoundSeconds;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (monotonicSeconds() > until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(2000);
    }
    ::unlink(socket_.c_str());
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Ready once it made its socket and wrote its pid file.
  bool ready() const {
    const double until = monotonicSeconds() + kBoundSeconds;
    while (monotonicSeconds() < until) {
      if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
      struct stat st;
      if (::stat(socket_.c_str(), &st) == 0 && !readText(folder_ + "/rsyslog.pid").empty()) return true;
      ::usleep(2000);
    }
    return false;
  }
  pid_t pid() const { return pid_; }
  std::string output() const { return readText(folder_ + "/rsyslog.out"); }

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

struct Round {
  int sent = 0;
  int received = 0;
  int told = 0;
  // Processes whose events written and told do not add up to their
  // operations, or whose record names another number sent.
  int unaccounted = 0;
  double seconds = 0;
};

// The events the daemon wrote, by the process id they carry.
std::map<std::string, int> receivedByProcess(const std::string& file) {
  std::map<std::string, int> out;
  std::istringstream lines(readText(file));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && tab + 1 < line.size()) ++out[line.substr(0, tab)];
  }
  return out;
}

// The losses the workflows told, by the thread that told them (the host
// process's main thread: its process id), and the number sent each names.
std::map<std::string, std::pair<int, int>> toldByProcess(const std::string& log) {
  static const std::regex told(R"(\[WARN\] \|[^\n]*\| (\d+) \| (\d+) of (\d+) outcome event\(s\) of this workflow did )"
                               R"(not reach the system log)");
  std::map<std::string, std::pair<int, int>> out;
  const std::string text = narrow(readText(log));
  for (std::sregex_iterator i(text.begin(), text.end(), told), e; i != e; ++i) {
    std::pair<int, int>& entry = out[(*i)[1].str()];
    entry.first += std::stoi((*i)[2].str());
    entry.second = std::stoi((*i)[3].str());
  }
  return out;
}

bool runRound(const std::string& dir, bool paused, Round& round) {
  fs::remove_all(dir);
  const std::string common = dir + "/common";
  const std::string orlith = common + "/Corvane/Corvane Desktop Common/Orlith";
  fs::create_directories(orlith);
  fs::create_directories(dir + "/programs");
  fs::create_directories(dir + "/data");
  fs::create_directories(dir + "/daemon");
  fs::copy_file(BENCH_WORKER_LIBRARY, orlith + "/libDraxel.so", fs::copy_options::overwrite_existing);
  // A short path: socket names have a limit of about a hundred bytes.
  const std::string socket = "/tmp/veskin-bench-burst-" + std::to_string(::getpid()) + ".sock";
  const std::string received = dir + "/daemon/received.txt";
  const std::string gate = dir + "/gate";

  Daemon daemon(dir + "/daemon", socket, received);
  if (!daemon.ready()) {
    std::fprintf(stderr, "rsyslogd did not start: %s\n", daemon.output().c_str());
    return false;
  }
  std::vector<int> children;
  for (int i = 0; i < kProcesses; ++i) {
    const std::string n = std::to_string(i);
    const int pid = spawn(selfPath(),
                          {"burst-host", dir, socket, std::to_string(kOperations), dir + "/ready-" + n, gate},
                          dir + "/host-" + n + ".txt");
    if (pid <= 0) {
      openGate(gate);
      for (int child : children) waitChild(child);
      return false;
    }
    children.push_back(pid);
  }
  // Every host has loaded the library and started its workflow.
  const double until = monotonicSeconds() + kBoundSeconds;
  bool ready = false;
  while (!ready && monotonicSeconds() < until) {
    ready = true;
    for (int i = 0; i < kProcesses && ready; ++i) ready = fs::exists(dir + "/ready-" + std::to_string(i));
    if (!ready) ::usleep(2000);
  }
  if (paused) ::kill(daemon.pid(), SIGSTOP);
  const double released = monotonicSeconds();
  openGate(gate);
  if (paused) {
    const double resume = released + kPauseSeconds;
    for (double now = monotonicSeconds(); now < resume; now = monotonicSeconds()) {
      ::usleep(static_cast<useconds_t>((resume - now) * 1e6));
    }
    ::kill(daemon.pid(), SIGCONT);
  }
  bool ok = ready;
  double lastEnd = released;
  std::vector<std::string> ids;
  for (int i = 0; i < kProcesses; ++i) {
    const int status = waitChild(children[i]);
    const std::string output = readText(dir + "/host-" + std::to_string(i) + ".txt");
    if (status != 0) {
      std::fprintf(stderr, "burst host %d ended with %d: %s\n", children[i], status, output.c_str());
      ok = false;
    }
    lastEnd = std::max(lastEnd, std::atof(output.c_str()));
    ids.push_back(std::to_string(children[i]));
  }
  if (!ok) return false;
  round.seconds = lastEnd - released;
  round.sent = kProcesses * kOperations;

  // Every event is with the daemon or told lost; wait for the daemon to
  // write what it took.
  const std::string log = common + "/Corvane/Installers/Install.log";
  std::map<std::string, int> got;
  std::map<std::string, std::pair<int, int>> told;
  auto count = [&] {
    got = receivedByProcess(received);
    told = toldByProcess(log);
    round.received = round.told = 0;
    for (const std::string& id : ids) {
      round.received += got[id];
      round.told += told[id].first;
    }
    return round.received + round.told >= round.sent;
  };
  const double bound = monotonicSeconds() + kBoundSeconds;
  while (!count() && monotonicSeconds() < bound) ::usleep(10000);
  for (const std::string& id : ids) {
    const bool named = told[id].second == 0 || told[id].second == kOperations;
    if (got[id] + told[id].first != kOperations || !named) ++round.unaccounted;
  }
  return true;
}

}  // namespace

int burstHostChild(const std::vector<std::string>& args) {
  if (args.size() != 6) return 1;
  const std::string& dir = args[1];
  // The private socket before anything of the library runs: never /dev/log.
  if (args[2].empty()) return 1;
  ::setenv("VESKIN_SYSLOG_SOCKET", args[2].c_str(), 1);
  ::unsetenv("VESKIN_SYSLOG");
  ::setenv("VESKIN_COMMON_FILES_DIR", (dir + "/common").c_str(), 1);
  ::setenv("VESKIN_PROGRAM_FILES_DIR", (dir + "/programs").c_str(), 1);
  ::setenv("VESKIN_PROGRAM_DATA_DIR", (dir + "/data").c_str(), 1);
  const int operations = std::atoi(args[3].c_str());

  void* library = ::dlopen(BENCH_VESKIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 2;
  auto start = bound<int32_t (*)(const VeskinStartRecord*)>(library, "tolv_startWorkflow");
  auto action = bound<int32_t (*)(const VeskinRequestRecord*)>(library, "tolv_UserAction");
  auto end = bound<int32_t (*)()>(library, "tolv_endWorkflow");
  if (start == nullptr || action == nullptr || end == nullptr) return 3;
  const VeskinStartRecord startRecord{&ignoreEvent};
  if (start(&startRecord) != 0) return 4;
  if (!writeText(args[4], "ready")) return 5;
  waitForGate(args[5]);
  int failures = 0;
  for (int k = 0; k < operations; ++k) {
    VeskinRequestRecord request{};
    request.name = u"launchApp";
    request.payload = u"Sample";
    failures += action(&request) != 0;
  }
  end();
  // When it ended, on the clock every process shares.
  std::printf("%.6f\n", monotonicSeconds());
  return failures == 0 ? 0 : 6;
}

bool runOutcomeBurst(const std::string& workDir, int rounds, int pausedRounds, Report& report) {
  const std::string group = "outcome burst";
  const std::string queue = firstLine(readText("/proc/sys/net/unix/max_dgram_qlen"));
  std::printf("outcome burst: net.unix.max_dgram_qlen %s, %d processes x %d operations\n", queue.c_str(), kProcesses,
              kOperations);
  std::fflush(stdout);
  if (!fs::exists(kDaemon)) {
    std::fprintf(stderr, "%s is missing: scripts/install-deps.sh installs rsyslog\n", kDaemon);
    return false;
  }
  // Absolute: the daemon reads its paths from another working folder.
  const std::string dir = fs::absolute(workDir).string() + "/burst";
  const std::string loadBefore = loadAverage();
  bool ok = true;
  std::string perRound;
  for (int paused = 0; paused < 2 && ok; ++paused) {
    const std::string what = paused ? "daemon stopped 2 s" : "healthy daemon";
    Series sent{what + ": events sent", "events", {}};
    Series received{what + ": received by rsyslogd", "events", {}};
    Series lost{what + ": lost (sent - received)", "events", {}};
    Series told{what + ": told lost in Install.log", "events", {}};
    Series untold{what + ": lost - told", "events", {}};
    Series seconds{what + ": release to the last end", "s", {}};
    const int count = paused ? pausedRounds : rounds;
    for (int r = 0; r < count && ok; ++r) {
      Round round;
      if (!runRound(dir, paused != 0, round)) {
        ok = false;
        break;
      }
      const int lostEvents = round.sent - round.received;
      char line[256];
      std::snprintf(line, sizeof line, "%s round %d: sent %d, received %d, lost %d, told %d%s", what.c_str(), r + 1,
                    round.sent, round.received, lostEvents, round.told,
                    round.unaccounted ? " (processes not accounted for!)" : "");
      std::printf("outcome burst: %s (%.2f s)\n", line, round.seconds);
      std::fflush(stdout);
      perRound += (perRound.empty() ? "" : "; ") + std::string(line);
      sent.runs.push_back(round.sent);
      received.runs.push_back(round.received);
      lost.runs.push_back(lostEvents);
      told.runs.push_back(round.told);
      untold.runs.push_back(lostEvents - round.told);
      seconds.runs.push_back(round.seconds);
      if (lostEvents != round.told || round.unaccounted != 0) {
        std::fprintf(stderr, "outcome burst: %d event(s) lost and not told, %d process(es) not accounted for\n",
                     lostEvents - round.told, round.unaccounted);
        ok = false;
      }
    }
    if (sent.runs.empty()) continue;
    report.add(sent, group);
    report.add(received, group);
    report.addRatio(lost, group, paused ? "" : "lost 0");
    report.add(told, group);
    report.addRatio(untold, group, "0: each lost event told");
    report.add(seconds, group);
  }
  report.note("outcome burst", std::to_string(kProcesses) + " processes x " + std::to_string(kOperations) +
                                   " launches, released together, to a private rsyslogd; net.unix.max_dgram_qlen " +
                                   queue + "; load average before " + loadBefore + ", after " + loadAverage());
  report.note("outcome burst rounds", perRound);
  fs::remove_all(dir);
  return ok;
}

}  // namespace bench
