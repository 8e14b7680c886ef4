// Version, bitness, locale, thread and time services on POSIX.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {
namespace {

// The kernel release "6.1.0-18-amd64" read as three numbers.
void kernelRelease(int& major, int& minor, int& patch) {
  // Zeroed first, so that a failed uname or a short release still leaves defined numbers:
  // "6.1-rc3" fills major and minor, the scan stops at '-', and patch stays 0.
  major = minor = patch = 0;
  utsname name;
  if (::uname(&name) != 0) return;
  std::sscanf(name.release, "%d.%d.%d", &major, &minor, &patch);
}

// One row of the language table; languageId compares code exactly, in lower case.
struct Language {
  const char* code;
  uint16_t primary;
};

// ISO 639 codes to Windows primary language identifiers.
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14},
    {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A},
    {"bs", 0x1A}, {"sk", 0x1B}, {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20},
    {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
    {"fa", 0x29}, {"vi", 0x2A}, {"hy", 0x2B}, {"eu", 0x2D}, {"mk", 0x2F}, {"af", 0x36}, {"ka", 0x37},
    {"hi", 0x39}, {"ms", 0x3E}, {"kk", 0x3F}, {"sw", 0x41}, {"gl", 0x56},
};

// One exception to the default sub-language. A row counts when both the primary language and the
// region match, as "CH" stands under German, French and Italian with different numbers.
struct Region {
  uint16_t primary;
  const char* region;
  uint16_t sub;
};

// The regions whose sub-language identifier is not the default (1).
constexpr Region kRegions[] = {
    {0x01, "IQ", 2}, {0x01, "EG", 3}, {0x01, "LY", 4}, {0x01, "DZ", 5}, {0x01, "MA", 6},  {0x01, "TN", 7},
    {0x01, "OM", 8}, {0x01, "YE", 9}, {0x01, "SY", 10}, {0x01, "JO", 11}, {0x01, "LB", 12}, {0x01, "KW", 13},
    {0x01, "AE", 14}, {0x01, "BH", 15}, {0x01, "QA", 16}, {0x04, "CN", 2}, {0x04, "HK", 3}, {0x04, "SG", 4},
    {0x04, "MO", 5}, {0x07, "CH", 2}, {0x07, "AT", 3}, {0x07, "LU", 4}, {0x07, "LI", 5}, {0x09, "GB", 2},
    {0x09, "AU", 3}, {0x09, "CA", 4}, {0x09, "NZ", 5}, {0x09, "IE", 6}, {0x09, "ZA", 7}, {0x09, "IN", 16},
    {0x0A, "MX", 2}, {0x0A, "ES", 3}, {0x0C, "BE", 2}, {0x0C, "CA", 3}, {0x0C, "CH", 4}, {0x0C, "LU", 5},
    {0x10, "CH", 2}, {0x13, "BE", 2}, {0x14, "NO", 1}, {0x16, "PT", 2}, {0x1A, "BA", 4}, {0x1D, "FI", 2},
};

// "de_DE.UTF-8@euro" -> a language identifier; C and POSIX read as en_US.
uint16_t languageId(const std::string& locale) {
  constexpr uint16_t kEnglishUS = 0x0409;
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.compare(0, 2, "C.") == 0) return kEnglishUS;
  // For "de_DE.UTF-8@euro" end is 2 and the language "de"; the region runs from 3 up to the '.' at
  // 5, which gives "DE". Without '.' or '@' the computed length is huge and substr stops at the
  // end of the text.
  const size_t end = locale.find_first_of("_.@");
  const std::string language = locale.substr(0, end);
  std::string region;
  if (end != std::string::npos && locale[end] == '_') {
    region = locale.substr(end + 1, locale.find_first_of(".@", end + 1) - end - 1);
  }
  uint16_t primary = 0;
  for (const Language& l : kLanguages) {
    if (language == l.code) primary = l.primary;
  }
  if (primary == 0) return 0x0400;  // neutral primary language, default sub-language
  uint16_t sub = 1;
  for (const Region& r : kRegions) {
    if (r.primary == primary && region == r.region) sub = r.sub;
  }
  // The sub-language sits above the low ten bits: de_DE gives 1 << 10 | 0x07 = 0x0407, de_AT gives
  // 3 << 10 | 0x07 = 0x0C07.
  return static_cast<uint16_t>(sub << 10 | primary);
}

// Answers the first variable that is set and not empty, so the order of names is their precedence.
// An empty answer makes languageId choose US English.
std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return std::string();
}

}  // namespace

// Compares number by number, and the first difference decides: kernel 6.1 satisfies 5.15 because 6
// > 5, whatever the minors are, but not 6.2. If uname fails the kernel counts as 0.0.
bool osVersionAtLeast(int major, int minor, int servicePack) {
  int kMajor, kMinor, kPatch;
  kernelRelease(kMajor, kMinor, kPatch);
  if (kMajor != major) return kMajor > major;
  if (kMinor != minor) return kMinor > minor;
  return servicePack <= 0;  // a kernel has no service packs
}

bool osVersionNumbers(int& major, int& minor) {
  utsname name;
  // Asked here first because kernelRelease turns a failure into zeros, which the caller could not
  // tell from a real answer. On failure major and minor stay untouched.
  if (::uname(&name) != 0) return false;
  int patch;
  kernelRelease(major, minor, patch);
  return true;
}

// The third number of the kernel release serves as the build number: "6.1.12" gives 12. As above,
// out is written on success alone.
bool osBuildNumber(int& out) {
  utsname name;
  if (::uname(&name) != 0) return false;
  int major, minor, patch;
  kernelRelease(major, minor, patch);
  out = patch;
  return true;
}

int osBitness() {
  utsname name;
  if (::uname(&name) != 0) return 0;
  const std::string machine = name.machine;
  // The 64 test must come before the prefixes below: "arm64" and "ia64" would otherwise count as
  // 32-bit. "s390x" is 64-bit without saying so in its name. An unknown machine ends as 0.
  if (machine.find("64") != std::string::npos || machine == "s390x") return 64;
  if (machine.compare(0, 1, "i") == 0 || machine.compare(0, 3, "arm") == 0 || machine == "mips" ||
      machine == "ppc" || machine == "s390" || machine == "riscv32") {
    return 32;
  }
  return 0;
}

bool osProductName(std::u16string& out) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    // Read as a regular file only, without waiting.
    File handle = File::openRegularTarget(posix::widen(file));
    std::string bytes;
    char buffer[4096];
    for (long long got; handle && bytes.size() < 65536 && (got = handle.read(buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(got));
    }
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (value.empty()) break;
      out = posix::widen(value);
      return true;
    }
  }
  utsname name;
  if (::uname(&name) != 0) return false;
  out = posix::widen(std::string(name.sysname) + " " + name.release);
  return true;
}

uint16_t userUILanguage() { return languageId(firstSet({"LC_ALL", "LC_MESSAGES", "LANG"})); }

// LC_MESSAGES is left out here, as it sets the language of messages and not the general locale.
uint16_t userDefaultLanguage() { return languageId(firstSet({"LC_ALL", "LANG"})); }

// The kernel's thread number, which in the main thread equals the process id; pthread_self would
// give an opaque value instead.
uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void onForkInChild(void (*child)()) { ::pthread_atfork(nullptr, nullptr, child); }

// prepare runs in the parent before the fork, parent and child after it on their own sides. POSIX
// has no call to take a registration back, so the functions must stay valid.
void onFork(void (*prepare)(), void (*parent)(), void (*child)()) { ::pthread_atfork(prepare, parent, child); }

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

int lockSpins() {
  // Computed once, on the first call; later changes of the processor set are not seen.
  static const int spins = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may use, which can be fewer than the
    // machine has. If the call fails, the number of online processors is used. Two or fewer give
    // no spinning.
    long processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : ::sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 2 ? 200 : 0;
  }();
  return spins;
}

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

uint64_t nowUtcMillis() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // tv_nsec lies in [0, 1e9): divided unsigned, which takes fewer steps.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool toLocalTime(int64_t secondsSinceEpoch, CivilTime& out) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  tm local;
  if (::localtime_r(&seconds, &local) == nullptr) return false;
  // tm counts years from 1900 and months from 0: 124 and 5 become 2024 and 6. The input has whole
  // seconds, hence the zero millisecond below. On failure out is not touched.
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.millisecond = 0;
  return true;
}

}  // namespace platform
