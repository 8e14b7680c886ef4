// Files and folders through CreateFileW and the shell.
#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

#include <sddl.h>

namespace platform {
namespace {

// Gives the program its files and folders on Windows. A File owns one handle, stored as an
// integer: the open functions turn the platform-neutral choices into CreateFileW arguments, moves
// hand the handle over, and close or the destructor releases it. Reads and writes go through the
// handle's own file pointer, except for positioned reads, which restore it, and append-only
// handles, which write at the end. Failures are mostly reported by a plain result with the reason
// in the thread's last error, so cleanup steps take care not to overwrite it. The free functions
// work on paths.
HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

DWORD accessRights(Access access) {
  switch (access) {
    case Access::Read: return GENERIC_READ;
    case Access::Write: return GENERIC_WRITE;
    case Access::ReadWrite: return GENERIC_READ | GENERIC_WRITE;
    // Append-only rights: every WriteFile lands at the end of the file as
    // one piece, whoever else writes to it. Reading the attributes lets the
    // writer learn the file's size.
    case Access::Append: return FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  }
  return 0;
}

// FILE_SHARE_DELETE is in none of the modes, so while such a handle is open others cannot delete
// or rename the file.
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
  // For a value outside the list: this choice neither creates nor empties a file.
  return OPEN_EXISTING;
}

long long readAtOffset(HANDLE h, uint64_t offset, void* data, size_t size) {
  OVERLAPPED at = {};
  // The offset travels in two halves: 0x123456789 becomes OffsetHigh 1 and Offset 0x23456789.
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call asks for 1 GiB at most. The caller may get fewer
  // bytes than it wanted.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  // A positioned read at or past the end fails with ERROR_HANDLE_EOF; that becomes 0, as in a
  // plain read, and -1 stays for real errors.
  if (!ReadFile(h, data, want, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return got;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept : handle_(other.handle_), appendOnly_(other.appendOnly_) {
  // The source gives up the handle, so its destructor closes nothing and the handle has one owner.
  other.handle_ = kInvalid;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a move onto itself would close the handle and then lose it.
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
  // The append-only choice is remembered because append and truncate take another path for such a
  // handle.
  return File(reinterpret_cast<intptr_t>(h), access == Access::Append);
}

namespace {

// Keeps h only when it holds a file on disk without any of the refused
// attributes (a pipe, a console or a device has another file type).
bool keepDiskFile(HANDLE h, DWORD refused) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & refused) == 0) {
    return true;
  }
  // Closed before the error is set, as CloseHandle could replace it. After a false answer the
  // caller must not use or close h again.
  CloseHandle(h);
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

File File::openRegular(const std::u16string& path, Access access, Share share, Disposition disposition) {
  // The reparse point itself is opened, never what it points to; a folder
  // needs FILE_FLAG_BACKUP_SEMANTICS and so fails here already. A file that
  // is to be cut is opened first and cut only once it passed.
  const bool writing = access != Access::Read;
  const bool cut = disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting;
  DWORD create = creation(disposition);
  if (disposition == Disposition::CreateAlways) create = OPEN_ALWAYS;
  if (disposition == Disposition::TruncateExisting) create = OPEN_EXISTING;
  HANDLE h = CreateFileW(win32::w(path), accessRights(access), shareMode(share), nullptr, create,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE ||
      !keepDiskFile(h, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    return File();
  }
  if (writing) {
    // A second name (a hard link planted in a shared folder) would have
    // the writer change the file it names elsewhere.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks > 1) {
      CloseHandle(h);
      SetLastError(ERROR_TOO_MANY_LINKS);
      return File();
    }
    if (cut && access != Access::Append && !SetEndOfFile(h)) {
      const DWORD error = GetLastError();
      CloseHandle(h);
      SetLastError(error);
      return File();
    }
  }
  return File(reinterpret_cast<intptr_t>(h), access == Access::Append);
}

File File::createPrivate(const std::u16string& path) {
  // Protected from inheritance: SYSTEM, the Administrators and the owner
  // (who made it, an installer by having been let in) have full access,
  // nobody else any.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return File();
  }
  attributes.lpSecurityDescriptor = descriptor;
  HANDLE h = CreateFileW(win32::w(path), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) {
    SetLastError(error);
    return File();
  }
  return File(reinterpret_cast<intptr_t>(h), false);
}

// Unlike openRegular this follows links, so the attributes tested are those of the target, and a
// reparse point is not refused.
File File::openRegularTarget(const std::u16string& path) {
  HANDLE h = CreateFileW(win32::w(path), GENERIC_READ, shareMode(Share::ReadWrite), nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || !keepDiskFile(h, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return File();
  return File(reinterpret_cast<intptr_t>(h), false);
}

// Writes everything or fails, in pieces of at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5. A
// failure in a later piece leaves the earlier ones in the file. The loop tests at its end, so size
// 0 still makes one call and a bad handle is noticed.
bool File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  do {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), p, chunk, &written, nullptr)) return false;
    // WriteFile can succeed with fewer bytes; that is reported as a full disk.
    if (written != chunk) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    p += written;
    size -= written;
  } while (size > 0);
  return true;
}

bool File::append(const void* data, size_t size, size_t* landed) {
  if (landed != nullptr) *landed = 0;
  // One append is one WriteFile, whose count is 32 bits wide.
  if (size > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // SetFilePointerEx: the plain SetFilePointer without a high word fails
  // once the end lies past 4 GiB (a backup that large could not be caught
  // up). Wine answers either way, so no test here can tell them apart.
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!appendOnly_ && !SetFilePointerEx(toHandle(handle_), zero, nullptr, FILE_END)) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(toHandle(handle_), data, static_cast<DWORD>(size), &written, nullptr);
  if (landed != nullptr) *landed = written;
  if (!ok) return false;
  if (written != size) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

long long File::readAt(uint64_t offset, void* data, size_t size) {
  // A positioned read of a synchronous handle moves its file pointer: put
  // it back afterwards.
  LARGE_INTEGER position;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // A move by 0 from the current place changes nothing and answers the position to restore. Until
  // that is done, no other thread may read or write through this handle.
  if (!SetFilePointerEx(toHandle(handle_), zero, &position, FILE_CURRENT)) return -1;
  const long long got = readAtOffset(toHandle(handle_), offset, data, size);
  // Saved because the seek that follows may change the last error, which belongs to the read.
  const DWORD error = GetLastError();
  SetFilePointerEx(toHandle(handle_), position, nullptr, FILE_BEGIN);
  SetLastError(error);
  return got;
}

bool File::truncate(uint64_t length) {
  if (!valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // An append-only handle may not set the end of its file: a second handle
  // to the same file, with write rights, does it.
  HANDLE h = toHandle(handle_);
  // The second handle must share reading and writing, or it would clash with the one already open.
  HANDLE writable = appendOnly_ ? ReOpenFile(h, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0) : h;
  if (writable == INVALID_HANDLE_VALUE) return false;
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  // Sets the end directly, without moving the file pointer. A length beyond the present end makes
  // the file longer.
  const BOOL ok = SetFileInformationByHandle(writable, FileEndOfFileInfo, &end, sizeof end);
  const DWORD error = GetLastError();
  // Only the handle opened here is closed; h still belongs to this File.
  if (writable != h) CloseHandle(writable);
  SetLastError(error);
  return ok != FALSE;
}

// Reads from the file pointer and moves it on. 0 means the end of the file, -1 an error, and a
// short count is possible, so callers that need a full buffer must loop.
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

// Two handles lead to the same file when both volume and index agree; the index alone repeats
// across volumes. The halves join as high << 32 | low, so 1 and 2 give 0x100000002.
bool File::identity(FileIdentity& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!valid() || !GetFileInformationByHandle(toHandle(handle_), &info)) return false;
  out.device = info.dwVolumeSerialNumber;
  out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Does the same as flush; there is no separate data-only step here.
bool File::syncData() { return flush(); }

void File::dropCachedPages(uint64_t) {}

bool File::markInUse() { return valid(); }

// There are no mode bits to report on this platform: mode is always 0, and the answer says just
// whether the file is open. setPermissions likewise ignores its argument.
bool File::permissions(uint32_t& mode) const {
  mode = 0;
  return valid();
}

bool File::setPermissions(uint32_t) { return valid(); }

bool File::changeableByOthers() const { return false; }

long long File::copyFrom(File& source, uint64_t limit) {
  if (!valid() || !source.valid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  std::vector<char> buffer(1 << 20);
  long long total = 0;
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
  // Makes a second close harmless: the destructor runs this again after an explicit call.
  if (valid()) {
    CloseHandle(toHandle(handle_));
    handle_ = kInvalid;
  }
}

bool pathIdentity(const std::u16string& path, FileIdentity& out) {
  // Asking for attributes alone and sharing everything lets this work while others have the file
  // open. The backup flag is needed to open folders, and the reparse flag makes a link answer its
  // own identity, not its target's.
  win32::ScopedHandle h(CreateFileW(win32::w(path), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!h || !GetFileInformationByHandle(h.get(), &info)) return false;
  out.device = info.dwVolumeSerialNumber;
  out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

uint32_t renameNoReplace(const std::u16string& from, const std::u16string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
  if (MoveFileExW(win32::w(from), win32::w(to), 0)) return kErrorSuccess;
  const DWORD error = GetLastError();
  // Two system codes can mean that the name is taken; the caller gets a single one to test for.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return kErrorAlreadyExists;
  return error;
}

bool fileInUse(const std::u16string& path) {
  // Read access, so that a holder that shares nothing refuses the open.
  win32::ScopedHandle h(CreateFileW(win32::w(path), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !h && GetLastError() == ERROR_SHARING_VIOLATION;
}

bool deleteFile(const std::u16string& path) { return DeleteFileW(win32::w(path)) != FALSE; }

bool syncFolder(const std::u16string&) { return true; }

std::vector<std::u16string> listFolderFiles(const std::u16string& folder, const std::u16string& prefix) {
  std::vector<std::u16string> names;
  // Folder "C:\logs" and prefix "app" give "C:\logs\app*". The names answered carry no folder
  // part.
  const std::u16string pattern = folder + u"\\" + prefix + u"*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(win32::w(pattern), &found);
  // No match and an unreadable or missing folder look the same to the caller: an empty list.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(win32::u(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

bool exists(const std::u16string& path) { return PathFileExistsW(win32::w(path)) == TRUE; }

FileKind fileKind(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(win32::w(path));
  if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  // Tested before the folder bit, because a link to a folder has both attributes and must count as
  // a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::Other : FileKind::Regular;
}

bool nothingAt(const std::u16string& path) {
  if (path.empty()) return true;
  if (GetFileAttributesW(win32::w(path)) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The temporary folder of a Windows user is that user's own.
bool ownFolder(const std::u16string& path) { return fileKind(path) == FileKind::Directory; }

// Windows folders have no sticky bit.
bool stickySystemFolder(const std::u16string&) { return false; }

bool ownFile(const std::u16string& path) { return fileKind(path) == FileKind::Regular; }

bool isDirectory(const std::u16string& path) { return PathIsDirectoryW(win32::w(path)) != FALSE; }

// Creates missing parent folders too. The shell function answers its error code directly, so the
// result is 0 on success and the last error is not consulted.
uint32_t createDirectoryTree(const std::u16string& path) {
  return static_cast<uint32_t>(SHCreateDirectoryExW(nullptr, win32::w(path), nullptr));
}

// The C library's rename on Windows fails when the new name exists; it does not replace the file.
bool renameFile(const std::u16string& from, const std::u16string& to) {
  return _wrename(win32::w(from), win32::w(to)) == 0;
}

bool removeFile(const std::u16string& path) {
  if (DeleteFileW(win32::w(path))) return true;
  // DeleteFileW does not remove folders, so a folder gets a second try, which succeeds only if it
  // is empty.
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
    // Folders are listed here too, unlike in listFolderFiles, so the entries for the folder itself
    // and its parent have to be dropped.
    if (name != u"." && name != u"..") names.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

bool tempFolder(std::u16string& out) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH, buffer);
  // A result above MAX_PATH is the size that would have been needed, and the buffer then holds no
  // path. out is set on success alone, and the path ends with a backslash.
  if (n == 0 || n > MAX_PATH) return false;
  out = win32::u(buffer);
  return true;
}

}  // namespace platform
