// The machine-wide lock on Windows: a named mutex in the global namespace,
// shared by every session of the machine. A holder that dies leaves the
// mutex abandoned, which the next waiter receives as ownership.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

#include <sddl.h>

namespace platform {

namespace {
HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

MachineLock::~MachineLock() { close(); }

bool MachineLock::open(const std::u16string& name, const std::u16string&) {
  close();
  const std::u16string global = u"Global\\" + name;
  // Every user may wait for and release the lock (SYNCHRONIZE |
  // MUTEX_MODIFY_STATE for Everyone): it orders the installs of all users.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  HANDLE mutex = CreateMutexW(descriptor != nullptr ? &attributes : nullptr, FALSE, win32::w(global));
  if (descriptor != nullptr) LocalFree(descriptor);
  // Created by another user: opening it needs fewer rights than creating.
  if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, win32::w(global));
  }
  if (mutex == nullptr) return false;
  handle_ = reinterpret_cast<intptr_t>(mutex);
  return true;
}

MachineLock::Take MachineLock::tryTake() {
  if (handle_ == -1) return Take::Failed;
  if (held_) return Take::Taken;
  switch (WaitForSingleObject(toHandle(handle_), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder died: the lock is ours now
      held_ = true;
      return Take::Taken;
    case WAIT_TIMEOUT:
      return Take::Busy;
    default:
      return Take::Failed;
  }
}

void MachineLock::release() {
  if (handle_ != -1 && held_) ReleaseMutex(toHandle(handle_));
  held_ = false;
}

void MachineLock::close() {
  release();
  if (handle_ != -1) CloseHandle(toHandle(handle_));
  handle_ = -1;
}

}  // namespace platform
