#include "install_lock.h"

#include <chrono>
#include <thread>

#include "text_file.h"
#include "utils/file_utils.h"

namespace draxel {

namespace {

// The mutex name on Windows; on POSIX the lock is the file.
const char16_t* const kLockName = u"Corvane.Draxel.Install";

std::u16string decimal(uint32_t value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

uint32_t parseDecimal(const std::u16string& text) {
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > 400000000u) return 0;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  return value;
}

}  // namespace

InstallLock::InstallLock(const std::u16string& stateFolder) {
  lockFile_ = stateFolder + platform::pathSeparator() + u"install.lock";
  holderFile_ = stateFolder + platform::pathSeparator() + u"install.holder";
}

InstallLock::~InstallLock() { release(); }

InstallLock::Outcome InstallLock::take(const LockHolder& self, uint32_t waitMs, const std::atomic<bool>& cancel,
                                       LockHolder& holder) {
  if (!lock_.open(kLockName, lockFile_)) return Outcome::Unavailable;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const platform::MachineLock::Take taken = lock_.tryTake();
    if (taken == platform::MachineLock::Take::Failed) return Outcome::Unavailable;
    if (taken == platform::MachineLock::Take::Taken) break;
    if (cancel) return Outcome::Cancelled;
    if (std::chrono::steady_clock::now() >= until) {
      std::u16string text;
      holder = LockHolder();
      if (readTextFile(holderFile_, text)) {
        size_t start = 0;
        while (start < text.size()) {
          size_t end = text.find(u'\n', start);
          if (end == std::u16string::npos) end = text.size();
          const std::u16string line = text.substr(start, end - start);
          const size_t equals = line.find(u'=');
          if (equals != std::u16string::npos) {
            const std::u16string key = line.substr(0, equals);
            const std::u16string value = line.substr(equals + 1);
            if (key == u"product") holder.product = value;
            else if (key == u"operation") holder.operation = value;
            else if (key == u"process") holder.process = parseDecimal(value);
            else if (key == u"program") holder.program = value;
          }
          start = end + 1;
        }
      }
      return Outcome::Busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  held_ = true;
  // A holder killed before it removed its note left it: it is overwritten.
  writeRecordFile(holderFile_, u"product=" + self.product + u"\noperation=" + self.operation + u"\nprocess=" +
                                 decimal(self.process) + u"\nprogram=" + self.program + u"\n");
  return Outcome::Taken;
}

void InstallLock::release() {
  if (!held_) return;
  platform::removeFile(holderFile_);
  held_ = false;
  lock_.release();
}

}  // namespace draxel
