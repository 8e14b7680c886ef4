// The machine-wide lock on POSIX: flock on a file that every user of the
// lock can open. The kernel drops the lock with the last descriptor of its
// holder, so a process that was killed holds nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

MachineLock::~MachineLock() { close(); }

bool MachineLock::open(const std::u16string&, const std::u16string& path) {
  close();
  const std::string name = posix::narrow(path);
  // A reader may lock too (flock needs no write access); never a link.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return false;
  }
  handle_ = fd;
  return true;
}

MachineLock::Take MachineLock::tryTake() {
  if (handle_ < 0) return Take::Failed;
  if (held_) return Take::Taken;
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return Take::Taken;
    }
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Take::Busy : Take::Failed;
  }
}

void MachineLock::release() {
  if (handle_ >= 0 && held_) ::flock(static_cast<int>(handle_), LOCK_UN);
  held_ = false;
}

void MachineLock::close() {
  release();
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace platform
