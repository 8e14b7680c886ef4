// Processes on POSIX: posix_spawn for children we wait for, a double fork for
// detached ones (fexecve for a program opened through folder handles), /proc for the names of the running processes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

// Starts, awaits and kills child processes, lists the names of running ones and copies files,
// leaving the cause of most failures in errno. A Process holds the pid of a child not yet reaped:
// start fills it in, and wait or terminate reaps the child and clears it, so that a pid the system
// may hand out again is not signalled later. A detached start gives no handle and waits only until
// the exec has worked or failed. Both ways of starting build their arguments with the same helper.
extern char** environ;

namespace platform {

using posix::narrow;
using posix::widen;

namespace {

// Owned copies of the argument texts and the argv array pointing into them.
struct ArgumentVector {
  // argv points into these strings, so they must not change once the pointers are taken.
  std::vector<std::string> texts;
  std::vector<char*> argv;

  ArgumentVector(const std::u16string& program, const std::vector<std::u16string>& args) {
    texts.push_back(narrow(program));
    for (const std::u16string& arg : args) texts.push_back(narrow(arg));
    // A loop of its own, after the last push_back: growing texts may move the strings, and a short
    // string's characters may move with it.
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
  }
};

void sleepMs(long ms) {
  timespec delay{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the unslept rest back into delay, so a sleep cut short by a signal continues
  // instead of starting over.
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A killed child is reported the way a shell does it: SIGKILL (9) gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string readSmallFile(const std::string& path) {
  // Closed on every way out: the text grows as it is read, and a failed
  // allocation must not leave the descriptor open.
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::string();
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 65536) break;
  }
  return text;
}

}  // namespace

// Neither kills nor reaps the child; only terminate and wait do.
Process::~Process() = default;

Process::Process(Process&& other) noexcept : handle_(other.handle_), id_(other.id_) {
  other.handle_ = kNone;
  other.id_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    handle_ = other.handle_;
    id_ = other.id_;
    other.handle_ = kNone;
    other.id_ = 0;
  }
  return *this;
}

Process Process::start(const std::u16string& program, const std::vector<std::u16string>& args,
                       const std::u16string& output) {
  ArgumentVector argv(program, args);
  if (argv.texts[0].empty()) {
    errno = ENOENT;
    return Process();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string outputName = narrow(output);
  if (!outputName.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, outputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                     0644);
    // The actions run in the order they were added: descriptor 1 must be the file before 2 becomes
    // its copy. Both then share one offset, so output and errors do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv.argv[0], &actions, nullptr, argv.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno.
  if (failed != 0) {
    errno = failed;
    return Process();
  }
  Process process;
  process.handle_ = pid;
  process.id_ = static_cast<uint32_t>(pid);
  return process;
}

int Process::wait(uint32_t timeoutMs) {
  if (!valid()) return -1;
  const pid_t pid = static_cast<pid_t>(handle_);
  // Counts sleeps, not the clock: a timeout of 12 polls at 0, 5, 10 and 15 and then gives up; a
  // timeout of 0 polls once.
  for (uint32_t waited = 0;; waited += 5) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      handle_ = kNone;
      return decodeStatus(status);
    }
    if (done < 0 && errno != EINTR) {
      handle_ = kNone;
      return -1;
    }
    // A timeout keeps the handle, so the caller can wait again or terminate; the failure above
    // drops it, though both answer -1.
    if (waited >= timeoutMs) return -1;
    sleepMs(5);
  }
}

bool Process::terminate() {
  if (!valid()) return false;
  const pid_t pid = static_cast<pid_t>(handle_);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  handle_ = kNone;
  return true;
}

namespace {

// The grandchild's exec: by path, or (programFd >= 0) the file opened
// there. A script run from a descriptor needs the descriptor in the new
// program (its interpreter reads it as /dev/fd/N): the kernel answers
// ENOENT for a close-on-exec one, and the exec is tried once more with the
// descriptor kept open. Async-signal-safe calls only.
void execProgram(int programFd, char* const* argv) {
  if (programFd < 0) {
    ::execve(argv[0], argv, environ);
    return;
  }
  ::fexecve(programFd, argv, environ);
  if (errno != ENOENT) return;
  const int flags = ::fcntl(programFd, F_GETFD);
  if (flags < 0 || ::fcntl(programFd, F_SETFD, flags & ~FD_CLOEXEC) != 0) return;
  ::fexecve(programFd, argv, environ);
}

bool startDetached(int programFd, const std::u16string& program, const std::vector<std::u16string>& args) {
  ArgumentVector argv(program, args);
  if (argv.texts[0].empty()) {
    errno = ENOENT;
    return false;
  }
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec) and the parent reads end-of-file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    errno = error;
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here: the parent may have threads.
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      execProgram(programFd, argv.argv.data());
      const int error = errno;
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = ECHILD;
    return false;
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

bool startDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& args) {
  return startDetached(-1, program, args);
}

namespace posix {

bool startDetachedFile(int programFd, const std::u16string& shownPath, const std::vector<std::u16string>& args) {
  return startDetached(programFd, shownPath, args);
}

}  // namespace posix

std::vector<std::u16string> runningProcessNames() {
  std::vector<std::u16string> names;
  const posix::Folder proc(::opendir("/proc"));
  if (!proc) return names;
  while (dirent* entry = ::readdir(proc.get())) {
    const char* id = entry->d_name;
    if (*id < '0' || *id > '9') continue;
    const std::string base = std::string("/proc/") + id;
    // A zombie has ended; only its parent has not reaped it (yet).
    const std::string stat = readSmallFile(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z')) continue;
    std::string comm = readSmallFile(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    // The kernel cuts its command name to 15 bytes; argv[0] has the whole.
    std::string first = readSmallFile(base + "/cmdline");
    first = first.substr(0, first.find('\0'));
    first = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
    if (!comm.empty()) names.push_back(widen(comm));
    if (!first.empty() && first != comm) names.push_back(widen(first));
  }
  return names;
}

bool copyFile(const std::u16string& from, const std::u16string& to) {
  // With an empty step the copy reports no progress and cannot be cancelled.
  return copyRegularFile(from, to, std::function<bool(uint64_t)>());
}

bool copyRegularFile(const std::u16string& from, const std::u16string& to,
                     const std::function<bool(uint64_t)>& step) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOFOLLOW: a
  // link is refused, not followed to wherever it points.
  const int in = ::open(narrow(from).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat info;
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISREG(info.st_mode) ? errno : (S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    ::close(in);
    errno = error;
    return false;
  }
  const int out = ::open(narrow(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                         info.st_mode & 07777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    errno = error;
    return false;
  }
  bool ok = true;
  int error = 0;
  std::vector<char> buffer(kCopyPiece);
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = errno;
    }
    if (n <= 0) break;
    // write may take fewer bytes than asked, so the rest of the piece is offered again.
    for (ssize_t done = 0; done < n && ok;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        error = w < 0 ? errno : EIO;
      } else {
        done += w;
      }
    }
    if (!ok) break;
    copied += static_cast<uint64_t>(n);
    // step gets the running total after each piece, so an empty file never calls it. What was
    // written before a cancel stays in the target.
    if (step && !step(copied)) {
      ok = false;
      error = ECANCELED;
      break;
    }
  }
  // The file existed before with other bits: O_CREAT did not apply the mode.
  if (ok && ::fchmod(out, info.st_mode & 07777) != 0) {
    ok = false;
    error = errno;
  }
  // Some file systems report a failed write only at close; an earlier error is kept.
  if (::close(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  ::close(in);
  if (!ok) errno = error != 0 ? error : EIO;
  return ok;
}

bool executablePath(std::u16string& out) {
  char self[PATH_MAX];
  // readlink adds no terminator, so the length n bounds the text.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  out = widen(std::string(self, static_cast<size_t>(n)));
  return true;
}

bool currentDirectory(std::u16string& out) {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer is too small: it doubles until it has reached 1 MiB, and any other
    // error ends the search.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  out = widen(std::string(buffer.data()));
  return true;
}

}  // namespace platform
