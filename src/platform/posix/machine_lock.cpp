// The machine-wide lock on POSIX: flock on a file in a folder of the
// installers. The kernel drops the lock with the last descriptor of its
// holder, so a process that was killed holds nothing.
//
// flock needs no more than a descriptor open for reading, so whoever can
// open the file can sit on the lock and stop every install. The file is
// therefore made 0600 and used only while it is trustworthy: a regular file
// of one name, owned by this user, open to nobody else. Anything else at the
// path (the 0644 file of an earlier version, which somebody may hold open
// since, a file of another user) is replaced by a fresh file: made aside,
// locked, then exchanged with what is at the path in one step, so that the
// file another installer may hold already is never taken from under it (a
// trustworthy file that turns out to have been displaced is exchanged back).
// A take counts only while the path still names the file locked.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

namespace {

bool trustworthy(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the path still names the file open at fd.
bool stillAt(int fd, const std::string& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(open, named);
}

std::atomic<unsigned> g_fresh{0};

// Puts a fresh lock file at path in place of the untrustworthy one found
// there. True when the next open may try again.
bool replaceLockFile(const std::string& path, const struct stat& found) {
  const std::string fresh = path + "." + std::to_string(::getpid()) + "." + std::to_string(g_fresh++) + ".new";
  ::unlink(fresh.c_str());
  const int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Locked before it is in place: nobody takes it until the exchange is
  // decided.
  ::flock(fd, LOCK_EX | LOCK_NB);
  bool replaced = false;
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat displaced;
    if (::lstat(fresh.c_str(), &displaced) == 0 && !sameFile(displaced, found) && trustworthy(displaced)) {
      // Another installer replaced it first: its file goes back.
      ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    }
    replaced = true;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // No exchange on this file system: replaced only while the path names
    // the file found.
    struct stat now;
    replaced = ::lstat(path.c_str(), &now) == 0 && sameFile(now, found) && ::rename(fresh.c_str(), path.c_str()) == 0;
  }
  ::unlink(fresh.c_str());
  ::close(fd);
  return replaced;
}

}  // namespace

MachineLock::~MachineLock() { close(); }

bool MachineLock::open(const std::u16string&, const std::u16string& path) {
  close();
  path_ = path;
  const std::string name = posix::narrow(path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Read and write: the lock is for those who may write the folder's
    // records. Never a link, never a wait on a FIFO.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st;
    if (fd < 0) {
      // A link or a folder at the path is as untrustworthy as a file of
      // another user; a file this user may not open is no lock of its own.
      if ((errno != ELOOP && errno != EISDIR) || ::lstat(name.c_str(), &st) != 0) return false;
    } else if (::fstat(fd, &st) == 0 && trustworthy(st)) {
      handle_ = fd;
      return true;
    } else {
      ::close(fd);
    }
    if (!replaceLockFile(name, st)) {
      errno = EPERM;
      return false;
    }
  }
  errno = EAGAIN;
  return false;
}

MachineLock::Take MachineLock::tryTake() {
  if (handle_ < 0) return Take::Failed;
  if (held_) return Take::Taken;
  const std::string name = posix::narrow(path_);
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? Take::Busy : Take::Failed;
    }
    if (stillAt(static_cast<int>(handle_), name)) {
      held_ = true;
      return Take::Taken;
    }
    // The file was replaced since it was opened (an untrustworthy one by
    // a fresh one): the lock is the one at the path now.
    const std::u16string path = path_;
    if (!open(std::u16string(), path)) return Take::Failed;
  }
  return Take::Busy;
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
