// platform.h - the operating-system services that the rest of Veskin uses.
//
// Every call of a system service lives behind this header. There are two
// implementations with the same signatures: platform/win32/ (the real Windows
// services) and platform/posix/ (the stand-ins listed in docs/DESIGN.md).
// CMake compiles exactly one of them. Code above this layer has no #ifdef.
//
// The functions here are primitives, not policy: they open, append, list,
// lock and load. Rotation, naming, formatting and the path rules that the
// utilities promise are built on top of them.
//
// All paths and texts are UTF-16 (std::u16string). Every function that fails
// leaves the system's error code of the calling thread for lastError().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// ---- Errors ---------------------------------------------------------------

// GetLastError() on Windows, errno on POSIX, read right after a failed call.
uint32_t lastError();
void setLastError(uint32_t code);

// Result codes that both implementations give for the same conditions.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;    // ERROR_FILE_NOT_FOUND (POSIX: ENOENT)
constexpr uint32_t kErrorAccessDenied = 5;    // ERROR_ACCESS_DENIED
constexpr uint32_t kErrorFileExists = 80;     // ERROR_FILE_EXISTS
constexpr uint32_t kErrorAlreadyExists = 183; // ERROR_ALREADY_EXISTS
constexpr uint32_t kErrorInvalidOwner = 1307;  // ERROR_INVALID_OWNER (Windows only: a lock another user made)

// ---- Report texts ----------------------------------------------------------

// The system services whose failures the utilities report by name.
enum class SystemCall { CreateFolderTree };
// The name a report gives the failing call: the Windows function
// ("SHCreateDirectoryEx"), or the POSIX call that fails ("mkdir").
const char16_t* systemCallName(SystemCall call);
// The error part of a report. Windows: the code alone ("3"), as the Windows
// texts have it. POSIX: the errno and the system's text for it
// ("2 (No such file or directory)").
std::u16string errorText(uint32_t code);

// ---- Text ----------------------------------------------------------------

// WideCharToMultiByte / MultiByteToWideChar with code page UTF-8 and no
// flags. inLength -1 reads up to and including the terminating zero. With
// outCapacity 0 the call only sizes. Answers the count of units written (or
// needed), 0 on failure. Malformed input is no failure: an unpaired
// surrogate or an invalid UTF-8 sequence becomes U+FFFD.
int utf16ToUtf8(const char16_t* in, int inLength, char* out, int outCapacity);
int utf8ToUtf16(const char* in, int inLength, char16_t* out, int outCapacity);

// ---- Paths ----------------------------------------------------------------

// '\\' on Windows, '/' on POSIX. Every fixed path text is built with it.
char16_t pathSeparator();

// The system path limit in characters, terminator included.
constexpr size_t kMaxPath = 260;

// The shell's path rules (PathAppendW and friends). On POSIX the same results
// are built with '/' as the separator. Each leaves its argument unchanged when
// it answers false.
bool pathAppend(std::u16string& path, const std::u16string& more);
void pathRemoveExtension(std::u16string& path);
bool pathAddExtension(std::u16string& path, const std::u16string& ext);
bool pathRenameExtension(std::u16string& path, const std::u16string& ext);
bool pathRemoveFileSpec(std::u16string& path);
// Offset of the final component (after the last separator or drive colon).
size_t pathFindFileName(const std::u16string& path);
// True when the path holds no separator (and, on Windows, no drive colon).
bool pathIsFileSpec(const std::u16string& path);
// True when the path is not anchored at a root (PathIsRelativeW; POSIX: it
// does not begin with '/'), so that it means something only against a folder.
bool pathIsRelative(const std::u16string& path);

// ---- Files and folders ----------------------------------------------------

enum class Access { Read, Write, ReadWrite, Append };
// Windows sharing modes. POSIX has no mandatory sharing; it ignores them.
enum class Share { None, Read, ReadWrite };
enum class Disposition { OpenExisting, CreateNew, CreateAlways, OpenAlways, TruncateExisting };

// Which file a handle or a path names.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && index == other.index; }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// An open file, owned: closed by the destructor. Move-only.
//
// Access::Append opens for appending only (FILE_APPEND_DATA / O_APPEND): each
// append() goes to the end of the file in one system write, so that lines of
// several writers never tear, even without a lock. On POSIX every open that
// can write refuses a symbolic link at the path (O_NOFOLLOW) and creates
// files with mode 0644 less the umask.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File open(const std::u16string& path, Access access, Share share, Disposition disposition);
  // The same for the files of a log (the log, its backups, the switch
  // files) and the pages written in shared folders: only a regular file
  // reached without a symbolic link is opened, for reading too, and the
  // open never blocks. A link (Windows: a reparse point) at the path, a
  // folder, a FIFO or a device is refused. An open that can write also
  // refuses a file with more than one name (a hard link): a second name
  // planted in a shared folder would have the writer change a file
  // elsewhere, whoever owns it (lastError() EMLINK / ERROR_TOO_MANY_LINKS).
  // A file is cut (CreateAlways, TruncateExisting) only once it passed.
  // POSIX: O_NOFOLLOW | O_NONBLOCK, then fstat; Windows:
  // FILE_FLAG_OPEN_REPARSE_POINT, then the attributes, the link count and
  // the file type of the handle.
  static File openRegular(const std::u16string& path, Access access, Share share, Disposition disposition);
  // Creates a new file for writing that nobody but its owner may open
  // (POSIX: mode 0600 from the start, whatever the umask; Windows: a
  // protected DACL for SYSTEM, the Administrators and the owner). Fails
  // when anything is at the path already, a link included.
  static File createPrivate(const std::u16string& path);
  // For reading a document that a user or a record names (a product or
  // update description, the worker's records): the regular file that the
  // path names, a symbolic link followed, opened without ever waiting. A
  // FIFO, device, socket or folder is refused, so a FIFO that nobody writes
  // holds no reader up. POSIX: O_NONBLOCK, then fstat; Windows: the handle's
  // file type and attributes.
  static File openRegularTarget(const std::u16string& path);

  bool valid() const { return handle_ != kInvalid; }
  explicit operator bool() const { return valid(); }

  // Writes all bytes at the current position (one system write where it can).
  bool write(const void* data, size_t size);
  // Writes all bytes at the end of the file in one system write. landed,
  // when given, receives how many bytes the system took: a short write
  // (full disk, file-size limit) answers false with landed below size.
  bool append(const void* data, size_t size, size_t* landed = nullptr);
  // Reads up to size bytes at offset without moving the file position;
  // the count read, or -1 on failure.
  long long readAt(uint64_t offset, void* data, size_t size);
  // Cuts the file (or extends it with zeros) to length bytes. Works on a
  // handle opened for appending too.
  bool truncate(uint64_t length);
  // Reads up to size bytes; the count read, or -1 on failure.
  long long read(void* data, size_t size);
  bool size(uint64_t& out) const;
  bool flush();
  void close();

  // Which file this handle holds (device and inode; volume serial and file
  // index): compared with pathIdentity, it tells whether a path still names
  // the file that was opened.
  bool identity(FileIdentity& out) const;
  // The file's data reach the disk (fdatasync / FlushFileBuffers).
  bool syncData();
  // Tells the system that the first length bytes will not be read again
  // soon: their clean cached pages may go (POSIX_FADV_DONTNEED). Content
  // stays as it is. Nothing on Windows.
  void dropCachedPages(uint64_t length);
  // Marks the file as in use through this handle until it is closed, so
  // that fileInUse tells others (POSIX: an exclusive flock; Windows: a
  // handle that shares nothing does so by itself). True when marked.
  bool markInUse();
  // The permission bits (POSIX mode & 07777). Windows keeps access in the
  // folder's inherited ACLs: 0 and true, and setting them does nothing.
  bool permissions(uint32_t& mode) const;
  bool setPermissions(uint32_t mode);
  // For a process of the system's own account (POSIX: euid 0): true when
  // someone else may change the file, that is it is owned by another user
  // or its group or others may write it (or fstat cannot tell). False for
  // any other process, and always on Windows, whose access lives in ACLs.
  bool changeableByOthers() const;
  // Copies the rest of source, from its position to its end but at most
  // limit bytes, to this file at this file's position (copy_file_range
  // where the system has it). Answers the bytes copied, or -1 when a read
  // or a write failed.
  long long copyFrom(File& source, uint64_t limit = UINT64_MAX);

 private:
  friend class Folder;  // opens files relative to a folder handle
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle, bool appendOnly) : handle_(handle), appendOnly_(appendOnly) {}
  intptr_t handle_ = kInvalid;
  bool appendOnly_ = false;
};

// The identity of the file a path names, the path itself when it is a
// symbolic link (never its target). False when nothing is there.
bool pathIdentity(const std::u16string& path, FileIdentity& out);

// Renames a file, never onto an existing entry: answers kErrorSuccess,
// kErrorAlreadyExists when something of the new name exists (a dangling
// link included), or another system error code.
uint32_t renameNoReplace(const std::u16string& from, const std::u16string& to);
// Whether a handle of another holder marks the file at path as in use
// (File::markInUse; on Windows any handle that does not share reading).
bool fileInUse(const std::u16string& path);
// Deletes a file; never a folder (DeleteFileW / unlink).
bool deleteFile(const std::u16string& path);
// Makes the renames and creations in a folder durable (fsync of the folder
// on POSIX; NTFS journals them, so true on Windows).
bool syncFolder(const std::u16string& folder);
// As listFolder, leaving out folders.
std::vector<std::u16string> listFolderFiles(const std::u16string& folder, const std::u16string& prefix);

bool exists(const std::u16string& path);       // PathFileExistsW
bool isDirectory(const std::u16string& path);  // PathIsDirectoryW
// SHCreateDirectoryExW: creates the folder and all missing parents. Answers
// kErrorSuccess, kErrorAlreadyExists (a folder is there), kErrorFileExists
// (a file is there) or another system error code.
uint32_t createDirectoryTree(const std::u16string& path);
bool renameFile(const std::u16string& from, const std::u16string& to);
// Removes a file, or an empty folder.
bool removeFile(const std::u16string& path);
// The names (not paths) of the entries of folder whose names begin with
// prefix ("prefix*"), "." and ".." excluded, in the order the system gives.
std::vector<std::u16string> listFolder(const std::u16string& folder, const std::u16string& prefix);
// GetTempPathW: the temporary folder, ending with a separator. False when
// the system has none that fits the path limit.
bool tempFolder(std::u16string& out);

// ---- Known folders --------------------------------------------------------

constexpr int kCsidlCommonAppData = 35;      // 0x23
constexpr int kCsidlProgramFiles = 38;       // 0x26
constexpr int kCsidlCommonProgramFiles = 43; // 0x2B

// SHGetFolderLocation + SHGetPathFromIDListW, falling back to SHGetFolderPathW
// with the default-path flag when no identifier was had. The text is the
// system's; trailing separators are the caller's business.
bool folderPath(int csidl, std::u16string& out);
// SHGetSpecialFolderPathW without creating the folder.
bool specialFolderPath(int csidl, std::u16string& out);

// ---- Dynamic libraries ----------------------------------------------------

// Loads by the full path only: the library's own dependencies resolve from
// its folder and the system folders, never from the current directory.
// On failure answers null; lastError() holds the loader's error code and
// detail (when given) the loader's own text, if it has one.
void* loadLibrary(const std::u16string& path, std::string* detail = nullptr);
void* libraryFunction(void* library, const char* name);
bool freeLibrary(void* library);
// Keeps the library that holds the code at address loaded until the process
// ends, whoever releases it (GET_MODULE_HANDLE_EX_FLAG_PIN / RTLD_NODELETE):
// for a library whose own thread still has to return through its code after
// its last user let it go.
bool pinLibraryOf(const void* address);

// ---- Cross-process named lock ---------------------------------------------

// A named mutex shared by every process that writes the files of one
// folder under that name. Windows: the named mutex of the default,
// per-logon-session namespace (the folder plays no part). POSIX: a robust
// process-shared mutex in a file beside them, "<folder>/.<name>.lock", which
// only users who may write into the folder can make or replace; a file there
// that cannot be trusted is never used, a write lock on "<folder>/<name>"
// takes its place. The owner may take it again (recursive); a holder that
// died hands the lock on as Abandoned, which is ownership.
//
// Each mutex carries a generation count shared by every process that
// holds it (POSIX: in the same file; Windows: a named mapping beside the
// mutex); a lock that fell back to the write lock keeps it per process.
class NamedMutex {
 public:
  enum class Wait { Owned, Abandoned, TimedOut, Failed };

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // CreateMutexW, then OpenMutexW when creation was denied. True when a
  // handle is held afterwards.
  bool createOrOpen(const std::u16string& folder, const std::u16string& name);
  bool valid() const { return state_ != nullptr; }
  // A wait of 0 ms only tries. An uncontended lock is taken without reading
  // the clock.
  Wait wait(uint32_t timeoutMs);
  void release();
  void close();
  // The shared generation count: one acquire load.
  uint32_t generation() const;
  // Adds one to it; for the holder of the mutex.
  void advanceGeneration();
  // Whether a handle opened now would be another lock than this one (POSIX:
  // the lock file is gone from its folder or another file took its name,
  // when the folder was renamed or replaced). Windows: never.
  bool stale() const;

 private:
  void* state_ = nullptr;
};

// ---- Debugger output ------------------------------------------------------

// OutputDebugStringW of the line, then of "\n". On POSIX the channel is off
// unless a debugger is attached or VESKIN_DEBUG_OUTPUT names "stderr" or a
// file; then each line goes out in one write with LF.
void debugOutputLine(const char16_t* line, size_t length);
// False when debugOutputLine would do nothing, so callers can skip the work.
bool debugOutputEnabled();

// ---- Per-user settings ----------------------------------------------------

// A text value of the current user's settings store: the registry under
// HKEY_CURRENT_USER on Windows; on POSIX $XDG_CONFIG_HOME/<key>/<value>, the
// key without its leading "Software".
// key uses '\\' between its parts on both. The text ends at its first zero
// unit (POSIX: first NUL or line ending). Empty when missing or unreadable.
std::u16string readUserSetting(const std::u16string& key, const std::u16string& value);

// ---- System version and locale --------------------------------------------

// VerifyVersionInfoW: is the running system at least major.minor with at
// least the given service pack (all compared greater-or-equal)?
bool osVersionAtLeast(int major, int minor, int servicePack);
// GetVersionExW's build number. False when the system refuses.
bool osBuildNumber(int& out);
// Bitness of the operating system: 64, 32, or 0 when nothing can be told.
int osBitness();
// The operating system's own name where the system states one (POSIX:
// /etc/os-release PRETTY_NAME). False on Windows, whose name comes from the
// version table.
bool osProductName(std::u16string& out);
// GetUserDefaultUILanguage / GetUserDefaultLangID: Windows language
// identifiers (primary language in bits 0-9, sub-language in bits 10-15).
uint16_t userUILanguage();
uint16_t userDefaultLanguage();

// The fixed file version (VS_FIXEDFILEINFO dwFileVersionMS/LS) of an
// executable's version resource. False when it has none.
bool fileVersion(const std::u16string& path, uint32_t& mostSignificant, uint32_t& leastSignificant);

// The system's own major and minor version numbers, where it tells them
// (POSIX: the kernel release, "6.18.4" gives 6 and 18). False where the
// version is found by comparisons instead (Windows: VerifyVersionInfoW).
bool osVersionNumbers(int& major, int& minor);

// ---- Threads and time -----------------------------------------------------

// GetCurrentThreadId / gettid: tells the threads of the process apart.
uint32_t currentThreadId();
// GetCurrentProcessId / getpid.
uint32_t currentProcessId();

// Has child() run in every forked child of this process, on the thread that
// forked, as fork returns there (pthread_atfork), so that what that thread
// cached about itself (its id) can be forgotten. Nothing where there is no
// fork (Windows). Each call adds the function once more.
void onForkInChild(void (*child)());
// Has prepare() run on the thread that forks just before each fork, and
// parent() or child() just after it, in the parent and in the child
// (pthread_atfork): a lock taken by prepare leaves the child a state that no
// thread of the parent was changing. Nothing where there is no fork.
void onFork(void (*prepare)(), void (*parent)(), void (*child)());

struct CivilTime {
  int year = 0;
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Milliseconds since 1970-01-01 00:00:00 UTC.
uint64_t nowUtcMillis();
// One turn of a short spin on a lock held by another thread: tells the
// processor so (x86 pause, Arm yield), without giving up the time slice.
void spinPause();
// How many turns a wait for a lock held a few microseconds spins before it
// sleeps: 200 where this process may run on more than two processors, none
// where it may not (there the holder needs the processor the spinner
// takes). Decided once per process.
int lockSpins();
// The local wall-clock time of a moment given in seconds since 1970 UTC.
bool toLocalTime(int64_t secondsSinceEpoch, CivilTime& out);

// ---- Process environment and the system log -------------------------------

// The value of an environment variable of the process (GetEnvironmentVariableW
// / getenv); empty when it is unset.
std::u16string environmentVariable(const std::u16string& name);

// One event for the machine's system log. Fields keep their order; names are
// short ASCII words. Windows passes the values as the insertion strings of
// eventId's message (Application log, source "Veskin"); POSIX sends one
// RFC 5424 datagram (facility user, APP-NAME "veskin", MSGID msgId, the fields
// as the parameters of one structured-data element) to $VESKIN_SYSLOG_SOCKET,
// else /dev/log.
enum class SystemLogLevel { Information, Warning, Error };
struct SystemLogField {
  const char* name;
  std::u16string value;
};
struct SystemLogEvent {
  SystemLogLevel level = SystemLogLevel::Information;
  uint32_t eventId = 0;
  const char* msgId = "-";
  uint64_t timeMillis = 0;  // ms since 1970 UTC
  std::u16string message;
  std::vector<SystemLogField> fields;
  // The user the event is about, as the text of a SID ("S-1-5-..."):
  // Windows hands it to the event log as the event's user (empty: none);
  // POSIX does not use it (the uid is one of the fields).
  std::u16string userSid;
};
// Hands the event to the system log. A log service that is missing or down
// fails at once; a queue that is full (a daemon that is busy a moment) is
// waited on, at most kSystemLogWaitMs in all for one event, and after an
// event that waited that long in vain, the following ones of the process
// are tried once without waiting until one is taken again. True when the
// system took the event; false with lastError() when it did not.
constexpr uint32_t kSystemLogWaitMs = 50;
bool sendSystemLogEvent(const SystemLogEvent& event);
// Why the system log did not take an event, in words for the install log
// (the place it was sent to included), from sendSystemLogEvent's error.
std::u16string systemLogFailureText(uint32_t error);
// Whether sendSystemLogEvent's error says the machine keeps no system log
// at all (POSIX: no /dev/log, and no other socket named): no event is lost
// then, for nobody collects them. Never on Windows.
bool systemLogAbsent(uint32_t error);

// ---- Who runs the process, and random bytes -------------------------------

// The user of the process: on POSIX the uid in decimal and the name
// getpwuid_r gives; on Windows the text of the token's user SID and
// DOMAIN\name. The name is empty when it cannot be looked up.
struct UserIdentity {
  std::u16string id;
  std::u16string name;
};
UserIdentity currentUser();
// Fills bytes from the system's random source (getrandom, /dev/urandom;
// RtlGenRandom). False (and zeros) when it gives none.
bool randomBytes(void* bytes, size_t count);

}  // namespace platform

// ---- Processes (the sample worker and the tools) --------------------------

namespace platform {

// A child process started from a program path and an argument list, never
// through a shell (CreateProcessW with the command-line quoting rules of
// CommandLineToArgvW / posix_spawn). Move-only. The destructor neither waits
// for the child nor ends it; a child that was never waited for is reaped by
// the system only on Windows, so POSIX callers wait for what they start.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // output, when not empty, is a file that receives the child's standard
  // output and error (created or emptied). An invalid Process on failure.
  static Process start(const std::u16string& program, const std::vector<std::u16string>& args,
                       const std::u16string& output = std::u16string());

  bool valid() const { return handle_ != kNone; }
  uint32_t id() const { return id_; }
  // The exit code once the child ended (128 + signal on POSIX for a killed
  // child); -1 when it is still running after timeoutMs or cannot be waited
  // for. After an exit code the object is empty.
  int wait(uint32_t timeoutMs);
  // Ends the child at once and reaps it.
  bool terminate();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  uint32_t id_ = 0;
};

// Starts a program that outlives its starter and is never waited for: the
// system reaps it (POSIX: through an intermediate child that exits at once).
bool startDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& args);

// The image names of the processes running now, as the system lists them
// (Windows: "name.exe"; POSIX: the last component of argv[0] and the kernel's
// command name). A name may appear more than once.
std::vector<std::u16string> runningProcessNames();

// Copies a file over an existing one, replacing it. POSIX keeps the
// permission bits, so an executable stays executable.
bool copyFile(const std::u16string& from, const std::u16string& to);

// The same copy of a regular file only, in pieces of at most kCopyPiece
// bytes: after each piece step(bytes copied so far) is called, and its false
// stops the copy (the partial target stays for the caller to remove). The
// source is opened so that nothing waits: a FIFO, device, socket, folder or
// symbolic link at from fails at once (lastError() tells why).
constexpr size_t kCopyPiece = 1u << 20;
bool copyRegularFile(const std::u16string& from, const std::u16string& to,
                     const std::function<bool(uint64_t)>& step);

// What is at a path itself: a symbolic link (on Windows any reparse point)
// is not followed. Other is a FIFO, a device or a socket.
enum class FileKind { Missing, Regular, Directory, Link, Other };
FileKind fileKind(const std::u16string& path);
// True only when nothing is at the path: no entry of its name, or a folder
// on its way missing. False when something is there, and when it cannot be
// told (a folder on the way that may not be looked into).
bool nothingAt(const std::u16string& path);
// True when a folder (not a link to one) is at the path that no other user
// may change: on POSIX owned by this user or the system and writable by no
// group or other user; on Windows any folder that is no reparse point.
bool ownFolder(const std::u16string& path);
// True when a folder (not a link) of the system's is at the path that
// every user may add to but where only an entry's owner may rename or
// remove it: on POSIX owned by root, with the sticky bit (/tmp). Never on
// Windows, whose folders have no such bit.
bool stickySystemFolder(const std::u16string& path);
// True when a regular file (not a link) is at the path that no other user
// may change: on POSIX owned by this user or the system and writable by no
// group or other user; on Windows any file that is no reparse point.
bool ownFile(const std::u16string& path);

// ---- Folders held open (the sample worker's file operations) ---------------

// What is at a name inside a folder: the entry itself, a link not followed.
struct EntryStatus {
  FileKind kind = FileKind::Missing;
  FileIdentity identity;
  uint32_t mode = 0;  // POSIX mode & 07777; 0 on Windows
  uint64_t size = 0;
};

// Who besides the system and this user may change a folder.
enum class FolderTrust { Own, OtherOwner, WritableByOthers };

// A folder held open, owned: closed by the destructor. Move-only. Every
// operation names one entry of this folder (a bare name, never a path), so
// that what the folder is called, or what its parents are, no longer
// matters once it is open: a folder renamed away, or a link put in place of
// one of its parents, changes nothing done through the handle.
//
// Nothing here follows a link at the entry it names: POSIX works with
// openat/mkdirat/renameat/unlinkat/fstatat and O_NOFOLLOW; Windows opens
// every entry with FILE_FLAG_OPEN_REPARSE_POINT and refuses a reparse point
// where a folder or file is expected, and keeps the folders it holds from
// being renamed or deleted while they are held.
class Folder {
 public:
  Folder() = default;
  ~Folder();
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at an absolute path one component at a time, each
  // relative to the one before it. A symbolic link (Windows: a reparse
  // point) at a component is followed only when the system or this user
  // owns it (POSIX; Windows never follows one), as a root-owned /lib ->
  // usr/lib must be. With create, missing components are made (mode 0755
  // less the umask). missing, when given, receives how many trailing
  // components were not there (and, with create, were made). Invalid on
  // failure, with lastError().
  static Folder openPath(const std::u16string& path, bool create = false, size_t* missing = nullptr);
  // For the folder a user names to be read (a payload): the path is
  // opened as the system resolves it, links followed; only the folder
  // itself is then held.
  static Folder openTarget(const std::u16string& path);

  bool valid() const { return handle_ != kInvalid; }
  explicit operator bool() const { return valid(); }
  const std::u16string& path() const { return path_; }

  // A folder in this one; invalid when the entry is a link or no folder.
  Folder openFolder(const std::u16string& name) const;
  // Makes a folder in this one (mode less the umask): kErrorSuccess,
  // kErrorAlreadyExists when anything has the name, or a system code.
  uint32_t makeFolder(const std::u16string& name, uint32_t mode) const;
  // A regular file in this one, for reading: never through a link, never
  // waiting (a FIFO is refused at once), invalid for anything else.
  File openFile(const std::u16string& name) const;
  // The same, with what the opened handle itself tells of the file (kind
  // Regular, identity, size, mode) in status: the look and the read are of
  // one file, in one system call besides the open.
  File openFile(const std::u16string& name, EntryStatus& status) const;
  // A new file in this one, for writing, mode 0600 until setPermissions:
  // never an existing entry, never through a link.
  File createFile(const std::u16string& name) const;
  // The entry itself; false when it cannot be looked at (kind Missing and
  // true when nothing has the name).
  bool status(const std::u16string& name, EntryStatus& out) const;
  bool identity(FileIdentity& out) const;
  FolderTrust trust() const;
  // The names in this one, "." and ".." left out; false when it cannot be
  // listed. Names that are no valid UTF-8 (POSIX) go to undecodable, with
  // U+FFFD in place of the bytes that are not, and not to names.
  bool list(std::vector<std::u16string>& names, std::vector<std::u16string>& undecodable) const;
  // Renames the entry name of this folder to newName in folder to (on the
  // same volume). Without replace, an existing entry of the new name fails
  // (EEXIST / ERROR_ALREADY_EXISTS); with it, a file of that name is replaced.
  bool rename(const std::u16string& name, const Folder& to, const std::u16string& newName, bool replace) const;
  // Deletes a file (or a link itself); never a folder.
  bool removeFile(const std::u16string& name) const;
  // Removes an empty folder; never through a link.
  bool removeFolder(const std::u16string& name) const;
  // Starts the program file name of this folder, detached, as
  // startDetachedProcess does, never through a link: false (lastError()
  // ELOOP / ERROR_CANT_ACCESS_FILE) when the entry is a link or no regular
  // file. POSIX executes the file opened here (fexecve on its descriptor);
  // Windows starts it by its path while this folder and the file are held
  // open, the file with no sharing for writes and deletes, so that neither
  // can be renamed, replaced or turned into a link before the process has
  // begun.
  bool startProgram(const std::u16string& name, const std::vector<std::u16string>& args) const;

 private:
  static constexpr intptr_t kInvalid = -1;
  intptr_t handle_ = kInvalid;
  std::u16string path_;
};

// Copies the rest of from into to in pieces of at most kCopyPiece bytes,
// step(bytes so far) after each; its false stops the copy. POSIX copies in
// the kernel (copy_file_range) where the system can, else through a buffer.
bool copyFileData(File& from, File& to, const std::function<bool(uint64_t)>& step);

// ---- Machine-wide lock ------------------------------------------------------

// A lock that one holder on the whole machine has at a time, whichever user
// or session: on Windows a named mutex, on POSIX flock on the file at path
// (created when missing). The system hands it on when the
// holder's process dies, so a killed holder never blocks the next one. On
// Windows the thread that took it releases it.
//
// Only the users who install may hold it: anyone who can open a lock can
// sit on it, so a holder that is no installer must never count. POSIX: the
// file is made 0600 and is used only while it is a regular file of one
// name, owned by this user and open to nobody else; another file at the
// path (of another user, open to others as an earlier version made it) is
// replaced by a fresh one, and a take counts only while the path still
// names the file locked. Windows: SYSTEM and elevated administrators use
// the mutex <name> in a private namespace that only the Administrators may
// create (Global\<name> where the system has none), an ordinary user
// Global\<name>.<its SID>; each is made with an explicit owner and a
// protected DACL for SYSTEM and the Administrators (and that user), and one
// found with another owner or a DACL that lets anyone else take it is
// refused (open fails, ERROR_INVALID_OWNER) rather than waited on.
class MachineLock {
 public:
  enum class Take { Taken, Busy, Failed };

  MachineLock() = default;
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  bool open(const std::u16string& name, const std::u16string& path);
  // Takes the lock if nobody holds it; never waits.
  Take tryTake();
  void release();
  void close();
  // What the open lock is: POSIX the lock file's path, Windows the mutex's
  // full name (Global\<name>, or Corvane\<name> in the private namespace).
  const std::u16string& objectName() const { return path_; }

 private:
  intptr_t handle_ = -1;
  intptr_t space_ = -1;  // Windows: the private namespace, when used
  bool held_ = false;
  std::u16string path_;  // POSIX: the lock file; Windows: the mutex's name
};

// The full path of the running program.
bool executablePath(std::u16string& out);
// The process's working folder (GetCurrentDirectoryW / getcwd).
bool currentDirectory(std::u16string& out);

// ---- Console ----------------------------------------------------------------

enum class Stream { Output, Error };

// True when the stream is a terminal (a console on Windows).
bool isTerminal(Stream stream);
// The width of the terminal in columns, or 0 when it is no terminal.
int terminalColumns(Stream stream);
// Makes the console show UTF-8 text as such (Windows: output code page 65001).
void useUtf8Console();
// Calls handler, instead of ending the program, when the user interrupts it:
// Ctrl-C, a request to end it and a closed terminal (POSIX: SIGINT, SIGTERM,
// SIGHUP; Windows: the console's Ctrl-C, Ctrl-Break, close, log-off and
// shut-down events). The handler runs on a thread of the system's choosing
// (a signal context on POSIX): it may only set an atomic flag. After a
// console close, log-off or shut-down Windows ends the process once the
// handler's thread returns, so that thread waits there for the program to
// end by itself (the system allows it a few seconds).
void onInterrupt(void (*handler)());

}  // namespace platform
