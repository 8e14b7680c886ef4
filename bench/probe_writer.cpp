#include "probe_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "utils/digit_pairs.h"

namespace bench {
namespace {

// ---- The lock file --------------------------------------------------------

// The layout of the log's own lock file, so that the lock costs what
// Veskin's costs: the mutex at byte 48, across two cache lines.
constexpr uint32_t kMagic = 0x50524F42u;  // "PROB": another file than Veskin's
struct Shared {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> generation;
  char boot[40];
  pthread_mutex_t mutex;
};

struct ProbeLog {
  Shared* shared = nullptr;
  int fd = -1;
  // The generation the open descriptor belongs to; read and changed only
  // under the lock.
  uint32_t generation = 0;
  std::string path;
};

ProbeLog g_log;
std::atomic<ProbeLog*> g_current{nullptr};

bool makeMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// The lock once its first try did not have it: the spin of Veskin's
// waiters (a look at the mutex's word each pause, a try only when it reads
// free), then a sleep in the C library's lock. A holder that died leaves it
// to us, made consistent.
__attribute__((noinline)) int lockSlowly(pthread_mutex_t* mutex, int rc) {
  const int spins = rc == EBUSY ? platform::lockSpins() * 10 : 0;
  for (int spin = 0; rc == EBUSY && spin < spins; ++spin) {
    platform::spinPause();
#if defined(__GLIBC__)
    if (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) != 0) continue;
#endif
    rc = ::pthread_mutex_trylock(mutex);
  }
  if (rc == EBUSY) rc = ::pthread_mutex_lock(mutex);
  if (rc == EOWNERDEAD) rc = ::pthread_mutex_consistent(mutex);
  return rc;
}

// The byte order mark into a log that is empty; under the lock.
bool markIfEmpty(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size != 0) return true;
  static const unsigned char kMark[2] = {0xFF, 0xFE};
  return ::write(fd, kMark, sizeof kMark) == static_cast<ssize_t>(sizeof kMark);
}

// A peer advanced the generation (it rotated the log): the log is opened
// again by its path. Under the lock.
__attribute__((noinline)) void followLog(ProbeLog& log, uint32_t generation) {
  const int fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the old descriptor stays: records are not lost
  ::close(log.fd);
  log.fd = fd;
  markIfEmpty(fd);
  log.generation = generation;
}

// What a short write left: written again from where it stopped.
__attribute__((noinline)) bool writeRest(int fd, const char* bytes, size_t size, ssize_t written) {
  size_t done = written > 0 ? static_cast<size_t>(written) : 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// ---- The calling thread's buffer -------------------------------------------

constexpr size_t kStampUnits = 21;
// The longest column the probe writes, the message a record keeps.
constexpr size_t kColumnUnits = 256;
constexpr size_t kMessageKept = 4094;
// Time stamp, the fixed fields, three columns, the thread id, the message,
// CR LF, and slack for the eight-unit steps that run past the end.
constexpr size_t kLineUnits = kStampUnits + 32 + 3 * (kColumnUnits + 8) + 32 + kMessageKept + 2 + 32;

struct ProbeThread {
  // The date text "MM/DD/YY HH:MM:SS" of the second `second` (-1: none).
  int64_t second;
  char16_t date[17];
  // The thread id in decimal (length 0: not known yet), with room for one
  // 16-unit move.
  uint32_t threadLength;
  char16_t thread[16];
  alignas(16) char16_t line[kLineUnits];
};

thread_local ProbeThread t_probe = {-1, {}, 0, {}, {}};

// In a forked child the thread that forked has another id.
void forgetThread() { t_probe.threadLength = 0; }

__attribute__((noinline)) void learnThread(ProbeThread& t) {
  uint32_t id = platform::currentThreadId();
  char16_t reversed[10];
  uint32_t n = 0;
  do {
    reversed[n++] = static_cast<char16_t>(u'0' + id % 10);
    id /= 10;
  } while (id != 0);
  for (uint32_t k = 0; k < n; ++k) t.thread[k] = reversed[n - 1 - k];
  t.threadLength = n;
}

// ---- Digits ------------------------------------------------------------------

// The record line's own table of "00" to "99".
using units::putPair;

// Digits from the first: the value as a fraction of the power of 100 just
// above it (32 bits of integer, 32 of fraction, the scale rounded up, with
// a small bias for the larger values so that the error stays above zero and
// below one unit of the last pair), so that each multiplication by 100
// brings the next pair into the integer part: no division and no count of
// digits beforehand.
template <int kPairs>
inline size_t putFraction(char16_t* at, uint64_t y) {
  const uint32_t lead = static_cast<uint32_t>(y >> 32);
  size_t n = 2;
  if (lead < 10) {
    at[0] = static_cast<char16_t>(u'0' + lead);
    n = 1;
  } else {
    putPair(at, lead);
  }
  for (int k = 0; k < kPairs; ++k) {
    y = uint64_t{static_cast<uint32_t>(y)} * 100;
    putPair(at + n + 2 * k, static_cast<uint32_t>(y >> 32));
  }
  return n + 2 * kPairs;
}

// The digits of value at `at`; answers how many.
inline size_t putDecimal(char16_t* at, uint32_t value) {
  if (value < 100) return putFraction<0>(at, uint64_t{value} << 32);
  if (value < 10000) return putFraction<1>(at, value * uint64_t{42949673});  // 2^32 / 10^2, rounded up
  if (value < 1000000) return putFraction<2>(at, value * uint64_t{429497});  // 2^32 / 10^4, rounded up
  if (value < 100000000) return putFraction<3>(at, ((value * uint64_t{2251799814}) >> 19) + 4);  // 2^51 / 10^6
  return putFraction<4>(at, ((value * uint64_t{2882303762}) >> 26) + 4);                      // 2^58 / 10^8
}

inline size_t putInteger(char16_t* at, int value) {
  if (value >= 0) return putDecimal(at, static_cast<uint32_t>(value));
  at[0] = u'-';
  return 1 + putDecimal(at + 1, 0u - static_cast<uint32_t>(value));
}

// ---- Copies that look as they go ---------------------------------------------

// Where a copy stops: at the terminator; also at '<', 'J' and line feeds
// (what makes a message more than plain text for Veskin); also at '%'.
enum Stops { kAtEnd = 0, kAtMarks = 1, kAtMarksOrPercent = 2 };

template <int kStops>
inline bool isStop(char16_t c) {
  return c == 0 || (kStops >= kAtMarks && (c == u'<' || c == u'J' || c == u'\n')) ||
         (kStops >= kAtMarksOrPercent && c == u'%');
}

#if defined(__SSE2__)
template <int kStops>
inline unsigned stopLanes(__m128i block) {
  __m128i stops = _mm_cmpeq_epi16(block, _mm_setzero_si128());
  if (kStops >= kAtMarks) {
    // With bit 6 set a line feed (0x0A) reads as a 'J' (0x4A): one compare
    // finds both, and nothing else.
    const __m128i jay = _mm_cmpeq_epi16(_mm_or_si128(block, _mm_set1_epi16(0x40)), _mm_set1_epi16(u'J'));
    stops = _mm_or_si128(stops, _mm_or_si128(_mm_cmpeq_epi16(block, _mm_set1_epi16(u'<')), jay));
  }
  if (kStops >= kAtMarksOrPercent) stops = _mm_or_si128(stops, _mm_cmpeq_epi16(block, _mm_set1_epi16(u'%')));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// Copies from `from` to `to` up to the first stop unit and answers its
// index; an answer of room or more: no stop within room units. Eight units a
// step, never reading into a page the text does not reach (the page's end
// is found once per page, not at every step); to may be written up to
// room + 7 units.
template <int kStops>
inline size_t copyOn(char16_t* to, const char16_t* from, size_t room) {
  size_t n = 0;
#if defined(__SSE2__)
  for (;;) {
    const size_t pageEnd = n + (4096u - (reinterpret_cast<uintptr_t>(from + n) & 4095u)) / sizeof(char16_t);
    const size_t end = pageEnd < room + 7 ? pageEnd : room + 7;
    while (n + 8 <= end) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), block);
      const unsigned lanes = stopLanes<kStops>(block);
      if (lanes != 0) return n + static_cast<unsigned>(__builtin_ctz(lanes)) / 2;
      n += 8;
    }
    if (n >= room) return n;
    // Fewer than eight units to the end of the page: those one by one.
    for (const size_t last = pageEnd < room ? pageEnd : room; n < last; ++n) {
      const char16_t c = from[n];
      if (isStop<kStops>(c)) return n;
      to[n] = c;
    }
    if (n >= room) return n;
  }
#else
  for (; n < room; ++n) {
    const char16_t c = from[n];
    if (isStop<kStops>(c)) return n;
    to[n] = c;
  }
  return n;
#endif
}

// Most texts end within their first eight units: that block alone, without
// the look for the page's end, when it lies in its page.
template <int kStops>
inline size_t copyToStop(char16_t* to, const char16_t* from, size_t room) {
#if defined(__SSE2__)
  if (room >= 8 && (reinterpret_cast<uintptr_t>(from) & 4095u) <= 4096u - 16u) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    const unsigned lanes = stopLanes<kStops>(block);
    if (lanes != 0) return static_cast<unsigned>(__builtin_ctz(lanes)) / 2;
    return 8 + copyOn<kStops>(to + 8, from + 8, room - 8);
  }
#endif
  return copyOn<kStops>(to, from, room);
}

// " | " with one unit more, moved as one eight-byte store.
const char16_t kSeparator[4] = {u' ', u'|', u' ', 0};
inline char16_t* putSeparator(char16_t* at) {
  std::memcpy(at, kSeparator, sizeof kSeparator);
  return at + 3;
}

// What follows the time stamp up to the caller's first column, at INFO:
// separator, level, separator, the session's two columns ("", "Brennet")
// each followed by the separator. Moved as 32 units.
constexpr char16_t kInfoHead[32] = u" | [INFO] |  | Brennet | ";
constexpr size_t kInfoHeadUnits = 25;

const char16_t kNull[] = u"(null)";

// A column from the caller's string at `at`; nullptr when it is longer than
// the probe takes.
inline char16_t* putColumn(char16_t* at, const char16_t* text) {
  if (text == nullptr) return at;
  const size_t n = copyToStop<kAtEnd>(at, text, kColumnUnits);
  return n < kColumnUnits ? at + n : nullptr;
}

// Lays the line of an INFO record out in t.line, all but its time stamp;
// answers its units (CR LF included), 0 when the probe refuses it.
inline size_t layOut(ProbeThread& t, const char16_t* module, const char16_t* component, const char16_t* fifth,
                     const char16_t* format, va_list args) {
  char16_t* at = t.line + kStampUnits;
  std::memcpy(at, kInfoHead, sizeof kInfoHead);
  at += kInfoHeadUnits;
  if ((at = putColumn(at, module)) == nullptr) return 0;
  at = putSeparator(at);
  if ((at = putColumn(at, component)) == nullptr) return 0;
  at = putSeparator(at);
  if ((at = putColumn(at, fifth)) == nullptr) return 0;
  at = putSeparator(at);
  if ((at = putColumn(at, module)) == nullptr) return 0;
  at = putSeparator(at);
  if (t.threadLength == 0) learnThread(t);
  std::memcpy(at, t.thread, sizeof t.thread);
  at = putSeparator(at + t.threadLength);

  // The message: one pass over the format.
  char16_t* const end = at + kMessageKept;
  const char16_t* f = format;
  for (;;) {
    const size_t n = copyToStop<kAtMarksOrPercent>(at, f, static_cast<size_t>(end - at) + 1);
    if (n > static_cast<size_t>(end - at)) return 0;  // longer than a record keeps
    at += n;
    f += n;
    if (*f == 0) break;
    if (*f != u'%') return 0;  // a mark
    switch (f[1]) {
      case u'd':
      case u'i': {
        const int value = va_arg(args, int);
        if (end - at < 11) return 0;
        at += putInteger(at, value);
        break;
      }
      case u's': {
        const char16_t* string = va_arg(args, const char16_t*);
        if (string == nullptr) string = kNull;
        const size_t room = static_cast<size_t>(end - at);
        const size_t copied = copyToStop<kAtMarks>(at, string, room + 1);
        if (copied > room || string[copied] != 0) return 0;  // too long, or a mark
        at += copied;
        break;
      }
      case u'u': {
        const unsigned value = va_arg(args, unsigned);
        if (end - at < 10) return 0;
        at += putDecimal(at, value);
        break;
      }
      case u'%':
        if (at == end) return 0;
        *at++ = u'%';
        break;
      default: return 0;  // any other conversion, or a '%' at the end
    }
    f += 2;
  }
  at[0] = u'\r';
  at[1] = u'\n';
  return static_cast<size_t>(at + 2 - t.line);
}

// "MM/DD/YY HH:MM:SS:mmm" of now at line.
inline void stamp(ProbeThread& t, const timespec& now, char16_t* line) {
  if (now.tv_sec != t.second) {
    const time_t seconds = now.tv_sec;
    struct tm local;
    if (::localtime_r(&seconds, &local) == nullptr) ::gmtime_r(&seconds, &local);
    putPair(t.date, static_cast<uint32_t>(local.tm_mon + 1));
    t.date[2] = u'/';
    putPair(t.date + 3, static_cast<uint32_t>(local.tm_mday));
    t.date[5] = u'/';
    putPair(t.date + 6, static_cast<uint32_t>(local.tm_year % 100));
    t.date[8] = u' ';
    putPair(t.date + 9, static_cast<uint32_t>(local.tm_hour));
    t.date[11] = u':';
    putPair(t.date + 12, static_cast<uint32_t>(local.tm_min));
    t.date[14] = u':';
    putPair(t.date + 15, static_cast<uint32_t>(local.tm_sec));
    t.second = now.tv_sec;
  }
  std::memcpy(line, t.date, sizeof t.date);
  const uint32_t ms = static_cast<uint32_t>(now.tv_nsec / 1000000);
  line[17] = u':';
  const uint32_t hundreds = ms / 100;
  line[18] = static_cast<char16_t>(u'0' + hundreds);
  putPair(line + 19, ms - 100 * hundreds);
}

// The lock, the clock, the stamp, the generation and the one write of the
// line in t.line.
inline int32_t commit(ProbeLog& log, ProbeThread& t, size_t units) {
  pthread_mutex_t* mutex = &log.shared->mutex;
  const int rc = ::pthread_mutex_trylock(mutex);
  if (rc != 0 && lockSlowly(mutex, rc) != 0) return kProbeFailed;
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  stamp(t, now, t.line);
  const uint32_t generation = log.shared->generation.load(std::memory_order_acquire);
  if (generation != log.generation) followLog(log, generation);
  const char* bytes = reinterpret_cast<const char*>(t.line);
  const size_t size = units * sizeof(char16_t);
  const ssize_t written = ::write(log.fd, bytes, size);
  const bool whole = written == static_cast<ssize_t>(size) || writeRest(log.fd, bytes, size, written);
  ::pthread_mutex_unlock(mutex);
  return whole ? kProbeWritten : kProbeFailed;
}

constexpr int32_t kInfo = VESKIN_LOG_INFO;

}  // namespace

bool probeOpen(const std::string& path) {
  static const bool forgets = (platform::onForkInChild(&forgetThread), true);
  (void)forgets;
  probeClose();
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lockFd < 0) return false;
  // One process at a time makes the mutex.
  ::flock(lockFd, LOCK_EX);
  struct stat st;
  void* mapped = MAP_FAILED;
  if (::fstat(lockFd, &st) == 0 &&
      (st.st_size >= static_cast<off_t>(sizeof(Shared)) || ::ftruncate(lockFd, sizeof(Shared)) == 0)) {
    mapped = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, lockFd, 0);
  }
  Shared* shared = mapped == MAP_FAILED ? nullptr : static_cast<Shared*>(mapped);
  bool ok = shared != nullptr;
  if (ok && shared->magic.load(std::memory_order_acquire) != kMagic) {
    ok = makeMutex(&shared->mutex);
    shared->generation.store(0, std::memory_order_relaxed);
    if (ok) shared->magic.store(kMagic, std::memory_order_release);
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  if (!ok) {
    if (shared != nullptr) ::munmap(shared, sizeof(Shared));
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    ::munmap(shared, sizeof(Shared));
    return false;
  }
  int rc = ::pthread_mutex_trylock(&shared->mutex);
  if (rc != 0) rc = lockSlowly(&shared->mutex, rc);
  const bool marked = rc == 0 && markIfEmpty(fd);
  const uint32_t generation = shared->generation.load(std::memory_order_acquire);
  if (rc == 0) ::pthread_mutex_unlock(&shared->mutex);
  if (!marked) {
    ::close(fd);
    ::munmap(shared, sizeof(Shared));
    return false;
  }
  g_log.shared = shared;
  g_log.fd = fd;
  g_log.generation = generation;
  g_log.path = path;
  g_current.store(&g_log, std::memory_order_release);
  return true;
}

void probeClose() {
  if (g_current.exchange(nullptr, std::memory_order_acq_rel) == nullptr) return;
  ::close(g_log.fd);
  ::munmap(g_log.shared, sizeof(Shared));
  g_log = ProbeLog();
}

int32_t probeLogCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                         const VeskinChar* /*fourth*/, const VeskinChar* fifth, const VeskinChar* format, ...) {
  ProbeLog* log = g_current.load(std::memory_order_acquire);
  if (log == nullptr) return kProbeNoLog;
  // Below the log's threshold, or no format: nothing to write, as Veskin.
  if (level < kInfo || format == nullptr) return kProbeWritten;
  // WARN and above Veskin also collects for the summary.
  if (level != kInfo) return kProbeRefused;
  ProbeThread& t = t_probe;
  va_list args;
  va_start(args, format);
  const size_t units = layOut(t, module, component, fifth, format, args);
  va_end(args);
  if (units == 0) return kProbeRefused;
  return commit(*log, t, units);
}

std::u16string probeLine(int32_t level, const VeskinChar* module, const VeskinChar* component,
                         const VeskinChar* /*fourth*/, const VeskinChar* fifth, const VeskinChar* format, ...) {
  if (level != kInfo || format == nullptr) return std::u16string();
  ProbeThread& t = t_probe;
  va_list args;
  va_start(args, format);
  const size_t units = layOut(t, module, component, fifth, format, args);
  va_end(args);
  if (units == 0) return std::u16string();
  std::u16string line(t.line, units);
  line.replace(0, kStampUnits, kStampUnits, u'0');
  return line;
}

int32_t probeWriteLine(const char16_t* line, size_t units) {
  ProbeLog* log = g_current.load(std::memory_order_acquire);
  if (log == nullptr) return kProbeNoLog;
  if (units < kStampUnits || units > kLineUnits - 32) return kProbeRefused;
  ProbeThread& t = t_probe;
  std::memcpy(t.line, line, units * sizeof(char16_t));
  return commit(*log, t, units);
}

}  // namespace bench
