// Files and folders on POSIX. There are no sharing modes here: other
// processes may always open, append to and rename a file, which is what the
// Windows side grants with its read-and-write sharing.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

using posix::narrow;

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_), appendOnly_(other.appendOnly_) {
  other.handle_ = kInvalid;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    appendOnly_ = other.appendOnly_;
    other.handle_ = kInvalid;
  }
  return *this;
}

namespace {

int accessFlags(Access access) {
  switch (access) {
    case Access::Read: return O_RDONLY;
    case Access::Write: return O_WRONLY;
    case Access::ReadWrite: return O_RDWR;
    case Access::Append: return O_WRONLY | O_APPEND;
  }
  return O_RDONLY;
}

// open(2) of path, retried when a signal interrupts it; -1 on failure.
int openDescriptor(const std::u16string& path, int flags) {
  const std::string name = narrow(path);
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Keeps fd only when it holds a regular file: opened with O_NONBLOCK, a FIFO
// did not wait for its other end, and only now is it seen for what it is.
// A file to be written must have no second name: a hard link made in a
// shared folder would have the writer change the file it names elsewhere.
bool keepRegular(int fd, bool writing = false) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (!writing || st.st_nlink <= 1) return true;
    ::close(fd);
    errno = EMLINK;
    return false;
  }
  ::close(fd);
  errno = EINVAL;
  return false;
}

}  // namespace

File File::open(const std::u16string& path, Access access, Share, Disposition disposition) {
  int flags = O_CLOEXEC | accessFlags(access);
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::TruncateExisting: flags |= O_TRUNC; break;
  }
  // A symbolic link planted at a path we write to is refused, never followed.
  if (access != Access::Read) flags |= O_NOFOLLOW;
  const int fd = openDescriptor(path, flags);
  if (fd < 0) return File();
  // open() happily opens a folder for reading; CreateFileW on a folder fails.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return File();
  }
  return File(fd, access == Access::Append);
}

File File::openRegular(const std::u16string& path, Access access, Share, Disposition disposition) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | accessFlags(access);
  // No O_TRUNC: a file is cut only once it is known to be a regular one.
  bool truncate = false;
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT; truncate = true; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::TruncateExisting: truncate = true; break;
  }
  const int fd = openDescriptor(path, flags);
  if (fd < 0 || !keepRegular(fd, access != Access::Read)) return File();
  if (truncate && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return File();
  }
  return File(fd, access == Access::Append);
}

File File::createPrivate(const std::u16string& path) {
  const std::string name = narrow(path);
  if (name.empty()) {
    errno = ENOENT;
    return File();
  }
  // 0600 at creation: the umask can only take bits away, so there is no
  // moment at which others may open the file.
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return File();
  return File(fd, false);
}

File File::openRegularTarget(const std::u16string& path) {
  const int fd = openDescriptor(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || !keepRegular(fd)) return File();
  return File(fd, false);
}

bool File::write(const void* data, size_t size) {
  if (!valid()) {
    errno = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {
// The rest of File::append, once the quick write did not land whole (or
// did not run: wrote is false): n is what it answered.
[[gnu::cold]] [[gnu::noinline]] bool appendRest(int fd, bool valid, bool appendOnly, const void* data, size_t size,
                                                size_t* landed, bool wrote, ssize_t n) {
  if (landed != nullptr) *landed = 0;
  if (!wrote) {
    if (!valid) {
      errno = EBADF;
      return false;
    }
    if (!appendOnly && ::lseek(fd, 0, SEEK_END) < 0) return false;
    n = ::write(fd, data, size);
  }
  // With O_APPEND one write() lands whole at the end; a short write (full
  // disk) is reported as a failure rather than continued, because the rest
  // would no longer be adjacent once another writer got in between.
  while (n < 0 && errno == EINTR) n = ::write(fd, data, size);
  if (n < 0) return false;
  if (landed != nullptr) *landed = static_cast<size_t>(n);
  if (static_cast<size_t>(n) != size) {
    errno = ENOSPC;
    return false;
  }
  return true;
}
}  // namespace

bool File::append(const void* data, size_t size, size_t* landed) {
  const int fd = static_cast<int>(handle_);
  // Nearly always: a handle opened for appending, and one write that lands
  // whole. Everything else is kept out of this call.
  if (appendOnly_ && valid()) {
    const ssize_t n = ::write(fd, data, size);
    // (-1 is no size of a buffer.)
    if (static_cast<size_t>(n) == size) {
      if (landed != nullptr) *landed = size;
      return true;
    }
    return appendRest(fd, true, true, data, size, landed, true, n);
  }
  return appendRest(fd, valid(), appendOnly_, data, size, landed, false, 0);
}

long long File::readAt(uint64_t offset, void* data, size_t size) {
  if (!valid()) {
    errno = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool File::truncate(uint64_t length) {
  if (!valid()) {
    errno = EBADF;
    return false;
  }
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

long long File::read(void* data, size_t size) {
  if (!valid()) {
    errno = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle_), data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool File::size(uint64_t& out) const {
  struct stat st;
  if (!valid() || fstat(static_cast<int>(handle_), &st) != 0) return false;
  out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::flush() { return valid() && ::fsync(static_cast<int>(handle_)) == 0; }

bool File::identity(FileIdentity& out) const {
  struct stat st;
  if (!valid() || fstat(static_cast<int>(handle_), &st) != 0) return false;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool File::markInUse() { return valid() && ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0; }

void File::dropCachedPages(uint64_t length) {
  if (valid()) ::posix_fadvise(static_cast<int>(handle_), 0, static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

bool File::syncData() {
  if (!valid()) return false;
  int rc;
  do {
    rc = ::fdatasync(static_cast<int>(handle_));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::permissions(uint32_t& mode) const {
  struct stat st;
  if (!valid() || fstat(static_cast<int>(handle_), &st) != 0) return false;
  mode = static_cast<uint32_t>(st.st_mode & 07777);
  return true;
}

bool File::setPermissions(uint32_t mode) {
  return valid() && ::fchmod(static_cast<int>(handle_), static_cast<mode_t>(mode & 07777)) == 0;
}

bool File::changeableByOthers() const {
  if (::geteuid() != 0 || !valid()) return false;
  struct stat st;
  if (::fstat(static_cast<int>(handle_), &st) != 0) return true;
  return st.st_uid != 0 || (st.st_mode & 022) != 0;
}

long long File::copyFrom(File& source, uint64_t limit) {
  if (!valid() || !source.valid()) {
    errno = EBADF;
    return -1;
  }
  const int in = static_cast<int>(source.handle_);
  const int out = static_cast<int>(handle_);
  long long total = 0;
  // In the kernel, without a round trip of the bytes through this process
  // (and shared extents where the file system has them).
  for (;;) {
    const uint64_t left = limit - static_cast<uint64_t>(total);
    if (left == 0) return total;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(std::min<uint64_t>(left, 1 << 30)), 0);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    // Not offered between these two files: copy through a buffer.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) break;
    return -1;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const uint64_t left = limit - static_cast<uint64_t>(total);
    if (left == 0) return total;
    const long long got = source.read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
    if (got < 0) return -1;
    if (got == 0) return total;
    if (!write(buffer.data(), static_cast<size_t>(got))) return -1;
    total += got;
  }
}

void File::close() {
  if (valid()) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

bool pathIdentity(const std::u16string& path, FileIdentity& out) {
  struct stat st;
  if (path.empty() || ::lstat(narrow(path).c_str(), &st) != 0) return false;
  out.device = static_cast<uint64_t>(st.st_dev);
  out.index = static_cast<uint64_t>(st.st_ino);
  return true;
}

uint32_t renameNoReplace(const std::u16string& from, const std::u16string& to) {
  const std::string source = narrow(from);
  const std::string target = narrow(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return kErrorSuccess;
  if (errno == EEXIST) return kErrorAlreadyExists;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return static_cast<uint32_t>(errno);
  // A file system without the flag: a second name, then the first goes;
  // link() fails rather than replace what is there.
  if (::link(source.c_str(), target.c_str()) == 0) {
    ::unlink(source.c_str());
    return kErrorSuccess;
  }
  if (errno == EEXIST) return kErrorAlreadyExists;
  return static_cast<uint32_t>(errno);
}

bool fileInUse(const std::u16string& path) {
  const std::string name = narrow(path);
  const int fd = name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool inUse = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return inUse;
}

bool deleteFile(const std::u16string& path) {
  // unlink() never removes a folder (EISDIR on Linux, EPERM elsewhere);
  // a symbolic link goes itself, not what it points at.
  const std::string name = narrow(path);
  return !name.empty() && ::unlink(name.c_str()) == 0;
}

bool syncFolder(const std::u16string& folder) {
  const int fd = ::open(narrow(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

std::vector<std::u16string> listFolderFiles(const std::u16string& folder, const std::u16string& prefix) {
  std::vector<std::u16string> names;
  const std::string base = narrow(folder);
  const posix::Folder dir(::opendir(base.c_str()));
  if (!dir) return names;
  const std::string want = narrow(prefix);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.compare(0, want.size(), want) != 0) continue;
    bool folderEntry = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      folderEntry = ::lstat((base + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folderEntry) names.push_back(posix::widen(name));
  }
  return names;
}

bool exists(const std::u16string& path) {
  struct stat st;
  return !path.empty() && ::stat(narrow(path).c_str(), &st) == 0;
}

FileKind fileKind(const std::u16string& path) {
  struct stat st;
  if (path.empty() || ::lstat(narrow(path).c_str(), &st) != 0) return FileKind::Missing;
  if (S_ISLNK(st.st_mode)) return FileKind::Link;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

bool nothingAt(const std::u16string& path) {
  struct stat st;
  if (path.empty()) return true;
  if (::lstat(narrow(path).c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

bool ownFolder(const std::u16string& path) {
  struct stat st;
  if (path.empty() || ::lstat(narrow(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

bool stickySystemFolder(const std::u16string& path) {
  struct stat st;
  if (path.empty() || ::lstat(narrow(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
}

bool ownFile(const std::u16string& path) {
  struct stat st;
  if (path.empty() || ::lstat(narrow(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

bool isDirectory(const std::u16string& path) {
  struct stat st;
  return !path.empty() && ::stat(narrow(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t createDirectoryTree(const std::u16string& path) {
  std::string name = narrow(path);
  if (name.empty()) return ENOENT;
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? kErrorAlreadyExists : kErrorFileExists;
  // Create each missing level from the top down.
  for (size_t i = 1; i <= name.size(); ++i) {
    if (i != name.size() && name[i] != '/') continue;
    const std::string level = name.substr(0, i);
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return static_cast<uint32_t>(errno);
  }
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorSuccess : static_cast<uint32_t>(ENOTDIR);
}

bool renameFile(const std::u16string& from, const std::u16string& to) {
  return std::rename(narrow(from).c_str(), narrow(to).c_str()) == 0;
}

bool removeFile(const std::u16string& path) {
  const std::string name = narrow(path);
  if (::unlink(name.c_str()) == 0) return true;
  return (errno == EISDIR || errno == EPERM) && ::rmdir(name.c_str()) == 0;
}

std::vector<std::u16string> listFolder(const std::u16string& folder, const std::u16string& prefix) {
  std::vector<std::u16string> names;
  const posix::Folder dir(::opendir(narrow(folder).c_str()));
  if (!dir) return names;
  const std::string want = narrow(prefix);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, want.size(), want) == 0) names.push_back(posix::widen(name));
  }
  return names;
}

bool tempFolder(std::u16string& out) {
  std::string dir = posix::envOr("TMPDIR", "/tmp");
  if (dir.back() != '/') dir += '/';
  std::u16string wide = posix::widen(dir);
  if (wide.size() >= kMaxPath) {
    errno = ENAMETOOLONG;
    return false;
  }
  out = wide;
  return true;
}

}  // namespace platform
