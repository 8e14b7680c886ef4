// The cross-process named lock: a robust, process-shared, recursive pthread
// mutex in a small file beside the files it guards, "<folder>/.<name>.lock",
// mapped by every process that writes them. Robustness gives the Windows
// semantics of an abandoned mutex: when a holder dies, the next waiter gets
// the lock with EOWNERDEAD, which we report as Abandoned (ownership).
//
// Only a user who may write into the folder can make, replace or remove that
// file, so the folder's own permissions decide who may take or block the
// lock. The file is used only when it can be trusted: a regular file (no
// link, FIFO or folder; opened without following links or blocking), owned
// by us or by root, writable by nobody else, of our size and layout. When it
// cannot be had or trusted, the lock falls back to an open-file-description
// write lock on "<folder>/<name>" itself: that needs a descriptor open for
// writing, so again only whoever may write the log can take it.
//
// The file also holds the generation count, and the identity of the boot
// that made the mutex: a mutex image left in a file across a restart may
// name an owner that will never release it, so it is made afresh.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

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

// Set once the mutex is initialised; another value is another layout.
constexpr uint32_t kMagic = 0x564B4C32u;
constexpr size_t kBootIdSize = 40;

struct Shared {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> generation;
  char boot[kBootIdSize];
  pthread_mutex_t mutex;
};

// What one NamedMutex holds: the mapped mutex, or the descriptor of the
// fallback write lock with its recursion depth.
struct State {
  Shared* shared = nullptr;
  int type = 0;  // the C library's type bits of the mutex as made (GNU only)
  std::atomic<uint32_t>* generation = nullptr;
  int fd = -1;
  std::string path;  // of the file the fallback locks, or of the lock file
  dev_t device = 0;  // and the lock file's identity
  ino_t inode = 0;
  int depth = 0;
  pthread_t owner{};
  std::string guarded;  // the file the lock guards, for a move to the fallback
  int slot = -1;        // the mapping's place in the fault guard (mapped only)
};

using FileKey = std::pair<dev_t, ino_t>;

std::mutex& registryGuard() {
  static std::mutex guard;
  return guard;
}

// Linux's identity of the running boot; empty where the system has none.
const std::string& bootId() {
  static const std::string id = [] {
    std::string text;
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[kBootIdSize] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
  }();
  return id;
}

// A robust, process-shared, recursive mutex made at mutex.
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

// The type bits the GNU C library keeps in a mutex made by makeMutex, read
// from one made here (0 elsewhere).
int madeType() {
#if defined(__GLIBC__)
  static const int type = [] {
    pthread_mutex_t probe;
    if (!makeMutex(&probe)) return -1;
    const int bits = probe.__data.__kind;
    pthread_mutex_destroy(&probe);
    return bits;
  }();
  return type;
#else
  return 0;
#endif
}

// Whether the shared mutex still has the type it was made with. Any process
// that may write the lock object (one of the same user) can write over its
// bytes, and the C library meets a mutex of another protocol (priority
// inheritance or protection) with a lock word that does not fit it by
// ending the process on an assertion: such a mutex is not locked at all.
// Read as looksFree reads the lock word; the type lies beside it. Looked
// at before each try, not at the release: bytes written over during the
// one append that the lock is held for are not caught, and a look at every
// release would cost each record as much again (about 5 instructions).
bool detached(int slot);

bool typeIntact(const State& state) {
#if defined(__GLIBC__)
  // A page replaced by the fault guard holds zeros: never the type.
  return __atomic_load_n(&state.shared->mutex.__data.__kind, __ATOMIC_RELAXED) == state.type;
#else
  return !detached(state.slot);
#endif
}

bool initialise(Shared* shared) {
  if (!makeMutex(&shared->mutex)) return false;
  std::memset(shared->boot, 0, sizeof shared->boot);
  std::memcpy(shared->boot, bootId().data(), bootId().size() < kBootIdSize ? bootId().size() : kBootIdSize - 1);
  shared->magic.store(kMagic, std::memory_order_release);
  return true;
}

bool trusted(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0 &&
         st.st_nlink == 1;
}

// ---- The fault guard ------------------------------------------------------
//
// A mapped lock file is still a file that its user may cut short at any
// moment (truncate, "> file"), or whose page the file system cannot write
// back for want of room (a copy-on-write file system needs new blocks for
// every write after a write-back, which nothing can reserve). A load or
// store through the map then raises SIGBUS, which would end the host. No
// check of the size before each access could close that: the file may be
// cut between the check and the access, and a waiter asleep on the mutex
// touches it when it wakes. So the process takes SIGBUS itself: a fault
// inside one of the lock mappings puts a private page of zeros in place of
// the file's (mmap with MAP_FIXED, a single system call, sound in a signal
// handler) and returns, and the access that faulted runs again on that
// page. Its zeros fail the type check of the next wait, which then takes
// the lock file afresh, or the fallback lock (detached). The lock was
// gone for everyone with the file's bytes; what the thread was doing on
// it finishes on the private page without excluding anyone.
//
// Any other SIGBUS goes to the handler that was there before, or, when
// that was the default, ends the process as it would have. A host that
// installs its own handler later without passing ours on gives up the
// guard. Known limit: a thread that holds the mutex when its page is
// replaced keeps the mutex's node in its robust-mutex list, now with a
// null link; only a release of another robust mutex that the same thread
// took before this one would walk through it (this library never holds two
// lock files' mutexes at once).
constexpr int kGuardSlots = 64;
std::atomic<uintptr_t> g_guardBase[kGuardSlots];
std::atomic<bool> g_guardDetached[kGuardSlots];
std::atomic<int> g_guardUsed{0};
size_t g_guardLength = 0;  // set before the first slot is used
struct sigaction g_previousBus;

void onBusFault(int signal, siginfo_t* info, void* context) {
  // Only a fault has an address (si_code > 0); SIGBUS sent by a process
  // is passed on.
  const bool fault = info != nullptr && info->si_code > 0;
  const uintptr_t address = fault ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  const int used = fault ? g_guardUsed.load(std::memory_order_acquire) : 0;
  for (int slot = 0; slot < used && slot < kGuardSlots; ++slot) {
    const uintptr_t base = g_guardBase[slot].load(std::memory_order_acquire);
    if (base == 0 || address < base || address >= base + g_guardLength) continue;
    const int error = errno;
    void* page = ::mmap(reinterpret_cast<void*>(base), g_guardLength, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = error;
    if (page == MAP_FAILED) break;
    g_guardDetached[slot].store(true, std::memory_order_release);
    return;
  }
  if (g_previousBus.sa_flags & SA_SIGINFO) {
    if (g_previousBus.sa_sigaction != nullptr) {
      g_previousBus.sa_sigaction(signal, info, context);
      return;
    }
  } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
    g_previousBus.sa_handler(signal);
    return;
  }
  // The default: the fault, raised again on return, ends the process.
  struct sigaction standard;
  std::memset(&standard, 0, sizeof standard);
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGBUS, &standard, nullptr);
}

// A place in the guard for a new mapping, the handler installed with the
// first; -1 when none is left or the handler cannot be installed (then the
// file is not mapped, and the lock falls back). Under registryGuard.
int guardSlot(void* base) {
  static const bool installed = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? static_cast<size_t>(page) : 4096;
    g_guardLength = (sizeof(Shared) + unit - 1) / unit * unit;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = &onBusFault;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER: a fault of the handler passed on must not find SIGBUS
    // blocked. SA_ONSTACK: on the host's alternate stack, where it has one.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART;
    return ::sigaction(SIGBUS, &action, &g_previousBus) == 0;
  }();
  const int slot = g_guardUsed.load(std::memory_order_relaxed);
  if (!installed || slot >= kGuardSlots) return -1;
  g_guardDetached[slot].store(false, std::memory_order_relaxed);
  g_guardBase[slot].store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  g_guardUsed.store(slot + 1, std::memory_order_release);
  return slot;
}

bool detached(int slot) { return slot >= 0 && g_guardDetached[slot].load(std::memory_order_acquire); }

// The lock file's first bytes written with write(2), never through the
// mapping: a page of the file that has no block behind it is given one at
// the first store through the map, and where none is left (a full disk or
// quota) that store ends the process with SIGBUS. A write that fails here
// fails the lock file instead, and the lock falls back. A file left part
// written is cut back to empty for the next user.
bool fillNewFile(int fd) {
  static const char bytes[sizeof(Shared)] = {};
  size_t done = 0;
  while (done < sizeof(Shared)) {
    const ssize_t n = ::pwrite(fd, bytes + done, sizeof(Shared) - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      if (::ftruncate(fd, 0) != 0) {
        // Nothing more to do: a file of another size is refused by everyone.
      }
      errno = error;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Blocks for the whole of a lock file found made: one made by grow-only
// means (ftruncate) has none, and the first store through the map would
// need them. Where the file system cannot reserve (no fallocate), the file
// is used as it is and the fault guard below catches a store that finds no
// room.
bool reserveBlocks(int fd) {
#if defined(__linux__)
  for (;;) {
    if (::fallocate(fd, 0, 0, sizeof(Shared)) == 0) return true;
    if (errno == EINTR) continue;
    return errno == EOPNOTSUPP || errno == ENOSYS;
  }
#else
  (void)fd;
  return true;
#endif
}

// Maps the lock file, initialising the mutex when nobody has yet in this
// boot. The flock serialises first users; a creator that died half way left
// no magic, so the next one initialises again. A file of another size or
// layout is left alone.
Shared* mapShared(int fd, int& slot) {
  slot = -1;
  if (::flock(fd, LOCK_EX) != 0) return nullptr;
  Shared* shared = nullptr;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && trusted(st);
  if (ok && st.st_size == 0) {
    ok = fillNewFile(fd);
  } else if (ok && static_cast<size_t>(st.st_size) != sizeof(Shared)) {
    ok = false;
    errno = EINVAL;
  } else if (ok) {
    ok = reserveBlocks(fd);
  }
  if (ok) {
    void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Guarded before its first access.
    if (p != MAP_FAILED && (slot = guardSlot(p)) < 0) {
      ::munmap(p, sizeof(Shared));
      p = MAP_FAILED;
      errno = ENOMEM;
    }
    if (p != MAP_FAILED) {
      shared = static_cast<Shared*>(p);
      const uint32_t magic = shared->magic.load(std::memory_order_acquire);
      bool usable = magic == kMagic;
      if (magic == 0) {
        usable = initialise(shared);
      } else if (usable && !bootId().empty() &&
                 std::strncmp(shared->boot, bootId().c_str(), kBootIdSize) != 0) {
        // Made before a restart: nobody of this boot has mapped it yet (they
        // would have renewed it), so nobody can hold it.
        shared->magic.store(0, std::memory_order_relaxed);
        shared->generation.fetch_add(1, std::memory_order_relaxed);
        usable = initialise(shared);
      }
      if (!usable || detached(slot)) {
        // Out of the guard first: another mapping may take the address.
        g_guardBase[slot].store(0, std::memory_order_release);
        ::munmap(p, sizeof(Shared));
        shared = nullptr;
        slot = -1;
        errno = EINVAL;
      }
    }
  }
  const int error = errno;
  ::flock(fd, LOCK_UN);
  errno = error;
  return shared;
}

// One mapping per lock file for the life of the process. It is never
// unmapped: the kernel finds a dead thread's robust mutexes through their
// addresses, so the memory must stay mapped while any thread might hold one.
// Its descriptor stays open too, so that the file's inode number cannot go
// to another file while the mapping is known by it.
struct Mapping {
  Shared* shared;
  int slot;
  int fd;
};

Shared* sharedFor(const std::string& path, FileKey& file, int& slot) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !trusted(st)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  file = FileKey{st.st_dev, st.st_ino};
  static auto* mapped = new std::map<FileKey, Mapping>;  // never destroyed
  std::lock_guard<std::mutex> lock(registryGuard());
  const FileKey key{st.st_dev, st.st_ino};
  auto found = mapped->find(key);
  if (found != mapped->end() && detached(found->second.slot)) {
    // Its page was replaced (the file was cut short): the file is mapped
    // again. The private page stays, for threads that may still use it.
    ::close(found->second.fd);
    mapped->erase(found);
    found = mapped->end();
  }
  if (found != mapped->end()) {
    ::close(fd);
    slot = found->second.slot;
    return found->second.shared;
  }
  Shared* shared = mapShared(fd, slot);
  if (shared == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  mapped->emplace(key, Mapping{shared, slot, fd});
  return shared;
}

// The generation count of a fallback lock, per path, for this process: the
// file at the path changes when the log is renamed or replaced, the count
// stays, and every lock of the path sees it go up.
std::atomic<uint32_t>* localGeneration(const std::string& path) {
  // Never destroyed, like the counts it holds: a lock may outlive statics.
  static auto* counts = new std::map<std::string, std::atomic<uint32_t>*>;
  std::lock_guard<std::mutex> lock(registryGuard());
  auto& count = (*counts)[path];
  if (count == nullptr) count = new std::atomic<uint32_t>(0);
  return count;
}

// The fallback: the guarded file itself, opened for writing (which a write
// lock needs) without following a link, blocking, or creating it.
int fallbackFor(const std::string& path, std::atomic<uint32_t>*& generation) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  generation = localGeneration(path);
  return fd;
}

// Whether the fallback's descriptor is still the file its path names. The
// fallback locks the log's own file, and whoever opens the lock after the
// log was renamed (to a backup) or replaced locks the file now at the path:
// a lock on the old one would exclude nobody.
bool stillNamed(const State& state) {
  struct stat mine;
  struct stat named;
  if (::fstat(state.fd, &mine) != 0 || ::lstat(state.path.c_str(), &named) != 0) return true;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

// Moves an unheld fallback to the file the path names now, and tells the
// writers of the log (generation) that it changed. Without a file to lock
// at the path the old one is kept, until the next wait finds one.
void followPath(State& state) {
  if (stillNamed(state)) return;
  std::atomic<uint32_t>* generation = nullptr;
  const int fd = fallbackFor(state.path, generation);
  if (fd < 0) return;
  ::close(state.fd);
  state.fd = fd;
  state.generation->fetch_add(1, std::memory_order_acq_rel);
}

#if defined(F_OFD_SETLK)
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

bool setWriteLock(int fd, short type) {
  struct flock range;
  std::memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return ::fcntl(fd, kSetLock, &range) == 0;
}

timespec deadlineAfter(uint32_t timeoutMs) {
  timespec deadline;
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

NamedMutex::Wait lockFallback(State& state, uint32_t timeoutMs) {
  // No timed form exists: try, then sleep a little longer each turn.
  bool got = setWriteLock(state.fd, F_WRLCK);
  if (!got && timeoutMs > 0) {
    const timespec deadline = deadlineAfter(timeoutMs);
    long pauseNs = 1000000L;
    while (!got) {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) return NamedMutex::Wait::Failed;
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) break;
      const timespec pause{0, pauseNs};
      ::nanosleep(&pause, nullptr);
      if (pauseNs < 16000000L) pauseNs *= 2;
      got = setWriteLock(state.fd, F_WRLCK);
    }
  }
  if (!got) {
    return errno == EAGAIN || errno == EACCES || errno == EINTR ? NamedMutex::Wait::TimedOut
                                                                : NamedMutex::Wait::Failed;
  }
  return NamedMutex::Wait::Owned;
}

NamedMutex::Wait waitFallback(State& state, uint32_t timeoutMs) {
  if (state.depth > 0 && pthread_equal(state.owner, pthread_self())) {
    ++state.depth;
    return NamedMutex::Wait::Owned;
  }
  // The path may change while we wait; a few turns settle on its file.
  NamedMutex::Wait result = NamedMutex::Wait::Failed;
  for (int turn = 0; turn < 4; ++turn) {
    followPath(state);
    result = lockFallback(state, timeoutMs);
    if (result != NamedMutex::Wait::Owned || stillNamed(state)) break;
    setWriteLock(state.fd, F_UNLCK);
  }
  if (result == NamedMutex::Wait::Owned) {
    state.depth = 1;
    state.owner = pthread_self();
  }
  return result;
}

}  // namespace

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::createOrOpen(const std::u16string& folder, const std::u16string& name) {
  if (state_ != nullptr) return true;
  std::u16string base = folder;
  if (base.empty() && !tempFolder(base)) return false;
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  if (base != u"/") base += u'/';
  const std::string directory = posix::narrow(base);
  const std::string bare = posix::narrow(name);
  if (bare.empty() || bare.find('/') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  // Owned here until it is complete: finding the lock allocates, and an
  // allocation that fails throws through this call.
  std::unique_ptr<State> state(new State);
  FileKey file{};
  const std::string object = directory + "." + bare + ".lock";
  state->guarded = directory + bare;
  state->shared = sharedFor(object, file, state->slot);
  if (state->shared != nullptr) {
    state->path = object;
    state->device = file.first;
    state->inode = file.second;
    state->generation = &state->shared->generation;
    state->type = madeType();
  } else {
    state->path = state->guarded;
    state->fd = fallbackFor(state->path, state->generation);
    if (state->fd < 0) return false;
  }
  state_ = state.release();
  return true;
}

namespace {
// Whether the shared mutex looks free, seen without writing to it. While it
// is held, waiters that only read leave its cache line shared, and the
// holder has it back for its release at once; a waiter that tried it on
// every turn would pull the line away each time, and four processes taking
// turns over one log lose a record's time at every hand-over. The C
// library keeps the holder's thread id in the mutex's first word (0 when
// free); elsewhere every turn tries.
bool looksFree(pthread_mutex_t* mutex) {
#if defined(__GLIBC__)
  return __atomic_load_n(&mutex->__data.__lock, __ATOMIC_RELAXED) == 0;
#else
  (void)mutex;
  return true;
#endif
}

// How many pauses a waiter spends before it sleeps. Where it only looks,
// the spin may outlast the records of the other writers queued before it,
// as the session lock's does: ten times the short spin of a waiter that
// tries on every turn (4 processes on one log: 0.60 -> 0.68 of the raw
// loop with the look and this spin together; the look with the short spin,
// or a long spin of tries, gained nothing measurable).
int spinTurns() {
#if defined(__GLIBC__)
  return lockSpins() * 10;
#else
  return lockSpins();
#endif
}

// After the fault guard replaced the mapping's page: the lock file opened
// as a new user opens it (a file cut to nothing is made again, and the
// processes that still map it see the new mutex), else the fallback lock on
// the guarded file; false when neither can be had.
bool renew(State& state) {
  FileKey file{};
  int slot = -1;
  if (Shared* shared = sharedFor(state.path, file, slot)) {
    state.shared = shared;
    state.slot = slot;
    state.device = file.first;
    state.inode = file.second;
    state.generation = &shared->generation;
    return true;
  }
  std::atomic<uint32_t>* generation = nullptr;
  const int fd = fallbackFor(state.guarded, generation);
  if (fd < 0) return false;
  state.shared = nullptr;
  state.slot = -1;
  state.fd = fd;
  state.path = state.guarded;
  state.generation = generation;
  return true;
}

// The wait on the shared mutex once its first try (firstTry: its answer,
// or -1 when none was made) did not simply have it.
__attribute__((noinline)) NamedMutex::Wait waitShared(State& state, uint32_t timeoutMs, int firstTry);
}  // namespace

namespace {
// The wait when the quick try was not made: no mapping, a mapping whose
// mutex no longer has its type (the file cut short under it, or written
// over), the fallback lock, the sanitizer's build.
__attribute__((noinline)) NamedMutex::Wait waitCarefully(State& state, uint32_t timeoutMs) {
  if (state.shared == nullptr) return waitFallback(state, timeoutMs);
  if (!typeIntact(state)) {
    // Cut short under its mappings: the lock file taken afresh, or the
    // fallback. Written over by a peer: the wait fails, and records go out
    // without it.
    if (!detached(state.slot) || !renew(state)) {
      errno = EINVAL;
      return NamedMutex::Wait::Failed;
    }
    if (state.shared == nullptr) return waitFallback(state, timeoutMs);
    if (!typeIntact(state)) {
      errno = EINVAL;
      return NamedMutex::Wait::Failed;
    }
  }
#if defined(VESKIN_TSAN)
  return waitShared(state, timeoutMs, -1);
#else
  const int rc = ::pthread_mutex_trylock(&state.shared->mutex);
  if (rc == 0) return NamedMutex::Wait::Owned;
  return waitShared(state, timeoutMs, rc);
#endif
}
}  // namespace

NamedMutex::Wait NamedMutex::wait(uint32_t timeoutMs) {
  if (state_ == nullptr) return Wait::Failed;
  State& state = *static_cast<State*>(state_);
#if !defined(VESKIN_TSAN)
  // Nearly always: the mapping intact and the mutex free, had at once
  // without the clock. Everything else is kept out of this call, so that
  // it stays a few instructions and saves no registers.
  if (state.shared != nullptr && typeIntact(state)) {
    const int rc = ::pthread_mutex_trylock(&state.shared->mutex);
    if (rc == 0) return Wait::Owned;
    return waitShared(state, timeoutMs, rc);
  }
#endif
  return waitCarefully(state, timeoutMs);
}

namespace {
NamedMutex::Wait waitShared(State& state, uint32_t timeoutMs, int firstTry) {
  pthread_mutex_t* mutex = &state.shared->mutex;
#if defined(VESKIN_TSAN)
  constexpr unsigned kTimedLock = __tsan_mutex_write_reentrant | __tsan_mutex_try_lock;
  __tsan_mutex_pre_lock(mutex, kTimedLock);
#endif
#if defined(VESKIN_TSAN)
  // The sanitizer would see a try and a timed lock as two locks.
  (void)firstTry;
  const timespec deadline = deadlineAfter(timeoutMs);
  const int rc = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#else
  // A holder keeps it for one append: a spin takes it over without the
  // system calls of sleeping on it and being woken; the clock is read only
  // for the wait after that.
  int rc = firstTry;
  const int spins = rc == EBUSY && timeoutMs > 0 ? spinTurns() : 0;
  for (int spin = 0; rc == EBUSY && spin < spins; ++spin) {
    spinPause();
    if (!looksFree(mutex)) continue;
    rc = typeIntact(state) ? ::pthread_mutex_trylock(mutex) : EINVAL;
  }
  if (rc == EBUSY && timeoutMs > 0) {
    const timespec deadline = deadlineAfter(timeoutMs);
    rc = typeIntact(state) ? ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline) : EINVAL;
  }
#endif
#if defined(VESKIN_TSAN)
  const bool owned = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, kTimedLock | (owned ? 0u : __tsan_mutex_try_lock_failed), 0);
#endif
  switch (rc) {
    case 0: return NamedMutex::Wait::Owned;
    case EOWNERDEAD:
      // The holder died; whatever it guarded is ours to continue.
      ::pthread_mutex_consistent(mutex);
      return NamedMutex::Wait::Abandoned;
    case EBUSY:
    case ETIMEDOUT: return NamedMutex::Wait::TimedOut;
    default: errno = rc; return NamedMutex::Wait::Failed;
  }
}
}  // namespace

namespace {
// The fallback's release, out of line: a record's release is the shared
// mutex's unlock alone.
[[gnu::cold]] [[gnu::noinline]] void releaseFallback(State& state) {
  if (state.depth > 0 && --state.depth == 0) setWriteLock(state.fd, F_UNLCK);
}
}  // namespace

void NamedMutex::release() {
  if (state_ == nullptr) return;
  State& state = *static_cast<State*>(state_);
  if (state.shared != nullptr) {
    ::pthread_mutex_unlock(&state.shared->mutex);
  } else {
    releaseFallback(state);
  }
}

void NamedMutex::close() {
  if (state_ == nullptr) return;
  State* state = static_cast<State*>(state_);
  // Closing the descriptor drops a fallback lock still held.
  if (state->fd >= 0) ::close(state->fd);
  delete state;
  state_ = nullptr;
}

uint32_t NamedMutex::generation() const {
  if (state_ == nullptr) return 0;
  return static_cast<const State*>(state_)->generation->load(std::memory_order_acquire);
}

void NamedMutex::advanceGeneration() {
  if (state_ != nullptr) static_cast<State*>(state_)->generation->fetch_add(1, std::memory_order_acq_rel);
}

bool NamedMutex::stale() const {
  if (state_ == nullptr) return false;
  const State& state = *static_cast<const State*>(state_);
  // The fallback follows its file by itself (followPath).
  if (state.shared == nullptr) return false;
  struct stat st;
  if (::lstat(state.path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return st.st_dev != state.device || st.st_ino != state.inode;
}

}  // namespace platform
