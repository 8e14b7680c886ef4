// Files and folders through CreateFileW and the shell.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {
namespace {

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

DWORD accessRights(Access access) {
  switch (access) {
    case Access::Read: return GENERIC_READ;
    case Access::Write: return GENERIC_WRITE;
    case Access::ReadWrite: return GENERIC_READ | GENERIC_WRITE;
    // Append-only rights: every WriteFile lands at the end of the file as
    // one piece, whoever else writes to it.
    case Access::Append: return FILE_APPEND_DATA | SYNCHRONIZE;
  }
  return 0;
}

DWORD shareMode(Share share) {
  switch (share) {
    case Share::None: return 0;
    case Share::Read: return FILE_SHARE_READ;
    case Share::ReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

DWORD creation(Disposition disposition) {
  switch (disposition) {
    case Disposition::OpenExisting: return OPEN_EXISTING;
    case Disposition::CreateNew: return CREATE_NEW;
    case Disposition::CreateAlways: return CREATE_ALWAYS;
    case Disposition::OpenAlways: return OPEN_ALWAYS;
    case Disposition::TruncateExisting: return TRUNCATE_EXISTING;
  }
  return OPEN_EXISTING;
}

}  // namespace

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

File File::open(const std::u16string& path, Access access, Share share, Disposition disposition) {
  HANDLE h = CreateFileW(win32::w(path), accessRights(access), shareMode(share), nullptr, creation(disposition),
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<intptr_t>(h), access == Access::Append);
}

bool File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  do {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), p, chunk, &written, nullptr)) return false;
    if (written != chunk) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    p += written;
    size -= written;
  } while (size > 0);
  return true;
}

bool File::append(const void* data, size_t size) {
  if (!appendOnly_ && SetFilePointer(toHandle(handle_), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(toHandle(handle_), data, static_cast<DWORD>(size), &written, nullptr)) return false;
  if (written != size) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

long long File::read(void* data, size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(toHandle(handle_), data, want, &got, nullptr)) return -1;
  return got;
}

bool File::size(uint64_t& out) const {
  LARGE_INTEGER size;
  if (!valid() || !GetFileSizeEx(toHandle(handle_), &size)) return false;
  out = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool File::flush() { return valid() && FlushFileBuffers(toHandle(handle_)) != FALSE; }

void File::close() {
  if (valid()) {
    CloseHandle(toHandle(handle_));
    handle_ = kInvalid;
  }
}

bool exists(const std::u16string& path) { return PathFileExistsW(win32::w(path)) == TRUE; }

FileKind fileKind(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(win32::w(path));
  if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::Other : FileKind::Regular;
}

bool isDirectory(const std::u16string& path) { return PathIsDirectoryW(win32::w(path)) != FALSE; }

uint32_t createDirectoryTree(const std::u16string& path) {
  return static_cast<uint32_t>(SHCreateDirectoryExW(nullptr, win32::w(path), nullptr));
}

bool renameFile(const std::u16string& from, const std::u16string& to) {
  return _wrename(win32::w(from), win32::w(to)) == 0;
}

bool removeFile(const std::u16string& path) {
  if (DeleteFileW(win32::w(path))) return true;
  return isDirectory(path) && RemoveDirectoryW(win32::w(path));
}

std::vector<std::u16string> listFolder(const std::u16string& folder, const std::u16string& prefix) {
  std::vector<std::u16string> names;
  const std::u16string pattern = folder + u"\\" + prefix + u"*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(win32::w(pattern), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string name = win32::u(found.cFileName);
    if (name != u"." && name != u"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

bool tempFolder(std::u16string& out) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH, buffer);
  if (n == 0 || n > MAX_PATH) return false;
  out = win32::u(buffer);
  return true;
}

}  // namespace platform
