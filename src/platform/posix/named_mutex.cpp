// The cross-process named lock: a robust, process-shared, recursive pthread
// mutex in a shared-memory object. Robustness gives the Windows semantics of
// an abandoned mutex: when a holder dies, the next waiter gets the lock with
// EOWNERDEAD, which we report as Abandoned (ownership).
//
// The object's name carries the user id and it is created 0600 and checked
// to belong to us, so another user can neither take nor block the lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

// ThreadSanitizer does not intercept pthread_mutex_clocklock, so it would not
// see who holds the lock and would take every release for an unlock of an
// unlocked mutex. Under it the timed lock is announced by hand.
#if defined(__SANITIZE_THREAD__)
#define VESKIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESKIN_TSAN 1
#endif
#endif
#if defined(VESKIN_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

constexpr uint32_t kMagic = 0x56534B4Du;  // set once the mutex is initialised

struct Shared {
  std::atomic<uint32_t> magic;
  pthread_mutex_t mutex;
};

std::string objectName(const std::u16string& name) {
  std::string out = "/veskin-" + std::to_string(::geteuid()) + "-";
  for (unsigned char c : posix::narrow(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "_%02X", c);
      out += hex;
    }
  }
  return out;
}

bool initialise(Shared* shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(&shared->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (ok) shared->magic.store(kMagic, std::memory_order_release);
  return ok;
}

// Maps the object, initialising the mutex when nobody has yet. The flock
// serialises first users; a creator that died half way left no magic, so
// the next one initialises again.
Shared* mapShared(int fd) {
  if (::flock(fd, LOCK_EX) != 0) return nullptr;
  Shared* shared = nullptr;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<size_t>(st.st_size) < sizeof(Shared)) ok = ::ftruncate(fd, sizeof(Shared)) == 0;
  if (ok) {
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      shared = static_cast<Shared*>(p);
      if (shared->magic.load(std::memory_order_acquire) != kMagic && !initialise(shared)) {
        ::munmap(p, sizeof(Shared));
        shared = nullptr;
      }
    }
  }
  const int error = errno;
  ::flock(fd, LOCK_UN);
  errno = error;
  return shared;
}

// One mapping per name for the life of the process. It is never unmapped:
// the kernel finds a dead thread's robust mutexes through their addresses,
// so the memory must stay mapped while any thread might hold one.
Shared* sharedFor(const std::u16string& name) {
  static std::mutex guard;
  static std::map<std::string, Shared*> mapped;
  const std::string object = objectName(name);
  std::lock_guard<std::mutex> lock(guard);
  auto found = mapped.find(object);
  if (found != mapped.end()) return found->second;
  const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  Shared* shared = mapShared(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (shared != nullptr) mapped.emplace(object, shared);
  return shared;
}

}  // namespace

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::createOrOpen(const std::u16string& name) {
  if (state_ == nullptr) state_ = sharedFor(name);
  return state_ != nullptr;
}

NamedMutex::Wait NamedMutex::wait(uint32_t timeoutMs) {
  if (state_ == nullptr) return Wait::Failed;
  pthread_mutex_t* mutex = &static_cast<Shared*>(state_)->mutex;
  timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
#if defined(VESKIN_TSAN)
  constexpr unsigned kTimedLock = __tsan_mutex_write_reentrant | __tsan_mutex_try_lock;
  __tsan_mutex_pre_lock(mutex, kTimedLock);
#endif
  const int rc = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#if defined(VESKIN_TSAN)
  const bool owned = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, kTimedLock | (owned ? 0u : __tsan_mutex_try_lock_failed), 0);
#endif
  switch (rc) {
    case 0: return Wait::Owned;
    case EOWNERDEAD:
      // The holder died; whatever it guarded is ours to continue.
      ::pthread_mutex_consistent(mutex);
      return Wait::Abandoned;
    case ETIMEDOUT: return Wait::TimedOut;
    default: errno = rc; return Wait::Failed;
  }
}

void NamedMutex::release() {
  if (state_ != nullptr) ::pthread_mutex_unlock(&static_cast<Shared*>(state_)->mutex);
}

void NamedMutex::close() { state_ = nullptr; }

}  // namespace platform
