// Named mutexes in the session's default namespace.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::createOrOpen(const std::u16string& name) {
  if (state_ != nullptr) return true;
  HANDLE h = CreateMutexW(nullptr, FALSE, win32::w(name));
  // A mutex made by a process with other rights can still be opened for
  // waiting and releasing.
  if (h == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    h = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, win32::w(name));
  }
  state_ = h;
  return h != nullptr;
}

NamedMutex::Wait NamedMutex::wait(uint32_t timeoutMs) {
  if (state_ == nullptr) return Wait::Failed;
  switch (WaitForSingleObject(static_cast<HANDLE>(state_), timeoutMs)) {
    case WAIT_OBJECT_0: return Wait::Owned;
    case WAIT_ABANDONED: return Wait::Abandoned;
    case WAIT_TIMEOUT: return Wait::TimedOut;
    default: return Wait::Failed;
  }
}

void NamedMutex::release() {
  if (state_ != nullptr) ReleaseMutex(static_cast<HANDLE>(state_));
}

void NamedMutex::close() {
  if (state_ != nullptr) {
    CloseHandle(static_cast<HANDLE>(state_));
    state_ = nullptr;
  }
}

}  // namespace platform
