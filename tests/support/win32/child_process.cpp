// The Windows side of the test helpers: sibling programs, sleeping, Wine,
// files, the environment.
#include "support/child_process.h"

#include <windows.h>

#include "support/temp_dir.h"

namespace testing_support {
namespace {
// wchar_t has 16 bits on Windows, so the text can be viewed in place. The pointer is good only
// while s lives unchanged.
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

std::u16string siblingProgram(const std::u16string& name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::u16string path(reinterpret_cast<const char16_t*>(self), n);
  // Keeps everything up to the last separator: C:\t\a.exe becomes C:\t\. With no separator, npos +
  // 1 wraps to 0 and the folder is empty.
  path = path.substr(0, path.find_last_of(u"\\/") + 1);
  return path + name + u".exe";
}

void sleepMilliseconds(uint32_t ms) { Sleep(ms); }

bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {
// Whether the object behind handle (a process or a thread) is signalled: it
// has ended. A handle that cannot be opened means the object is gone.
bool ended(HANDLE handle) {
  if (handle == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool done = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return done;
}
}  // namespace

bool childHasEnded(uint32_t id) { return ended(OpenProcess(SYNCHRONIZE, FALSE, id)); }

bool threadHasEnded(uint32_t id) { return ended(OpenThread(SYNCHRONIZE, FALSE, id)); }

bool makeSizedFile(const std::u16string& path, uint64_t size, const std::string& head) {
  HANDLE file = CreateFileW(w(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = head.empty() || (WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
                             written == head.size());
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // Moving the end sets the length without writing the bytes between: a 2-byte head with size 4096
  // gives 4096 bytes. A size below the head's length cuts the head.
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

void setEnvironment(const std::string& name, const std::u16string& value) {
  const std::u16string wide = u16(name);
  // A null value deletes the variable, so an empty string means unset.
  SetEnvironmentVariableW(w(wide), value.empty() ? nullptr : w(value));
}

ScopedTempFolder::ScopedTempFolder(const std::u16string& folder) {
  for (const char* name : {"TMP", "TEMP"}) {
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(w(u16(name)), old, 32768);
    // A result of 32768 or more is a required size, not a length. Unset variables are saved as
    // empty, which the destructor turns back into unset.
    saved_.emplace_back(name, n > 0 && n < 32768 ? std::u16string(reinterpret_cast<const char16_t*>(old), n)
                                                 : std::u16string());
    setEnvironment(name, folder);
  }
}

ScopedTempFolder::~ScopedTempFolder() {
  for (const auto& entry : saved_) setEnvironment(entry.first, entry.second);
}

uint32_t processHoldingOpen(const std::vector<uint32_t>&, const std::u16string&) { return 0; }

bool processWaitsOnLock(uint32_t) { return true; }

}  // namespace testing_support
