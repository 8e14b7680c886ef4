// Files and folders on POSIX. There are no sharing modes here: other
// processes may always open, append to and rename a file, which is what the
// Windows side grants with its read-and-write sharing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

File File::open(const std::u16string& path, Access access, Share, Disposition disposition) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
    case Access::Append: flags |= O_WRONLY | O_APPEND; break;
  }
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::TruncateExisting: flags |= O_TRUNC; break;
  }
  // A symbolic link planted at a path we write to is refused, never followed.
  if (access != Access::Read) flags |= O_NOFOLLOW;
  const std::string name = narrow(path);
  if (name.empty()) {
    errno = ENOENT;
    return File();
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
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

bool File::append(const void* data, size_t size) {
  if (!valid()) {
    errno = EBADF;
    return false;
  }
  if (!appendOnly_ && ::lseek(static_cast<int>(handle_), 0, SEEK_END) < 0) return false;
  // With O_APPEND one write() lands whole at the end; a short write (full
  // disk) is reported as a failure rather than continued, because the rest
  // would no longer be adjacent once another writer got in between.
  ssize_t n;
  do {
    n = ::write(static_cast<int>(handle_), data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  if (static_cast<size_t>(n) != size) {
    errno = ENOSPC;
    return false;
  }
  return true;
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

void File::close() {
  if (valid()) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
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
  DIR* dir = ::opendir(narrow(folder).c_str());
  if (dir == nullptr) return names;
  const std::string want = narrow(prefix);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, want.size(), want) == 0) names.push_back(posix::widen(name));
  }
  ::closedir(dir);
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
