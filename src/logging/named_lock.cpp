#include "logging/named_lock.h"

bool NamedLock::createOrOpen(const std::u16string& name) {
  if (mutex_.valid()) return true;
  return mutex_.createOrOpen(name);
}

bool NamedLock::waitFor() {
  if (!mutex_.valid()) return false;
  const platform::NamedMutex::Wait result = mutex_.wait(kWaitMs);
  return result == platform::NamedMutex::Wait::Owned || result == platform::NamedMutex::Wait::Abandoned;
}
