// Version, bitness, locale, thread and time services.
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

bool osVersionAtLeast(int major, int minor, int servicePack) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwMajorVersion = static_cast<DWORD>(major);
  info.dwMinorVersion = static_cast<DWORD>(minor);
  info.wServicePackMajor = static_cast<WORD>(servicePack);
  DWORDLONG mask = 0;
  // With the same condition on all three, the parts are compared in order, and a lower one matters
  // only when those above are equal. Asked for 6.1 with service pack 1, a 6.2 without service pack
  // passes and a 6.1 without one fails.
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

bool osBuildNumber(int& out) {
  OSVERSIONINFOEXW info = {};
  // The size tells the system that the longer structure was passed, which is why the cast below is
  // accepted.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) return false;
  out = static_cast<int>(info.dwBuildNumber);
  return true;
}

int osBitness() {
  // A 64-bit process runs only on a 64-bit system (and is never WOW64).
  if (sizeof(void*) == 8) return 64;
  using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Looked up at run time, so that a system without this function can still load the program; the
  // answer is then 0, for unknown.
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  auto isWow64 = kernel ? reinterpret_cast<IsWow64Fn>(
                              reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
                        : nullptr;
  BOOL wow64 = FALSE;
  if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64)) return 0;
  return wow64 ? 64 : 32;
}

// False means that no name is supplied here; the argument stays unchanged.
bool osProductName(std::u16string&) { return false; }

uint16_t userUILanguage() { return GetUserDefaultUILanguage(); }

uint16_t userDefaultLanguage() { return GetUserDefaultLangID(); }

// The version is found by VerifyVersionInfoW comparisons (getOSVersion).
bool osVersionNumbers(int&, int&) { return false; }

uint32_t currentThreadId() { return GetCurrentThreadId(); }

// Windows has no fork.
void onForkInChild(void (*)()) {}
void onFork(void (*)(), void (*)(), void (*)()) {}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

namespace {
constexpr uint64_t kEpochTicks = 116444736000000000ULL;  // 1601 -> 1970 in 100 ns
}

void spinPause() { YieldProcessor(); }

int lockSpins() {
  // Computed once, at the first call; the language makes this initialization safe between threads.
  static const int spins = [] {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    int processors = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
      // Each round clears the lowest set bit, so the rounds count the processors this process may
      // use: the mask 1011 goes to 1010, 1000 and 0, which makes 3 and gives 200 spins. With two
      // or fewer, or when the mask cannot be read, the result is 0.
      for (; process != 0; process &= process - 1) ++processors;
    }
    return processors > 2 ? 200 : 0;
  }();
  return spins;
}

uint64_t nowUtcMillis() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A millisecond has 10000 ticks of 100 ns.
  return (ticks - kEpochTicks) / 10000;
}

bool toLocalTime(int64_t secondsSinceEpoch, CivilTime& out) {
  // Times before 1970 work through unsigned wraparound: -1 second gives kEpochTicks less 10000000.
  const uint64_t ticks = static_cast<uint64_t>(secondsSinceEpoch) * 10000000ULL + kEpochTicks;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  // The null zone means the system's current one, with daylight saving decided by the date being
  // converted, not by today's.
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.millisecond = 0;
  return true;
}

bool fileVersion(const std::u16string& path, uint32_t& mostSignificant, uint32_t& leastSignificant) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(win32::w(path), &ignored);
  // Zero also covers a file that has no version resource.
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(win32::w(path), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block holds the fixed version numbers. The pointer leads into data, so the values
  // must be copied out before the vector goes.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length == 0 ||
      fixed == nullptr) {
    return false;
  }
  if (fixed->dwSignature != 0xFEEF04BD) return false;
  // Each half packs two 16-bit numbers, the higher-ranking one on top: version 10.2 is 0x000A0002
  // here.
  mostSignificant = fixed->dwFileVersionMS;
  leastSignificant = fixed->dwFileVersionLS;
  return true;
}

}  // namespace platform
