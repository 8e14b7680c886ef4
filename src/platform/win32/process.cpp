// Processes on Windows: CreateProcessW with the command-line quoting that
// CommandLineToArgvW undoes, a process snapshot for the running names.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

#include <tlhelp32.h>

namespace platform {

using win32::w;

namespace {

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// One argument written so that CommandLineToArgvW (and the C runtime's
// parser) give it back unchanged: quotes around blanks, tabs, quotes and the
// empty text; backslashes doubled only before a quote.
void appendQuoted(std::u16string& line, const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    line += arg;
    return;
  }
  line += u'"';
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they need doubling. For
    // a\"b one is pending at the quote, so 1 * 2 + 1 = 3 are written before it: two stand for the
    // backslash, the third escapes the quote.
    if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
    else line.append(backslashes, u'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
  // would escape that quote and the next argument would run into this one.
  line.append(backslashes * 2, u'\\');
  line += u'"';
}

// The program comes first because the child reads it as its argument zero. Even an empty program
// yields two quotes, so the line is never empty and callers may take &line[0].
std::u16string commandLine(const std::u16string& program, const std::vector<std::u16string>& args) {
  std::u16string line;
  appendQuoted(line, program);
  for (const std::u16string& arg : args) {
    line += u' ';
    appendQuoted(line, arg);
  }
  return line;
}

}  // namespace

Process::~Process() {
  if (valid()) CloseHandle(toHandle(handle_));
}

Process::Process(Process&& other) noexcept : handle_(other.handle_), id_(other.id_) {
  // The source gives up the handle, so its destructor does not close what this object now owns.
  other.handle_ = kNone;
  other.id_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  // Without this test, assigning an object to itself would close the handle it is about to keep.
  if (this != &other) {
    if (valid()) CloseHandle(toHandle(handle_));
    handle_ = other.handle_;
    id_ = other.id_;
    other.handle_ = kNone;
    other.id_ = 0;
  }
  return *this;
}

Process Process::start(const std::u16string& program, const std::vector<std::u16string>& args,
                       const std::u16string& output) {
  // CreateProcessW may write into its command line, so it needs a modifiable buffer of its own.
  std::u16string line = commandLine(program, args);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    // The TRUE makes the file handle inheritable; without it the child could not use it as its
    // output.
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    file = CreateFileW(w(output), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Process();
    // This flag makes all three standard handles come from the structure, so input must be filled
    // in as well: the child shares ours, while output and errors go to one file.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = file;
    startup.hStdError = file;
  }
  // The child keeps its own copy of the output handle.
  win32::ScopedHandle outputFile(file);
  // Inheritance passes on every inheritable handle of this process, so it is switched on only when
  // there is an output file to hand over.
  const BOOL inherit = file != INVALID_HANDLE_VALUE ? TRUE : FALSE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(w(program), reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, inherit, 0, nullptr,
                      nullptr, &startup, &info)) {
    return Process();
  }
  // The thread handle has no further use; the process handle passes to the returned object, which
  // closes it.
  CloseHandle(info.hThread);
  Process process;
  process.handle_ = reinterpret_cast<intptr_t>(info.hProcess);
  process.id_ = info.dwProcessId;
  return process;
}

int Process::wait(uint32_t timeoutMs) {
  if (!valid()) return -1;
  // A timeout leaves the handle open, so the caller may wait again. Once the exit code has been
  // read the handle is closed, and a later wait returns -1 at once.
  if (WaitForSingleObject(toHandle(handle_), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(toHandle(handle_), &code);
  CloseHandle(toHandle(handle_));
  handle_ = kNone;
  return ok ? static_cast<int>(code) : -1;
}

bool Process::terminate() {
  if (!valid()) return false;
  TerminateProcess(toHandle(handle_), 137);
  // TerminateProcess only starts the ending. Waiting here means the process is gone, and its own
  // handles closed, before the caller goes on.
  WaitForSingleObject(toHandle(handle_), INFINITE);
  CloseHandle(toHandle(handle_));
  handle_ = kNone;
  return true;
}

bool startDetachedProcess(const std::u16string& program, const std::vector<std::u16string>& args) {
  std::u16string line = commandLine(program, args);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(w(program), reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  // Closing both handles does not end the child; it only means that nobody here can wait for it or
  // read its exit code.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

std::vector<std::u16string> runningProcessNames() {
  std::vector<std::u16string> names;
  win32::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return names;
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    // These are file names without folders, and a program running twice appears twice.
    names.push_back(win32::u(entry.szExeFile));
  }
  return names;
}

bool copyFile(const std::u16string& from, const std::u16string& to) {
  // FALSE lets the copy replace an existing target.
  return CopyFileW(w(from), w(to), FALSE) != FALSE;
}

bool copyRegularFile(const std::u16string& from, const std::u16string& to,
                     const std::function<bool(uint64_t)>& step) {
  // The reparse point itself, not what it points at; a disk file only.
  win32::ScopedHandle in(CreateFileW(w(from), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  // The checks ask the opened handle, not the path, so they describe the very file that is read
  // below.
  if (GetFileType(in.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(in.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Opened only after the source has passed, because CREATE_ALWAYS empties an existing target: a
  // refused source leaves it untouched. Share mode 0 keeps others out while it is written.
  win32::ScopedHandle out(CreateFileW(w(to), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return false;
  std::vector<char> buffer(kCopyPiece);
  uint64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    // A successful read of no bytes is the end of the file. An empty source therefore gives an
    // empty target, and step is never called.
    if (got == 0) return true;
    for (DWORD done = 0; done < got;) {
      DWORD wrote = 0;
      // A write may take fewer bytes than offered, so the rest is offered again; one that takes
      // none counts as a failure, or the loop would never end.
      if (!WriteFile(out.get(), buffer.data() + done, got - done, &wrote, nullptr) || wrote == 0) return false;
      done += wrote;
    }
    copied += got;
    // The step gets the running total, not the size of the piece. Returning false cancels the
    // copy, and what was written so far stays in the target.
    if (step && !step(copied)) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  }
}

bool executablePath(std::u16string& out) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return false;
    // A path that does not fit is cut and fills the whole buffer, so only a smaller count is
    // complete. The buffer doubles from 260 up to 33280, after which the search gives up.
    if (n < buffer.size()) {
      out.assign(reinterpret_cast<const char16_t*>(buffer.data()), n);
      return true;
    }
    if (buffer.size() >= 32768) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool currentDirectory(std::u16string& out) {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return false;
  std::vector<wchar_t> buffer(needed);
  const DWORD n = GetCurrentDirectoryW(needed, buffer.data());
  // The first call counts the terminator, the second does not: "C:\Temp" needs 8 and returns 7. A
  // count of needed or more means the directory changed to a longer one between the calls.
  if (n == 0 || n >= needed) return false;
  out.assign(reinterpret_cast<const char16_t*>(buffer.data()), n);
  return true;
}

}  // namespace platform
