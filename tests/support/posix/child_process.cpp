// Child processes on POSIX: posix_spawn, waitpid, SIGKILL.
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {

ChildProcess::~ChildProcess() {
  if (started()) kill();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (started()) kill();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

bool ChildProcess::start(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (started()) return false;
  std::vector<std::string> texts;
  texts.push_back(u8(program));
  for (const std::u16string& arg : args) texts.push_back(u8(arg));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  handle_ = pid;
  return true;
}

int ChildProcess::wait(uint32_t timeoutMs) {
  if (!started()) return -1;
  const pid_t pid = static_cast<pid_t>(handle_);
  for (uint32_t waited = 0;; waited += 5) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      handle_ = kNone;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (done < 0 && errno != EINTR) {
      handle_ = kNone;
      return -1;
    }
    if (waited >= timeoutMs) return -1;
    sleepMilliseconds(5);
  }
}

bool ChildProcess::kill() {
  if (!started()) return false;
  const pid_t pid = static_cast<pid_t>(handle_);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  handle_ = kNone;
  return true;
}

std::u16string siblingProgram(const std::u16string& name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1);
  return u16(path) + name;
}

bool runningUnderWine() { return false; }

void sleepMilliseconds(uint32_t ms) {
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

bool makeSizedFile(const std::u16string& path, uint64_t size, const std::string& head) {
  const int fd = ::open(u8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = head.empty() || ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

void setEnvironment(const std::string& name, const std::u16string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), u8(value).c_str(), 1);
  }
}

ScopedTempFolder::ScopedTempFolder(const std::u16string& folder) {
  const char* old = std::getenv("TMPDIR");
  saved_.emplace_back("TMPDIR", old ? u16(old) : std::u16string());
  setEnvironment("TMPDIR", folder);
}

ScopedTempFolder::~ScopedTempFolder() {
  for (const auto& entry : saved_) setEnvironment(entry.first, entry.second);
}

}  // namespace testing_support
