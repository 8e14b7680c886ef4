// The POSIX side of the test helpers: sibling programs, sleeping, files, the environment.
#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "support/temp_dir.h"

namespace testing_support {

std::u16string siblingProgram(const std::u16string& name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  // readlink adds no terminator, so the length must come from n.
  std::string path(self, static_cast<size_t>(n));
  // Keeps the slash, so "/build/tests/a" leaves "/build/tests/" and the name can follow directly.
  path = path.substr(0, path.rfind('/') + 1);
  return u16(path) + name;
}

bool runningUnderWine() { return false; }

void sleepMilliseconds(uint32_t ms) {
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in delay, so the next round sleeps only the
  // remainder.
  while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

bool childHasEnded(uint32_t id) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, to be reaped by its Process.
  if (::waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == static_cast<pid_t>(id);
}

bool threadHasEnded(uint32_t id) {
  struct stat info;
  return ::stat(("/proc/self/task/" + std::to_string(id)).c_str(), &info) != 0 && errno == ENOENT;
}

bool makeSizedFile(const std::u16string& path, uint64_t size, const std::string& head) {
  const int fd = ::open(u8(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as failure, and the file is then not resized.
  bool ok = head.empty() || ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  // Extends the file with zeros; a size below that of head would cut head off.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

bool processWaitsOnLock(uint32_t id) {
  const std::string wchan = readBytes(u16("/proc/" + std::to_string(id) + "/wchan"));
  if (!wchan.empty() && wchan != "0") return wchan.find("futex") != std::string::npos;
  const std::string stat = readBytes(u16("/proc/" + std::to_string(id) + "/stat"));
  const size_t name = stat.rfind(") ");
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

uint32_t processHoldingOpen(const std::vector<uint32_t>& ids, const std::u16string& path) {
  const std::string wanted = u8(path);
  for (const uint32_t id : ids) {
    const std::string folder = "/proc/" + std::to_string(id) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    // A process that has ended or whose folder may not be read is passed over.
    if (dir == nullptr) continue;
    bool holds = false;
    while (const dirent* entry = ::readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      // The link text is compared as a string, so path must be absolute and spelled as the kernel
      // reports it. The "." and ".." entries are no links and fail at n > 0.
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == wanted) {
        holds = true;
        break;
      }
    }
    ::closedir(dir);
    if (holds) return id;
  }
  return 0;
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
  // Copied before the change below, which may invalidate the pointer from getenv. A variable set
  // to an empty text is saved like an unset one, and so is removed on restoring.
  saved_.emplace_back("TMPDIR", old ? u16(old) : std::u16string());
  setEnvironment("TMPDIR", folder);
}

ScopedTempFolder::~ScopedTempFolder() {
  for (const auto& entry : saved_) setEnvironment(entry.first, entry.second);
}

}  // namespace testing_support
