// Child processes on Windows: CreateProcessW, WaitForSingleObject,
// TerminateProcess (which abandons any mutex the child owned).
#include "support/child_process.h"

#include <windows.h>

#include "support/temp_dir.h"

namespace testing_support {
namespace {
HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// The command-line rules of CommandLineToArgvW for one argument.
void appendQuoted(std::u16string& line, const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) {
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
    if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
    else line.append(backslashes, u'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, u'\\');
  line += u'"';
}
}  // namespace

ChildProcess::~ChildProcess() {
  if (started()) kill();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (started()) kill();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

bool ChildProcess::start(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (started()) return false;
  std::u16string line;
  appendQuoted(line, program);
  for (const std::u16string& arg : args) {
    line += u' ';
    appendQuoted(line, arg);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(w(program), reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  handle_ = reinterpret_cast<intptr_t>(info.hProcess);
  return true;
}

int ChildProcess::wait(uint32_t timeoutMs) {
  if (!started()) return -1;
  if (WaitForSingleObject(toHandle(handle_), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  const BOOL ok = GetExitCodeProcess(toHandle(handle_), &code);
  CloseHandle(toHandle(handle_));
  handle_ = kNone;
  return ok ? static_cast<int>(code) : -1;
}

bool ChildProcess::kill() {
  if (!started()) return false;
  TerminateProcess(toHandle(handle_), 137);
  WaitForSingleObject(toHandle(handle_), INFINITE);
  CloseHandle(toHandle(handle_));
  handle_ = kNone;
  return true;
}

std::u16string siblingProgram(const std::u16string& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string path(reinterpret_cast<const char16_t*>(self), n);
  path = path.substr(0, path.find_last_of(u"\\/") + 1);
  return path + name + u".exe";
}

void sleepMilliseconds(uint32_t ms) { Sleep(ms); }

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool makeSizedFile(const std::u16string& path, uint64_t size, const std::string& head) {
  HANDLE file = CreateFileW(w(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = head.empty() || (WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
                             written == head.size());
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

void setEnvironment(const std::string& name, const std::u16string& value) {
  const std::u16string wide = u16(name);
  SetEnvironmentVariableW(w(wide), value.empty() ? nullptr : w(value));
}

ScopedTempFolder::ScopedTempFolder(const std::u16string& folder) {
  for (const char* name : {"TMP", "TEMP"}) {
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(w(u16(name)), old, 32768);
    saved_.emplace_back(name, n > 0 && n < 32768 ? std::u16string(reinterpret_cast<const char16_t*>(old), n)
                                                 : std::u16string());
    setEnvironment(name, folder);
  }
}

ScopedTempFolder::~ScopedTempFolder() {
  for (const auto& entry : saved_) setEnvironment(entry.first, entry.second);
}

}  // namespace testing_support
