// install_lock.h - one operation that changes installed products at a time
// on the whole machine, whichever process or session runs it (msiexec's
// "another installation is in progress", dpkg's lock). The holder notes its
// product, operation and process beside the lock, so that whoever has to
// wait can say who holds it. The system frees the lock of a holder that
// dies, so a killed install never blocks the next one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace draxel {

struct LockHolder {
  std::u16string product;
  std::u16string operation;
  uint32_t process = 0;
  std::u16string program;
};

// Reads the note that the holder of the lock in stateFolder left; false
// (out empty) when there is none or it is not a note the worker writes.
bool readLockHolder(const std::u16string& stateFolder, LockHolder& out);

class InstallLock {
 public:
  enum class Outcome { Taken, Busy, Cancelled, Unavailable };

  // stateFolder is the worker's state folder (the lock's files live there).
  explicit InstallLock(const std::u16string& stateFolder);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  // Tries for up to waitMs, giving up early when cancel is set. Taken notes
  // who holds it; Busy fills holder with what the holder noted.
  Outcome take(const LockHolder& self, uint32_t waitMs, const std::atomic<bool>& cancel, LockHolder& holder);
  void release();
  // The lock's object (the lock file, or the mutex's name), for reports.
  std::u16string objectName() const;

 private:
  std::u16string holderFile_;
  std::u16string lockFile_;
  platform::MachineLock lock_;
  bool held_ = false;
};

}  // namespace draxel
