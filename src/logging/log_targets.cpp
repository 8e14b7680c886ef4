#include "logging/log_targets.h"

#include <cstdio>

#include "logging/log_locations.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"

namespace ostrel {

// ---- Construction ---------------------------------------------------------

LogTargetBase::LogTargetBase() {
  // The rule reads fileName, which holds "Ostrel.log" by now.
  threshold = thresholdFromSwitchFiles(fileName);
}

// Closes nothing: the derived target owns what is open.
LogTargetBase::~LogTargetBase() = default;

LogTargetDefault::LogTargetDefault() : header(systemInformationHeader()) { name = u"Brennet"; }

// fileHandle and the lock's handle close with their owners.
LogTargetDefault::~LogTargetDefault() = default;

namespace {

// One turn of a named lock that has been taken: released on every way out
// of the step, an exception included. A lock left owned by a process that
// goes on living would shut every other process out of the log for good.
class LockTurn {
 public:
  explicit LockTurn(NamedLock* lock) : lock_(lock) {}
  ~LockTurn() {
    if (lock_ != nullptr) lock_->release();
  }
  LockTurn(const LockTurn&) = delete;
  LockTurn& operator=(const LockTurn&) = delete;
  // The caller keeps the lock for a step of its own.
  void keep() { lock_ = nullptr; }

 private:
  NamedLock* lock_;
};

}  // namespace

// ---- Open and close -------------------------------------------------------

std::u16string LogTargetDefault::lockFolder() const {
  const size_t cut = filePath.rfind(platform::pathSeparator());
  return cut == std::u16string::npos ? std::u16string() : filePath.substr(0, cut == 0 ? 1 : cut);
}

bool LogTargetDefault::lockMissed(NamedLock& lock) {
  if (!lock.hasHandle()) {
    if (lock.createOrOpen(lockFolder(), fileName) && lock.waitFor()) {
      useNamedLock = true;
      return true;
    }
  }
  // This step goes on without the lock; the next one tries again, and the
  // size check that may have been missed runs as soon as the lock is had.
  useNamedLock = false;
  checkWhenLocked_ = true;
  return false;
}

bool LogTargetDefault::openFileLocked(platform::File& handle, NamedLock& lock) {
  // openFile may rename a file without a byte-order mark out of the way, and
  // an empty file is what a rotation elsewhere leaves for an instant: decide
  // under the lock that rotation holds.
  const bool held = takeLock(lock);
  LockTurn turn(held ? &lock : nullptr);
  fileLock_ = &lock;
  const bool opened = openFile(handle);
  fileLock_ = nullptr;
  if (held && lock.tookOverAbandoned()) endTornTail();
  return opened;
}

bool LogTargetDefault::open() {
  if (!enabled) return false;
  if (filePath.empty()) {
    std::u16string folder;
    if (!platform::tempFolder(folder)) return false;
    const uint32_t made = platform::createDirectoryTree(folder);
    if (made != platform::kErrorSuccess && made != platform::kErrorAlreadyExists &&
        made != platform::kErrorFileExists) {
      return false;
    }
    if (!joinPath(folder, fileName)) return false;
    filePath = folder;
  }
  if (!namedLock) namedLock = std::make_unique<NamedLock>();

  // One turn of the lock covers opening (see openFileLocked) and the size check.
  const bool held = takeLock(*namedLock);
  LockTurn turn(held ? namedLock.get() : nullptr);
  // A log that cannot be opened now (held without write sharing by a
  // scanner or a viewer, a folder or a FIFO at its path, a folder not yet
  // writable) may be there in a moment: the target is ready all the same.
  // Its records are kept and try the open again once a second of record
  // time, as those of a writer that lost its log do (appendFailed).
  const bool opened = fileHandle.valid() || openFile(fileHandle);
  if (held && namedLock->tookOverAbandoned()) endTornTail();
  const int64_t now = static_cast<int64_t>(Clock::nowMillis() / 1000);
  lastCheckTime = now;
  lastRecordTime = now;
  lastIdentityCheck = now;
  if (!opened) {
    awaitingLog_ = true;
    lastOpenTry_ = now;
  }
  if (held && checkRotation()) checkWhenLocked_ = false;
  // A new segment has its header before the lock goes to another writer.
  if (held && headerPending) writeHeader(kInfo, nullptr, nullptr, nullptr, nullptr, nullptr, false);
  isOpen = true;
  return true;
}

bool LogTargetDefault::close() {
  fileHandle.close();
  // Lines kept for a log that never opened go with the target.
  awaitingLog_ = false;
  std::string().swap(keptLines_);
  linesNotKept_ = 0;
  if (namedLock) {
    namedLock->closeHandle();
    namedLock.reset();
  }
  isOpen = false;
  return true;
}

// ---- Writing a record -----------------------------------------------------

inline bool LogTargetDefault::lockForRecord() {
  // A record that cannot have the lock still goes out, in one append, so
  // lines stay whole; the next record tries the lock again.
  if (!namedLock || !takeLock(*namedLock)) return false;
  // The rare cases behind one test, so that the common case stays short: a
  // takeover from a holder that died, another writer that renamed, replaced
  // or cut the log since this target opened it (the handle may hold a file
  // nobody reads any more), a new second of record time (the log may have
  // been moved from outside), a size check that is due or was missed.
  if (namedLock->tookOverAbandoned() || checkWhenLocked_ || namedLock->generation() != seenGeneration_ ||
      lastRecordTime != lastIdentityCheck || lastRecordTime - lastCheckTime >= kRotationCheckSeconds) {
    LockTurn turn(namedLock.get());
    afterLockTaken();
    turn.keep();  // held on for the record
  }
  return true;
}

// Out of line, so that the record's own steps around it stay inline.
__attribute__((noinline)) void LogTargetDefault::afterLockTaken() {
  if (namedLock->tookOverAbandoned()) {
    endTornTail();
    // The holder that died may have been rotating: the size check finishes
    // its rotation (finishRotation) before this record goes in.
    checkWhenLocked_ = true;
  }
  if (namedLock->generation() != seenGeneration_) {
    reopenLog();
  } else if (lastRecordTime != lastIdentityCheck) {
    // Records may go into a file that nobody reads until someone tells:
    // the path is compared with the handle once a second of record time,
    // long before the next size check would find it.
    lastIdentityCheck = lastRecordTime;
    if (movedFromOutside()) {
      followMovedLog();
    } else if (fileHandle.valid()) {
      // The lock file beside the log was removed or replaced (a clean-up of
      // the folder): the writers that start now take the one found there.
      followLockFile();
    }
  }
  if ((checkWhenLocked_ || lastRecordTime - lastCheckTime >= kRotationCheckSeconds) && checkRotation()) {
    lastCheckTime = lastRecordTime;
    checkWhenLocked_ = false;
  }
}

std::u16string_view LogTargetDefault::formatMessage(const char16_t* format, va_list* args) {
  return formatter_.message(format, args, pendingCut_);
}

std::u16string_view LogTargetDefault::formatMessage(const char* format, va_list* args) {
  return formatter_.message(format, args, pendingCut_);
}

void LogTargetDefault::buildRecord(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                                   const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                                   std::u16string_view message, std::u16string& record) {
  const uint64_t millis = recordTime != 0 ? recordTime : Clock::nowMillis();
  lastRecordTime = static_cast<int64_t>(millis / 1000);
  // The cut that the formatting of this message asked for, if any.
  const MessageCut cut = pendingCut_;
  pendingCut_ = MessageCut::None;
  const char16_t* const columns[6] = {c1, c2, c3, c4, c5, c6};
  formatter_.append(millis, level, columns, message, cut, separator, record);
}

void LogTargetDefault::emit(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                            const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                            std::u16string_view message) {
  record_.clear();
  buildRecord(recordTime, level, c1, c2, c3, c4, c5, c6, message, record_);
  if (wideOutput) {
    writeLine(std::u16string_view(record_));
  } else {
    writeLine(recordUtf8(record_, narrowLine_));
  }
}

uint64_t LogTargetDefault::layOutLine(const LogCall& call) {
  va_list copy;
  // Every target of a name formats the same captured list.
  va_copy(copy, *call.args);
  const uint64_t line = recordLine_.build(call.level, call.columns, separator, call.format, copy);
  va_end(copy);
  return line;
}

void LogTargetDefault::emitFormatted(const LogCall& call, int64_t line) {
  // Laid out again when it was not yet, or when a step under the lock (a
  // header, say) laid out another line since.
  if (line == kNotLaidOut || (line != 0 && !recordLine_.holds(static_cast<uint64_t>(line)))) {
    line = static_cast<int64_t>(layOutLine(call));
  }
  // The time is read under the lock: records of every writer stand in the
  // order of their stamps.
  const uint64_t millis = call.recordTime != 0 ? call.recordTime : Clock::nowMillis();
  if (line != 0) {
    const std::u16string_view text = recordLine_.stamped(millis);
    lastRecordTime = static_cast<int64_t>(millis / 1000);
    writeLine(text.substr(0, text.size() - 2));
    return;
  }

  // The general way, masked and cut as any wide message.
  const char16_t* const (&texts)[6] = call.columns.texts;
  emit(millis, call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
       formatMessage(call.format, call.args));
}

bool LogTargetBase::writeCall(const LogCall& call) {
  const char16_t* const (&texts)[6] = call.columns.texts;
  if (call.narrow()) {
    return write(call.level, texts[0], texts[1], texts[2], texts[3], call.narrowColumns[0], call.narrowColumns[1],
                 call.narrowFormat, call.args, call.recordTime, call.lockRequested);
  }
  return write(call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], call.format, call.args,
               call.recordTime, call.lockRequested);
}

// The two writes are the record path with the call they were given.
bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  writeCall(wideCall(level, {{c1, c2, c3, c4, c5, c6}, {}, false}, format, args, recordTime, lockRequested));
  return true;
}

bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char* c5, const char* c6, const char* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  // Checked before the columns are widened: a call below the threshold
  // costs nothing more.
  if (level < threshold) return true;
  const NarrowColumns columns(c5, c6);
  writeCall(columns.call(level, c1, c2, c3, c4, format, args, recordTime, lockRequested));
  return true;
}

bool LogTargetDefault::writeCall(const LogCall& call) {
  if (call.level < threshold) return true;
  if (debugChannelOutput_ && debugChannelOff()) return true;
  // The common record (a formatted wide call) is laid out before the lock
  // is taken: other writers wait only for its time stamp and its append.
  const bool formatted = call.args != nullptr && !call.narrow() && wideOutput;
  const int64_t line =
      formatted && call.lockRequested ? static_cast<int64_t>(layOutLine(call)) : kNotLaidOut;
  const bool held = call.lockRequested && lockForRecord();
  LockTurn turn(held ? namedLock.get() : nullptr);
  const char16_t* const (&texts)[6] = call.columns.texts;
  if (headerPending) writeHeader(kInfo, texts[0], texts[1], texts[2], texts[3], nullptr, false);
  // The header lines above reuse the message and record buffers, so any
  // other message is formatted only now.
  if (formatted) {
    emitFormatted(call, line);
    return true;
  }
  const std::u16string_view message =
      call.narrow() ? formatMessage(call.narrowFormat, call.args) : formatMessage(call.format, call.args);
  emit(call.recordTime, call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], message);
  return true;
}

}  // namespace ostrel

// ---- The debugger-output target -------------------------------------------

LogTargetConsole::LogTargetConsole() { debugChannelOutput_ = true; }

void LogTargetConsole::writeLine(std::string_view line) {
  std::u16string wide;
  if (!line.empty()) {
    const int units = platform::utf8ToUtf16(line.data(), static_cast<int>(line.size()), nullptr, 0);
    if (units <= 0) return;
    wide.resize(static_cast<size_t>(units));
    platform::utf8ToUtf16(line.data(), static_cast<int>(line.size()), &wide[0], units);
  }
  writeLine(std::u16string_view(wide));
}

void LogTargetConsole::writeLine(std::u16string_view line) { platform::debugOutputLine(line.data(), line.size()); }

bool LogTargetConsole::open() {
  if (LogTargetDefault::open()) return true;
  isOpen = true;
  return true;
}
