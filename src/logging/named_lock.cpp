/*
 * Holds the less frequent steps of the named lock: opening, the rarer wait answers, and giving up
 * or regaining several levels at once. depth_ counts the successful waits not yet released, so the
 * loops here can undo or repeat exactly that many.
 */
#include "logging/named_lock.h"

#include <cstdio>
#include <cstdlib>

bool NamedLock::createOrOpen(const std::u16string& folder, const std::u16string& name) {
  if (mutex_.valid()) return true;
  return mutex_.createOrOpen(folder, name);
}

bool NamedLock::waitEnded(platform::NamedMutex::Wait result) {
  switch (result) {
    case platform::NamedMutex::Wait::Abandoned:
      abandoned_ = true;
      [[fallthrough]];
    case platform::NamedMutex::Wait::Owned:
      // Ownership restores the 2000 ms wait that a timeout had cut to 100.
      waitMs_ = kWaitMs;
      ++depth_;
      return true;
    case platform::NamedMutex::Wait::TimedOut:
      waitMs_ = kRetryWaitMs;
      return false;
    case platform::NamedMutex::Wait::Failed:
      break;
  }
  return false;
}

void NamedLock::closeHandle() {
  // A holder that closes while owning lets go first.
  while (depth_ > 0) release();
  mutex_.close();
}

int NamedLock::releaseAll() {
  const int depth = depth_;
  while (depth_ > 0) release();
  return depth;
}

bool NamedLock::retake(int levels, bool& abandoned) {
  abandoned = false;
  for (int level = 0; level < levels; ++level) {
    if (!waitFor()) return false;
    // Gathered over the levels, as each waitFor resets abandoned_.
    abandoned = abandoned || abandoned_;
  }
  return true;
}

bool NamedLock::reopen(const std::u16string& folder, const std::u16string& name) {
  // Read before closeHandle, which brings depth_ down to 0.
  const int depth = depth_;
  closeHandle();
  if (!createOrOpen(folder, name)) return false;
  for (int level = 0; level < depth; ++level) {
    if (!waitFor()) return false;
  }
  return true;
}

#if defined(VESKIN_CHECK_LOCKS)
void lockPreconditionFailed(const char* lock, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: the named lock (%s) is not held here\n", file, line, lock);
  std::abort();
}
#endif
