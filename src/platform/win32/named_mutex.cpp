// Named mutexes in the session's default namespace. The folder plays no
// part: the session namespace is the user's own. The generation count lives
// in a small named mapping beside the mutex, "<name>.generation", shared by
// every process that opens the mutex; when the mapping cannot be had, a count
// of this process stands in.
#include <new>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {
namespace {

struct State {
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
  volatile LONG* generation = nullptr;
};

volatile LONG localGeneration = 0;

}  // namespace

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::createOrOpen(const std::u16string&, const std::u16string& name) {
  if (state_ != nullptr) return true;
  HANDLE h = CreateMutexW(nullptr, FALSE, win32::w(name));
  // A mutex made by a process with other rights can still be opened for
  // waiting and releasing.
  if (h == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, win32::w(name));
  }
  if (h == nullptr) return false;
  State* state = new (std::nothrow) State;
  if (state == nullptr) {
    CloseHandle(h);
    return false;
  }
  state->mutex = h;
  const std::u16string mappingName = name + u".generation";
  state->mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                      win32::w(mappingName));
  if (state->mapping != nullptr) {
    void* view = MapViewOfFile(state->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG));
    if (view != nullptr) {
      state->generation = static_cast<volatile LONG*>(view);
    } else {
      CloseHandle(state->mapping);
      state->mapping = nullptr;
    }
  }
  if (state->generation == nullptr) state->generation = &localGeneration;
  state_ = state;
  return true;
}

NamedMutex::Wait NamedMutex::wait(uint32_t timeoutMs) {
  if (state_ == nullptr) return Wait::Failed;
  switch (WaitForSingleObject(static_cast<State*>(state_)->mutex, timeoutMs)) {
    case WAIT_OBJECT_0: return Wait::Owned;
    case WAIT_ABANDONED: return Wait::Abandoned;
    case WAIT_TIMEOUT: return Wait::TimedOut;
    default: return Wait::Failed;
  }
}

void NamedMutex::release() {
  if (state_ != nullptr) ReleaseMutex(static_cast<State*>(state_)->mutex);
}

void NamedMutex::close() {
  if (state_ == nullptr) return;
  State* state = static_cast<State*>(state_);
  if (state->mapping != nullptr) {
    UnmapViewOfFile(const_cast<LONG*>(state->generation));
    CloseHandle(state->mapping);
  }
  CloseHandle(state->mutex);
  delete state;
  state_ = nullptr;
}

uint32_t NamedMutex::generation() const {
  if (state_ == nullptr) return 0;
  return static_cast<uint32_t>(
      __atomic_load_n(const_cast<LONG*>(static_cast<State*>(state_)->generation), __ATOMIC_ACQUIRE));
}

void NamedMutex::advanceGeneration() {
  if (state_ != nullptr) InterlockedIncrement(static_cast<State*>(state_)->generation);
}

// A named kernel object belongs to no folder.
bool NamedMutex::stale() const { return false; }

}  // namespace platform
