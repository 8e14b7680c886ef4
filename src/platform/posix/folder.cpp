// Folders held open on POSIX: every operation is relative to a folder
// descriptor (openat, mkdirat, renameat2, unlinkat, fstatat) and names one
// entry, never followed when it is a symbolic link. A root-run installer
// works in folders that other users may have prepared; a path that is
// walked again for every file could be bent, between two calls, through a
// link that one of them plants. A descriptor cannot.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

using posix::narrow;
using posix::widen;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kMaxLinks = 40;  // the kernel's own limit of links in one lookup

int openAt(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void closeKeepingError(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

FileKind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

}  // namespace

Folder::~Folder() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kInvalid;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kInvalid;
  }
  return *this;
}

Folder Folder::openPath(const std::u16string& path, bool create, size_t* missing) {
  if (missing != nullptr) *missing = 0;
  const std::string text = narrow(path);
  if (text.empty() || text[0] != '/') {
    errno = EINVAL;
    return Folder();
  }
  int fd = openAt(AT_FDCWD, "/", kFolderFlags);
  if (fd < 0) return Folder();
  std::deque<std::string> parts = components(text);
  int links = 0;
  size_t made = 0;
  while (!parts.empty()) {
    const std::string name = parts.front();
    const int next = openAt(fd, name, kFolderFlags | O_NOFOLLOW);
    if (next >= 0) {
      ::close(fd);
      fd = next;
      parts.pop_front();
      continue;
    }
    if (errno == ENOENT) {
      if (!create) {
        if (missing != nullptr) *missing = parts.size();
        closeKeepingError(fd);
        return Folder();
      }
      // Made here, then opened like any other level: whatever has the name
      // by then (something made at the same moment) is looked at anew.
      if (::mkdirat(fd, name.c_str(), 0755) == 0) {
        ++made;
      } else if (errno != EEXIST) {
        closeKeepingError(fd);
        return Folder();
      }
      continue;
    }
    if (errno != ELOOP && errno != ENOTDIR) {
      closeKeepingError(fd);
      return Folder();
    }
    // A link: followed only when the system or this user owns it, never one
    // that another user could have put there (the rule of the kernel's
    // protected_symlinks, for every folder and not only the sticky ones).
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != ::geteuid()) || ++links > kMaxLinks) {
      ::close(fd);
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return Folder();
    }
    std::vector<char> target(4096);
    const ssize_t n = ::readlinkat(fd, name.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      ::close(fd);
      errno = ELOOP;
      return Folder();
    }
    parts.pop_front();
    const std::string to(target.data(), static_cast<size_t>(n));
    const std::deque<std::string> more = components(to);
    parts.insert(parts.begin(), more.begin(), more.end());
    if (to[0] == '/') {
      ::close(fd);
      fd = openAt(AT_FDCWD, "/", kFolderFlags);
      if (fd < 0) return Folder();
    }
  }
  if (missing != nullptr) *missing = made;
  Folder folder;
  folder.handle_ = fd;
  folder.path_ = path;
  return folder;
}

Folder Folder::openTarget(const std::u16string& path) {
  const std::string text = narrow(path);
  if (text.empty()) {
    errno = ENOENT;
    return Folder();
  }
  const int fd = openAt(AT_FDCWD, text, kFolderFlags);
  if (fd < 0) return Folder();
  Folder folder;
  folder.handle_ = fd;
  folder.path_ = path;
  return folder;
}

Folder Folder::openFolder(const std::u16string& name) const {
  if (!valid()) {
    errno = EBADF;
    return Folder();
  }
  const int fd = openAt(static_cast<int>(handle_), narrow(name), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) return Folder();
  Folder folder;
  folder.handle_ = fd;
  folder.path_ = path_;
  if (folder.path_.empty() || folder.path_.back() != u'/') folder.path_ += u'/';
  folder.path_ += name;
  return folder;
}

uint32_t Folder::makeFolder(const std::u16string& name, uint32_t mode) const {
  if (::mkdirat(static_cast<int>(handle_), narrow(name).c_str(), static_cast<mode_t>(mode)) == 0) return kErrorSuccess;
  return errno == EEXIST ? kErrorAlreadyExists : static_cast<uint32_t>(errno);
}

File Folder::openFile(const std::u16string& name) const {
  EntryStatus status;
  return openFile(name, status);
}

File Folder::openFile(const std::u16string& name, EntryStatus& status) const {
  status = EntryStatus();
  const int fd = openAt(static_cast<int>(handle_), narrow(name), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return File();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return File();
  }
  status.kind = FileKind::Regular;
  status.identity.device = static_cast<uint64_t>(st.st_dev);
  status.identity.index = static_cast<uint64_t>(st.st_ino);
  status.mode = static_cast<uint32_t>(st.st_mode & 07777);
  status.size = static_cast<uint64_t>(st.st_size);
  return File(fd, false);
}

File Folder::createFile(const std::u16string& name) const {
  const int fd =
      openAt(static_cast<int>(handle_), narrow(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return File();
  return File(fd, false);
}

bool Folder::status(const std::u16string& name, EntryStatus& out) const {
  struct stat st;
  out = EntryStatus();
  if (::fstatat(static_cast<int>(handle_), narrow(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  out.kind = kindOf(st.st_mode);
  out.identity.device = static_cast<uint64_t>(st.st_dev);
  out.identity.index = static_cast<uint64_t>(st.st_ino);
  out.mode = static_cast<uint32_t>(st.st_mode & 07777);
  out.size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool Folder::identity(FileIdentity& out) const {
  struct stat st;
  if (!valid() || ::fstat(static_cast<int>(handle_), &st) != 0) return false;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool Folder::startProgram(const std::u16string& name, const std::vector<std::u16string>& args) const {
  if (!valid()) {
    errno = EBADF;
    return false;
  }
#ifdef O_PATH
  // Enough to execute it, and needs no read permission (a 0711 program).
  constexpr int kProgramFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
  constexpr int kProgramFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
#endif
  const int fd = openAt(static_cast<int>(handle_), narrow(name), kProgramFlags);
  if (fd < 0) return false;
  // O_PATH with O_NOFOLLOW opens a link itself: refused here.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISLNK(st.st_mode) ? ELOOP : EACCES;
    ::close(fd);
    errno = error;
    return false;
  }
  std::u16string shown = path_;
  if (shown.empty() || shown.back() != u'/') shown += u'/';
  shown += name;
  const bool started = posix::startDetachedFile(fd, shown, args);
  closeKeepingError(fd);
  return started;
}

FolderTrust Folder::trust() const {
  struct stat st;
  if (!valid() || ::fstat(static_cast<int>(handle_), &st) != 0) return FolderTrust::OtherOwner;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return FolderTrust::OtherOwner;
  if ((st.st_mode & 022) != 0) return FolderTrust::WritableByOthers;
  return FolderTrust::Own;
}

bool Folder::list(std::vector<std::u16string>& names, std::vector<std::u16string>& undecodable) const {
  // A listing of its own (fdopendir takes the descriptor it is given).
  const int fd = openAt(static_cast<int>(handle_), ".", kFolderFlags);
  if (fd < 0) return false;
  const posix::Folder dir(::fdopendir(fd));
  if (!dir) {
    closeKeepingError(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide = widen(name);
    if (narrow(wide) == name) names.push_back(std::move(wide));
    else undecodable.push_back(std::move(wide));
    errno = 0;
  }
  return errno == 0;
}

bool Folder::rename(const std::u16string& name, const Folder& to, const std::u16string& newName, bool replace) const {
  const std::string from = narrow(name);
  const std::string target = narrow(newName);
  const int dir = static_cast<int>(handle_);
  const int toDir = static_cast<int>(to.handle_);
  if (replace) return ::renameat(dir, from.c_str(), toDir, target.c_str()) == 0;
  if (::renameat2(dir, from.c_str(), toDir, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the flag: a second name, then the first goes;
  // linkat fails rather than replace what is there.
  if (::linkat(dir, from.c_str(), toDir, target.c_str(), 0) == 0) return ::unlinkat(dir, from.c_str(), 0) == 0;
  return false;
}

bool Folder::removeFile(const std::u16string& name) const {
  return ::unlinkat(static_cast<int>(handle_), narrow(name).c_str(), 0) == 0;
}

bool Folder::removeFolder(const std::u16string& name) const {
  return ::unlinkat(static_cast<int>(handle_), narrow(name).c_str(), AT_REMOVEDIR) == 0;
}

bool copyFileData(File& from, File& to, const std::function<bool(uint64_t)>& step) {
  // A piece at a time in the kernel (copy_file_range, through a buffer
  // where the system cannot), with progress and a cancel between pieces:
  // no copy through this process's memory, as cp does. A piece shorter
  // than asked for ended at the end of the file.
  uint64_t copied = 0;
  for (;;) {
    const long long n = to.copyFrom(from, kCopyPiece);
    if (n < 0) return false;
    copied += static_cast<uint64_t>(n);
    if (n > 0 && step && !step(copied)) {
      errno = ECANCELED;
      return false;
    }
    if (static_cast<uint64_t>(n) < kCopyPiece) return true;
  }
}

}  // namespace platform
