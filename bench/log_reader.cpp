#include "log_reader.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "children.h"

extern char** environ;

namespace fs = std::filesystem;

namespace bench {
namespace {

// A log as an install writes it: records of four threads, mostly the copy
// of one file each, debug lines, warnings and errors, French and German
// texts, and now and then an exit summary of several lines; each file
// opens with its header records.
class LogMaker {
 public:
  // Writes records to the file until it holds at least size bytes, a
  // piece at a time: the bench's own peak stays small, and a child it
  // starts begins with that peak (a spawned child shares its memory until
  // it runs the program).
  bool write(const std::string& path, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::u16string text;
    text += u'\xFEFF';
    header(text);
    std::string bytes;
    size_t written = 0;
    bool ok = true;
    while (ok && written < size) {
      while (text.size() < 32768) one(text);
      bytes.resize(text.size() * 2);
      for (size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
      }
      ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      written += bytes.size();
      text.clear();
    }
    return std::fclose(file) == 0 && ok;
  }

 private:
  // Milliseconds from 2026-12-22 00:00:00.000, 250 a record: the ten
  // files span a little over two days.
  int64_t clock_ = 0;
  uint64_t n_ = 0;

  static void ascii(std::u16string& out, const std::string& text) {
    for (unsigned char c : text) out += static_cast<char16_t>(c);
  }

  void stamp(std::u16string& out) {
    const int64_t t = clock_;
    clock_ += 250;
    const int day = 22 + static_cast<int>(t / 86400000), hour = static_cast<int>(t / 3600000 % 24),
              minute = static_cast<int>(t / 60000 % 60), second = static_cast<int>(t / 1000 % 60),
              ms = static_cast<int>(t % 1000);
    char text[64];
    std::snprintf(text, sizeof text, "12/%02d/26 %02d:%02d:%02d:%03d", day, hour, minute, second, ms);
    ascii(out, text);
  }

  void record(std::u16string& out, const char* level, const char* module, const char* component, unsigned thread,
              const std::u16string& message) {
    stamp(out);
    ascii(out, std::string(" | [") + level + "] |  | Brennet | " + module + " | " + component + " |  | " + module +
                   " | " + std::to_string(thread) + " | ");
    out += message;
    out += u"\r\n";
  }

  static std::u16string wide(const std::string& text) {
    std::u16string out;
    ascii(out, text);
    return out;
  }

  void header(std::u16string& out) {
    const std::string rule(78, '*');
    for (const std::string& line : {rule, std::string("Bit: 64"), std::string("OS Build Version: 22631"),
                                    std::string("OS Locale: en_US"), std::string("OS Name: Windows 11"), rule}) {
      record(out, "INFO", "Veskin", "ApplicationContext", 4242, wide(line));
    }
  }

  void one(std::u16string& out) {
    const uint64_t n = n_++;
    const unsigned thread = n % 50 == 7 ? 77 : 4242 + static_cast<unsigned>(n % 3);
    const unsigned k = static_cast<unsigned>(n % 100);
    if (n % 5000 == 4999) {
      record(out, "INFO", "Veskin", "ApplicationContext", thread,
             u"Exit Code: 0\r\n--- Summary ---\r\n - 0 fatal error(s), 2 error(s), 8 warnings(s) \r\n\r\n"
             u"WARN: Kept C:\\ProgramData\\Corvane\\Quen\\settings.ini: in use\r\n---");
    } else if (k < 70) {
      record(out, "INFO", "Draxel", "Installer", thread,
             wide("Copying file " + std::to_string(n % 20000) + " of 20000: C:\\Program Files\\Corvane\\Quen\\bin\\module" +
                  std::to_string(n % 977) + ".dll (" + std::to_string(4096 + n % 900000) + " bytes)"));
    } else if (k < 85) {
      record(out, "DEBUG", "OstrelUtils", "FileUtils", thread,
             wide("Checking C:\\Program Files\\Corvane\\Quen\\share\\data" + std::to_string(n % 311) + ".pak"));
    } else if (k < 93) {
      record(out, "WARN", "Draxel", "Installer", thread,
             wide("Kept C:\\ProgramData\\Corvane\\Quen\\profile" + std::to_string(n % 53) + ".ini: in use"));
    } else if (k < 95) {
      record(out, "ERROR", "Draxel", "Installer", thread,
             wide("Copying big" + std::to_string(n % 17) + ".bin failed (error 28)"));
    } else if (k < 98) {
      record(out, "INFO", "Veskin", "ApplicationContext", thread,
             u"Langue fran\u00E7aise s\u00E9lectionn\u00E9e, \u00DCbersetzung f\u00FCr Fran\u00E7ais geladen");
    } else {
      record(out, "INFO", "Veskin", "ApplicationContext", thread,
             wide("Progress " + std::to_string(k) + " % (" + std::to_string(n) + " of 20000000)"));
    }
  }
};

struct Measured {
  double seconds = 0;
  int status = -1;
};

// Runs the program with its standard output into a file, and measures it.
Measured measure(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Measured m;
  const Stopwatch watch;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return m;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  m.seconds = watch.seconds();
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m;
}

// The program's own peak resident size (VmHWM of its memory after exec),
// read when it is about to exit: the process is traced and stopped at its
// exit, before its memory is released. (ru_maxrss would also count the
// memory of this bench, which a spawned child shares until its exec.)
long ownPeakKiB(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  long peak = -1;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  for (;;) {
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    int signal = 0;
    if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
      if (file != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
          if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
        }
        std::fclose(file);
      }
    } else if (WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);  // pass on what is not ours
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? peak : -1;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// What a host command costs beside the size of the log it appends to:
// veskin-host check-update reads back the warnings of its workflow, once
// with a fresh log and once with a log of 50 MB (the TRACE switch is set so
// that 50 MB is still under the rotation limit: the host's read is
// measured, not a rotation), turn about.
bool runHostLogGrowth(const std::string& workDir, int repetitions, Report& report) {
  const std::string root = workDir + "/host-root";
  fs::remove_all(root);
  const std::string common = root + "/common";
  const std::string logDir = common + "/Corvane/Installers";
  const std::string temp = root + "/temp";
  for (const std::string& d : {logDir, root + "/data", root + "/programs", temp}) fs::create_directories(d);
  for (const std::string& d : {root, common, common + "/Corvane", logDir}) fs::permissions(d, fs::perms(0755));
  if (FILE* trace = std::fopen((temp + "/Ostrel.trace").c_str(), "wb")) std::fclose(trace);
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  auto setEnv = [&saved](const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved.push_back({name, old != nullptr ? old : "", old != nullptr});
    ::setenv(name, value.c_str(), 1);
  };
  setEnv("VESKIN_COMMON_FILES_DIR", common);
  setEnv("VESKIN_PROGRAM_DATA_DIR", root + "/data");
  setEnv("VESKIN_PROGRAM_FILES_DIR", root + "/programs");
  setEnv("TMPDIR", temp);
  setEnv("VESKIN_SYSLOG", "off");
  const std::string big = root + "/big.log";
  LogMaker maker;
  bool ok = maker.write(big, 50000000);
  const std::string log = logDir + "/Install.log";
  const std::string out = workDir + "/host-check-output.txt";
  const std::vector<std::string> argv = {BENCH_HOST_PROGRAM, "--library", BENCH_VESKIN_LIBRARY, "--worker",
                                         BENCH_WORKER_LIBRARY, "check-update", "--product", "Sample"};
  Series fresh{"host check-update, fresh log", "s", {}};
  Series grown{"host check-update, 50 MB log", "s", {}};
  Series ratio{"host check-update, 50 MB log / fresh log", "x", {}};
  for (int r = 0; ok && r < repetitions; ++r) {
    Measured a, b;
    for (int turn = 0; turn < 2; ++turn) {
      const bool freshTurn = (turn == 0) == (r % 2 == 0);
      std::error_code ignored;
      fs::remove(log, ignored);
      if (!freshTurn) fs::copy_file(big, log, fs::copy_options::overwrite_existing, ignored);
      (freshTurn ? a : b) = measure(argv, out);
    }
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "host check-update failed: fresh log %d, 50 MB log %d\n", a.status, b.status);
      ok = false;
      break;
    }
    fresh.runs.push_back(a.seconds);
    grown.runs.push_back(b.seconds);
    ratio.runs.push_back(b.seconds / a.seconds);
  }
  for (auto i = saved.rbegin(); i != saved.rend(); ++i) {
    if (i->set) {
      ::setenv(i->name, i->value.c_str(), 1);
    } else {
      ::unsetenv(i->name);
    }
  }
  fs::remove_all(root);
  if (!ok) return false;
  report.add(fresh, "log reader");
  report.add(grown, "log reader");
  report.addRatio(ratio, "log reader", "<= 1.5");
  return true;
}

bool runLogReader(const std::string& workDir, int repetitions, bool quick, Report& report) {
  if (!runHostLogGrowth(workDir, quick ? 3 : 10, report)) return false;
  const std::string dir = workDir + "/logs";
  fs::create_directories(dir);
  // Nine backups and Install.log of about 20 MB each (a tenth in a quick run).
  const size_t size = quick ? 2000000 : 20000000;
  LogMaker maker;
  std::vector<std::string> files;
  for (int i = 0; i < 9; ++i) files.push_back(dir + "/Install 2026-12-" + std::to_string(22 + i / 4) + " 0" +
                                              std::to_string(i % 4) + "-00-00.log");
  files.push_back(dir + "/Install.log");
  uintmax_t total = 0;
  for (const std::string& file : files) {
    if (!maker.write(file, size)) return false;
    total += fs::file_size(file);
  }
  report.note("log reader: logs", std::to_string(total / 1000000) + " MB in 10 files");
  std::string iconv = "iconv -f UTF-16LE -t UTF-8";
  for (const std::string& file : files) iconv += " " + quoted(file);

  struct Row {
    const char* name;
    std::vector<std::string> args;  // after "log --folder <dir>"
    std::string yardstick;          // the command after "iconv ... |"
    bool printsNothing = false;     // no record matches (the row measures the search alone)
  };
  // A --regex row: the same pattern to grep -E.
  const auto regexRow = [](const char* name, const std::string& pattern, bool printsNothing = false) {
    return Row{name, {"--regex", pattern}, "grep -E " + quoted(pattern), printsNothing};
  };
  const std::vector<Row> rows = {
      {"everything", {}, "grep ''"},
      {"--tail 5", {"--tail", "5"}, "tail -n 5"},
      {"--grep", {"--grep", "settings.ini"}, "grep -i -F 'settings.ini'"},
      // --regex: with text that every match holds, then without any (most
      // lines match early; no line matches), anchored at the line's start,
      // an alternation at the top, classes.
      regexRow("--regex", "big[0-9]+\\.bin failed"),
      regexRow("--regex [0-9]{5}", "[0-9]{5}"),
      regexRow("--regex [0-9]{9}", "[0-9]{9}", true),
      regexRow("--regex ^anchored", "^12/2[23]/26 0[2-4]:"),
      regexRow("--regex alternation", "module[0-9]+\\.dll|data[0-9]+\\.pak"),
      regexRow("--regex classes", "[[:upper:]][[:lower:]]+ [[:lower:]]+ [[:digit:]]{3}[^[:digit:]]"),
      {"--thread", {"--thread", "77"}, "grep -F ' | 77 | '"},
      {"--thread --json", {"--thread", "77", "--json"}, "grep -F ' | 77 | '"},
      {"--level error", {"--level", "error"}, "grep -E '\\| \\[(ERROR|FATAL)\\] \\|'"},
      {"--since --until", {"--since", "2026-12-22 02:00", "--until", "2026-12-22 03:59"},
       "grep -E '^12/22/26 0[23]:'"},
      {"--json", {"--json"}, "grep ''"},
  };
  const std::string out = workDir + "/log-reader-output.txt";
  const std::string yardOut = workDir + "/log-reader-yardstick.txt";
  Series peak{"log reader peak resident size, each filter", "KiB", {}};
  for (const Row& row : rows) {
    Series host{std::string("log ") + row.name, "s", {}};
    Series yard{std::string("iconv | ") + row.yardstick, "s", {}};
    Series ratio{std::string("log ") + row.name + " / iconv | " + row.yardstick, "x", {}};
    for (int r = 0; r < repetitions; ++r) {
      std::vector<std::string> argv = {BENCH_HOST_PROGRAM, "log", "--folder", dir};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      const std::vector<std::string> pipeline = {"/bin/sh", "-c", iconv + " | " + row.yardstick};
      // Both sides read the same files from the page cache; the order turns.
      Measured a, b;
      if (r % 2 == 0) {
        a = measure(argv, out);
        b = measure(pipeline, yardOut);
      } else {
        b = measure(pipeline, yardOut);
        a = measure(argv, out);
      }
      // grep answers 1 when nothing matched; neither side may fail otherwise.
      if (a.status != 0 || b.status > 1) {
        std::fprintf(stderr, "log reader row %s failed: veskin-host %d, yardstick %d\n", row.name, a.status, b.status);
        return false;
      }
      host.runs.push_back(a.seconds);
      yard.runs.push_back(b.seconds);
      ratio.runs.push_back(a.seconds / b.seconds);
    }
    {
      std::vector<std::string> argv = {BENCH_HOST_PROGRAM, "log", "--folder", dir};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      const long own = ownPeakKiB(argv, out);
      if (own <= 0) {
        std::fprintf(stderr, "log reader row %s: no peak resident size\n", row.name);
        return false;
      }
      peak.runs.push_back(static_cast<double>(own));
    }
    if (fs::file_size(out) == 0 && !row.printsNothing) {
      std::fprintf(stderr, "log reader row %s printed nothing\n", row.name);
      return false;
    }
    report.add(host, "log reader");
    report.add(yard, "log reader");
    report.addRatio(ratio, "log reader", "<= 2");
  }
  report.add(peak, "log reader");
  // The peak beside the size of the logs: the same on a tenth of them.
  {
    const std::string small = workDir + "/logs-small";
    fs::create_directories(small);
    LogMaker tenth;
    if (!tenth.write(small + "/Install.log", size)) return false;
    Series smallPeak{"log reader peak, one file (a tenth of the logs), each filter", "KiB", {}};
    for (const Row& row : rows) {
      std::vector<std::string> argv = {BENCH_HOST_PROGRAM, "log", "--folder", small};
      argv.insert(argv.end(), row.args.begin(), row.args.end());
      const long own = ownPeakKiB(argv, out);
      if (own <= 0) return false;
      smallPeak.runs.push_back(static_cast<double>(own));
    }
    report.add(smallPeak, "log reader");
    fs::remove_all(small);
  }
  fs::remove_all(dir);
  fs::remove(out);
  fs::remove(yardOut);
  return true;
}

}  // namespace bench
