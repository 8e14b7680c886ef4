#include "install_lock.h"

#include <chrono>
#include <set>
#include <thread>

#include "text_file.h"
#include "utils/file_utils.h"

namespace draxel {

namespace {

// The mutex name on Windows; on POSIX the lock is the file.
const char16_t* const kLockName = u"Corvane.Draxel.Install";

// A value of the note on one line: a control character (a program path
// may hold a line feed) would forge another line.
std::u16string oneLine(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'\uFFFD';
  }
  return out;
}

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
    // Bounds the value before the next digit: 400000000 * 10 + 9 still fits 32 bits. Text that is
    // not a number gives 0.
    if (c < u'0' || c > u'9' || value > 400000000u) return 0;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  return value;
}

}  // namespace

// The note at path, read strictly.
static bool readNote(const std::u16string& path, LockHolder& out) {
  out = LockHolder();
  std::u16string text;
  if (!readTextFile(path, text)) return false;
  // Read strictly, as the other records: a note with a line that is not
  // key=value, an unknown key or a key twice names nobody.
  LockHolder read;
  std::set<std::u16string> seen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    const size_t equals = line.find(u'=');
    const std::u16string key = equals == std::u16string::npos ? std::u16string() : line.substr(0, equals);
    const std::u16string value = equals == std::u16string::npos ? std::u16string() : line.substr(equals + 1);
    if (!seen.insert(key).second) return false;
    if (key == u"product") read.product = value;
    else if (key == u"operation") read.operation = value;
    else if (key == u"process") read.process = parseDecimal(value);
    else if (key == u"program") read.program = value;
    else return false;
    start = end + 1;
  }
  out = read;
  return true;
}

bool readLockHolder(const std::u16string& stateFolder, LockHolder& out) {
  return readNote(stateFolder + platform::pathSeparator() + u"install.holder", out);
}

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
      readNote(holderFile_, holder);
      return Outcome::Busy;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  held_ = true;
  // A holder killed before it removed its note left it: it is overwritten.
  writeRecordFile(holderFile_, u"product=" + oneLine(self.product) + u"\noperation=" + oneLine(self.operation) +
                                   u"\nprocess=" + decimal(self.process) + u"\nprogram=" + oneLine(self.program) + u"\n");
  return Outcome::Taken;
}

std::u16string InstallLock::objectName() const {
  return lock_.objectName().empty() ? lockFile_ : lock_.objectName();
}

void InstallLock::release() {
  // Makes a second release do nothing and keeps an object that never got the lock from removing
  // the real holder's note.
  if (!held_) return;
  // The note goes while the lock is still held; removed later, it could be the next holder's.
  platform::removeFile(holderFile_);
  held_ = false;
  lock_.release();
}

}  // namespace draxel
