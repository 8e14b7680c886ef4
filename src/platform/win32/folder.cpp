// Folders held open on Windows. Every entry is opened relative to the
// folder's handle (NtCreateFile with the handle as RootDirectory), with
// FILE_OPEN_REPARSE_POINT: a junction or symbolic link at the name is
// opened itself, seen for what it is and refused, never followed. Renames
// (FileRenameInformation with a RootDirectory) and deletions
// (FileDispositionInformation)
// go through handles of the entry too, and listings read the folder's own
// handle: no path is walked again once the folder is open. The folders held
// are opened without FILE_SHARE_DELETE, so they cannot be renamed away or
// deleted while they are held.
#include <winternl.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/security.h"
#include "platform/win32/windows_support.h"

namespace platform {

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG,
                                                BOOLEAN, PUNICODE_STRING, BOOLEAN);

constexpr ULONG kDirectoryInformation = 1;    // FileDirectoryInformation
constexpr ULONG kRenameInformation = 10;      // FileRenameInformation
constexpr ULONG kDispositionInformation = 13; // FileDispositionInformation
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);

// The layouts of the information classes used here (ntifs.h).
struct DirectoryEntry {
  ULONG NextEntryOffset;
  ULONG FileIndex;
  LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime, EndOfFile, AllocationSize;
  ULONG FileAttributes;
  ULONG FileNameLength;
  WCHAR FileName[1];
};
struct RenameInformation {
  BOOLEAN ReplaceIfExists;
  HANDLE RootDirectory;
  ULONG FileNameLength;
  WCHAR FileName[1];
};

constexpr ULONG kOpen = 0x00000001;    // FILE_OPEN
constexpr ULONG kCreate = 0x00000002;  // FILE_CREATE
constexpr ULONG kDirectory = 0x00000001;      // FILE_DIRECTORY_FILE
constexpr ULONG kNonDirectory = 0x00000040;   // FILE_NON_DIRECTORY_FILE
constexpr ULONG kSynchronous = 0x00000020;    // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kReparsePoint = 0x00200000;   // FILE_OPEN_REPARSE_POINT
constexpr ULONG kBackupIntent = 0x00004000;   // FILE_OPEN_FOR_BACKUP_INTENT
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The folder openPath ends at also with READ_CONTROL: trust() reads its
// owner and DACL from the handle. The levels on the way are asked for no
// more than before.
constexpr DWORD kJudgedFolderAccess = kFolderAccess | READ_CONTROL;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Ntdll {
  NtCreateFileFn createFile = nullptr;
  StatusToErrorFn toError = nullptr;
  NtSetInformationFileFn setInformation = nullptr;
  NtQueryDirectoryFileFn queryDirectory = nullptr;
  Ntdll() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return;
    createFile = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    toError = reinterpret_cast<StatusToErrorFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    setInformation = reinterpret_cast<NtSetInformationFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    queryDirectory = reinterpret_cast<NtQueryDirectoryFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
  }
};

const Ntdll& ntdll() {
  static const Ntdll functions;
  return functions;
}

HANDLE asHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// False with the status as a system error code.
bool succeeded(NTSTATUS status) {
  if (status >= 0) return true;
  SetLastError(ntdll().toError != nullptr ? ntdll().toError(status) : ERROR_ACCESS_DENIED);
  return false;
}

bool setInformation(HANDLE h, void* info, ULONG size, ULONG kind) {
  if (ntdll().setInformation == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  return succeeded(ntdll().setInformation(h, &io, info, size, kind));
}

// A bare name: no separator, not "." or "..", so that a relative open
// names an entry of the folder and nothing further.
bool bareName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string::npos;
}

// The entry name of folder dir, itself (a reparse point is not followed).
HANDLE openAt(HANDLE dir, const std::u16string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options) {
  if (!bareName(name) || ntdll().createFile == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(win32::w(name));
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io;
  std::memset(&io, 0, sizeof io);
  HANDLE h = nullptr;
  const NTSTATUS status =
      ntdll().createFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                         options | kSynchronous | kReparsePoint | kBackupIntent, nullptr, 0);
  return succeeded(status) ? h : INVALID_HANDLE_VALUE;
}

bool information(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != FALSE; }

// Keeps h only when it is a folder that is no reparse point.
bool keepFolder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (information(h, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return true;
  }
  CloseHandle(h);
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return false;
}

std::vector<std::u16string> components(const std::u16string& path, std::u16string& root) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  if (path.size() >= 2 && path[1] == u':') {
    root = path.substr(0, 2) + u"\\";
    start = 2;
  } else if (path.size() >= 2 && (path[0] == u'\\' || path[0] == u'/') && (path[1] == u'\\' || path[1] == u'/')) {
    // \\server\share\: the share is the root.
    size_t server = path.find_first_of(u"\\/", 2);
    size_t share = server == std::u16string::npos ? server : path.find_first_of(u"\\/", server + 1);
    if (share == std::u16string::npos) share = path.size();
    root = path.substr(0, share) + u"\\";
    start = share;
  } else {
    root.clear();
    return parts;
  }
  while (start < path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string part = path.substr(start, end - start);
    if (!part.empty() && part != u".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool validUtf16(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

Folder::~Folder() {
  if (handle_ != kInvalid) CloseHandle(asHandle(handle_));
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kInvalid;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != kInvalid) CloseHandle(asHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kInvalid;
  }
  return *this;
}

Folder Folder::openPath(const std::u16string& path, bool create, size_t* missing) {
  if (missing != nullptr) *missing = 0;
  std::u16string rootPath;
  const std::vector<std::u16string> parts = components(path, rootPath);
  if (rootPath.empty()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return Folder();
  }
  HANDLE h = CreateFileW(win32::w(rootPath), parts.empty() ? kJudgedFolderAccess : kFolderAccess, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Folder();
  size_t made = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == u"..") {
      // A path that climbs is no path of a folder to install into.
      CloseHandle(h);
      SetLastError(ERROR_BAD_PATHNAME);
      return Folder();
    }
    const bool last = i + 1 == parts.size();
    const ULONG share = last ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : kShareAll;
    const DWORD access = last ? kJudgedFolderAccess : kFolderAccess;
    HANDLE next = openAt(h, parts[i], access, share, kOpen, kDirectory);
    if (next == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        if (!create) {
          if (missing != nullptr) *missing = parts.size() - i;
          CloseHandle(h);
          SetLastError(ERROR_FILE_NOT_FOUND);
          return Folder();
        }
        next = openAt(h, parts[i], access, share, kCreate, kDirectory);
        if (next != INVALID_HANDLE_VALUE) ++made;
        else if (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS) {
          next = openAt(h, parts[i], access, share, kOpen, kDirectory);
        }
      }
    }
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (next == INVALID_HANDLE_VALUE) {
      SetLastError(error);
      return Folder();
    }
    if (!keepFolder(next)) return Folder();
    h = next;
  }
  if (missing != nullptr) *missing = made;
  Folder folder;
  folder.handle_ = reinterpret_cast<intptr_t>(h);
  folder.path_ = path;
  return folder;
}

Folder Folder::openTarget(const std::u16string& path) {
  HANDLE h = CreateFileW(win32::w(path), kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Folder();
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(h, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    SetLastError(ERROR_DIRECTORY);
    return Folder();
  }
  Folder folder;
  folder.handle_ = reinterpret_cast<intptr_t>(h);
  folder.path_ = path;
  return folder;
}

Folder Folder::openFolder(const std::u16string& name) const {
  HANDLE h = openAt(asHandle(handle_), name, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpen, kDirectory);
  if (h == INVALID_HANDLE_VALUE || !keepFolder(h)) return Folder();
  Folder folder;
  folder.handle_ = reinterpret_cast<intptr_t>(h);
  folder.path_ = path_;
  if (folder.path_.empty() || (folder.path_.back() != u'\\' && folder.path_.back() != u'/')) folder.path_ += u'\\';
  folder.path_ += name;
  return folder;
}

uint32_t Folder::makeFolder(const std::u16string& name, uint32_t) const {
  HANDLE h = openAt(asHandle(handle_), name, kFolderAccess, kShareAll, kCreate, kDirectory);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kErrorAlreadyExists : error;
  }
  CloseHandle(h);
  return kErrorSuccess;
}

File Folder::openFile(const std::u16string& name) const {
  EntryStatus status;
  return openFile(name, status);
}

File Folder::openFile(const std::u16string& name, EntryStatus& status) const {
  status = EntryStatus();
  HANDLE h = openAt(asHandle(handle_), name, FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kOpen, kNonDirectory);
  if (h == INVALID_HANDLE_VALUE) return File();
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(h, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return File();
  }
  status.kind = FileKind::Regular;
  status.identity.device = info.dwVolumeSerialNumber;
  status.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return File(reinterpret_cast<intptr_t>(h), false);
}

File Folder::createFile(const std::u16string& name) const {
  HANDLE h = openAt(asHandle(handle_), name, FILE_GENERIC_WRITE, FILE_SHARE_READ, kCreate, kNonDirectory);
  if (h == INVALID_HANDLE_VALUE) return File();
  return File(reinterpret_cast<intptr_t>(h), false);
}

bool Folder::status(const std::u16string& name, EntryStatus& out) const {
  out = EntryStatus();
  HANDLE h = openAt(asHandle(handle_), name, FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  win32::ScopedHandle held(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(h, info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) out.kind = FileKind::Link;
  else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) out.kind = FileKind::Directory;
  else out.kind = GetFileType(h) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
  out.identity.device = info.dwVolumeSerialNumber;
  out.identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool Folder::identity(FileIdentity& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!valid() || !information(asHandle(handle_), info)) return false;
  out.device = info.dwVolumeSerialNumber;
  out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Windows keeps who may change a folder in its owner and DACL, read from the
// handle held (not from the path again; a folder that openFolder opened has
// no READ_CONTROL and counts as another's). The folder is this process's own
// when its owner is SYSTEM, the Administrators, TrustedInstaller or this
// process's user, and no entry that applies to the folder itself lets
// anyone else add a file or folder, delete an entry or the folder, or
// change its DACL or owner (Everyone, Users, Authenticated Users, another
// user alike). The rule is the POSIX one (owned by root or the user, no
// write bit for group or others) in the terms of an ACL.
FolderTrust Folder::trust() const {
  win32::ObjectSecurity security;
  if (!valid() || !security.read(asHandle(handle_), SE_FILE_OBJECT)) return FolderTrust::OtherOwner;
  std::vector<win32::Sid> trusted = {
      win32::Sid::wellKnown(WinLocalSystemSid), win32::Sid::wellKnown(WinBuiltinAdministratorsSid),
      win32::Sid::fromText(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"),  // TrustedInstaller
      win32::processUser()};
  if (!win32::isOneOf(security.owner, trusted)) return FolderTrust::OtherOwner;
  trusted.push_back(win32::Sid::wellKnown(WinCreatorOwnerRightsSid));  // the owner, who passed
  GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  constexpr ACCESS_MASK kChange =
      FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
  return win32::grantsOthers(security.dacl, kChange, files, trusted) ? FolderTrust::WritableByOthers
                                                                      : FolderTrust::Own;
}

bool Folder::list(std::vector<std::u16string>& names, std::vector<std::u16string>& undecodable) const {
  if (ntdll().queryDirectory == nullptr) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io;
    std::memset(&io, 0, sizeof io);
    const NTSTATUS status =
        ntdll().queryDirectory(asHandle(handle_), nullptr, nullptr, nullptr, &io, buffer.data(),
                               static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), kDirectoryInformation, FALSE,
                               nullptr, restart);
    if (status == kNoMoreFiles) return true;
    if (!succeeded(status)) return false;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(buffer.data());
    size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(base + offset);
      const std::u16string name(reinterpret_cast<const char16_t*>(entry->FileName), entry->FileNameLength / sizeof(WCHAR));
      if (name != u"." && name != u"..") (validUtf16(name) ? names : undecodable).push_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

bool Folder::rename(const std::u16string& name, const Folder& to, const std::u16string& newName, bool replace) const {
  if (!bareName(newName)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE h = openAt(asHandle(handle_), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kOpen, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32::ScopedHandle held(h);
  std::vector<ULONGLONG> buffer((sizeof(RenameInformation) + (newName.size() + 1) * sizeof(WCHAR)) / sizeof(ULONGLONG) + 1);
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = asHandle(to.handle_);
  info->FileNameLength = static_cast<ULONG>(newName.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, newName.data(), newName.size() * sizeof(WCHAR));
  return setInformation(h, info, static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), kRenameInformation);
}

namespace {

bool removeAt(HANDLE dir, const std::u16string& name, ULONG options) {
  HANDLE h = openAt(dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kOpen, options);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32::ScopedHandle held(h);
  BOOLEAN deleteFile = TRUE;  // FILE_DISPOSITION_INFORMATION
  return setInformation(h, &deleteFile, sizeof deleteFile, kDispositionInformation);
}

}  // namespace

bool Folder::startProgram(const std::u16string& name, const std::vector<std::u16string>& args) const {
  // Held for reading and executing with FILE_SHARE_READ only: nobody may
  // write, rename or delete it until the process has begun (the system's
  // own open of the image asks for no more than reading).
  HANDLE h = openAt(asHandle(handle_), name, FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                    kOpen, kNonDirectory);
  if (h == INVALID_HANDLE_VALUE) return false;
  win32::ScopedHandle held(h);
  BY_HANDLE_FILE_INFORMATION info;
  if (!information(h, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(h) != FILE_TYPE_DISK) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  std::u16string path = path_;
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
  return startDetachedProcess(path + name, args);
}

bool Folder::removeFile(const std::u16string& name) const { return removeAt(asHandle(handle_), name, kNonDirectory); }

bool Folder::removeFolder(const std::u16string& name) const { return removeAt(asHandle(handle_), name, kDirectory); }

bool copyFileData(File& from, File& to, const std::function<bool(uint64_t)>& step) {
  // A buffer of the file's size up to a piece: most files of a payload are
  // small, and a whole piece for each costs more than its copy. (None kept
  // per thread: the worker's thread may outlive the library's last user,
  // and its exit must run none of the library's code.)
  uint64_t size = 0;
  size_t piece = kCopyPiece;
  if (from.size(size) && size < piece) piece = size < 4096 ? 4096 : static_cast<size_t>(size);
  std::vector<char> buffer(piece);
  uint64_t copied = 0;
  for (;;) {
    const long long n = from.read(buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    if (!to.write(buffer.data(), static_cast<size_t>(n))) return false;
    copied += static_cast<uint64_t>(n);
    if (step && !step(copied)) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  }
}

}  // namespace platform
