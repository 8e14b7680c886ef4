#include "logging/shared_log_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "logging/log_file.h"
#include "logging/log_locations.h"
#include "utils/date_time.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"

namespace ostrel {

SharedLogFile::SharedLogFile(Owner& owner, std::u16string& path, std::u16string& name, platform::File& handle,
                             const bool& wide, const LogLevel& level, int64_t& recordTime)
    : owner_(owner),
      filePath(path),
      fileName(name),
      fileHandle(handle),
      wideOutput(wide),
      threshold(level),
      lastRecordTime(recordTime) {}

// ---- Open and close -------------------------------------------------------

bool SharedLogFile::open() {
  if (!namedLock_) namedLock_ = std::make_unique<NamedLock>();
  // One turn of the lock covers opening (see openFileLocked) and the size check.
  const bool held = takeLock(*namedLock_);
  LockTurn turn(held ? namedLock_.get() : nullptr);
  // A log that cannot be opened now (held without write sharing by a
  // scanner or a viewer, a folder or a FIFO at its path, a folder not yet
  // writable) may be there in a moment: the target is ready all the same.
  // Its records are kept and try the open again once a second of record
  // time, as those of a writer that lost its log do (appendFailed).
  const bool opened = fileHandle.valid() || owner_.openLogFile(fileHandle);
  if (held && namedLock_->tookOverAbandoned()) endTornTail();
  const int64_t now = static_cast<int64_t>(Clock::nowMillis() / 1000);
  lastCheckTime_ = now;
  lastRecordTime = now;
  lastIdentityCheck_ = now;
  settleChecks();
  if (!opened) {
    awaitingLog_ = true;
    lastOpenTry_ = now;
  }
  if (held && checkRotationHeld()) checkWhenLocked_ = false;
  settleChecks();
  // A new segment has its header before the lock goes to another writer.
  if (held && headerDue()) owner_.writeSegmentHeader();
  return opened;
}

void SharedLogFile::close() {
  fileHandle.close();
  // Lines kept for a log that never opened go with the target.
  awaitingLog_ = false;
  std::string().swap(keptLines_);
  linesNotKept_ = 0;
  if (namedLock_) {
    namedLock_->closeHandle();
    namedLock_.reset();
  }
}

bool SharedLogFile::moveOpenLog() {
  // The lock belongs to the file: a target that moves takes turns with
  // the writers of its new file from now on.
  if (namedLock_) namedLock_->closeHandle();
  const bool opened = namedLock_ ? openFileLocked(fileHandle, *namedLock_) : owner_.openLogFile(fileHandle);
  if (!opened) {
    // The records at the new place are kept until its log opens.
    awaitingLog_ = true;
    lastOpenTry_ = lastRecordTime;
  }
  return opened;
}

bool SharedLogFile::probe() {
  NamedLock probeLock;
  platform::File probe;
  // A slow probe is no verdict on the lock the target will use.
  const bool keepLocking = useNamedLock_;
  const bool probed = openFileLocked(probe, probeLock);
  useNamedLock_ = keepLocking;
  return probed;
}

// ---- The lock -------------------------------------------------------------


std::u16string SharedLogFile::lockFolder() const {
  const size_t cut = filePath.rfind(platform::pathSeparator());
  return cut == std::u16string::npos ? std::u16string() : filePath.substr(0, cut == 0 ? 1 : cut);
}

bool SharedLogFile::lockForRecordSlowly(int64_t recordSecond) {
  if (!takeLock(*namedLock_)) return false;
  checkLockedRecord(recordSecond);
  return true;
}

bool SharedLogFile::lockForRecordAfter(platform::NamedMutex::Wait result, int64_t recordSecond) {
  NamedLock& lock = *namedLock_;
  // As takeLock, from the wait's answer on.
  if (!lock.turnEnded(result)) return lockMissed(lock);
  useNamedLock_ = true;
  checkLockedRecord(recordSecond);
  return true;
}

bool SharedLogFile::lockMissed(NamedLock& lock) {
  if (!lock.hasHandle()) {
    if (lock.createOrOpen(lockFolder(), fileName) && lock.waitFor()) {
      useNamedLock_ = true;
      return true;
    }
  }
  // This step goes on without the lock; the next one tries again, and the
  // size check that may have been missed runs as soon as the lock is had.
  useNamedLock_ = false;
  checkWhenLocked_ = true;
  settleChecks();
  return false;
}

bool SharedLogFile::openFileLocked(platform::File& handle, NamedLock& lock) {
  // openFile may rename a file without a byte-order mark out of the way, and
  // an empty file is what a rotation elsewhere leaves for an instant: decide
  // under the lock that rotation holds.
  const bool held = takeLock(lock);
  LockTurn turn(held ? &lock : nullptr);
  fileLock_ = &lock;
  const bool opened = owner_.openLogFile(handle);
  fileLock_ = nullptr;
  if (held && lock.tookOverAbandoned()) endTornTail();
  return opened;
}

// Out of line, so that the record's own steps around it stay inline. An
// exception on the way out releases the lock the record took.
__attribute__((noinline)) void SharedLogFile::afterLockTaken(int64_t recordSecond) {
  LockTurn turn(namedLock_.get());
  if (namedLock_->tookOverAbandoned()) {
    endTornTail();
    // The holder that died may have been rotating: the size check finishes
    // its rotation (finishRotation) before this record goes in.
    checkWhenLocked_ = true;
    settleChecks();
  }
  if (namedLock_->generation() != seenGeneration_) {
    reopenLog();
  } else if (recordSecond != lastIdentityCheck_) {
    // Records may go into a file that nobody reads until someone tells:
    // the path is compared with the handle once a second of record time,
    // long before the next size check would find it.
    lastIdentityCheck_ = recordSecond;
    settleChecks();
    if (movedFromOutside()) {
      followMovedLog();
    } else if (fileHandle.valid()) {
      // The lock file beside the log was removed or replaced (a clean-up of
      // the folder): the writers that start now take the one found there.
      followLockFile();
    }
  }
  if ((checkWhenLocked_ || sizeCheckDue(rotation_, lastCheckTime_, recordSecond)) && checkRotationHeld()) {
    lastCheckTime_ = recordSecond;
    checkWhenLocked_ = false;
    settleChecks();
  }
  turn.keep();  // held on for the record
}

// ---- Opening the log file -------------------------------------------------

SharedLogFile::LogStart SharedLogFile::probeLogStart() const {
  platform::File file = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (!file) {
    switch (platform::fileKind(filePath)) {
      case platform::FileKind::Missing: return LogStart::Missing;
      case platform::FileKind::Regular: return LogStart::Busy;
      default: return LogStart::Refused;
    }
  }
  unsigned char mark[2] = {0, 0};
  const long long got = file.read(mark, 2);
  if (got == 0) return LogStart::Empty;
  if (got < 2) return LogStart::Unmarked;
  return (mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF) ? LogStart::Marked
                                                                                      : LogStart::Unmarked;
}

bool SharedLogFile::startsWithUTF16Mark() const {
  const LogStart start = probeLogStart();
  return start == LogStart::Missing || start == LogStart::Marked || start == LogStart::Refused ||
         start == LogStart::Busy;
}

bool SharedLogFile::appendMarkIfEmpty(platform::File& handle) {
  uint64_t size = 0;
  if (!handle.size(size) || size != 0) return false;
  if (!byteOrderMark_) return false;
  if (wideOutput) return handle.append(kUtf16Mark, sizeof kUtf16Mark);
  return handle.append(kUtf8Mark, sizeof kUtf8Mark);
}

bool SharedLogFile::openFile(platform::File& handle) {
  if (segment_ == SegmentState::Begun) segment_ = SegmentState::Going;
  const LogStart start = probeLogStart();
  if (start == LogStart::Refused) {
    // A FIFO, a folder, a device or a link at the log's path: never opened
    // (a FIFO would block the host for good, a link would write elsewhere).
    handle.close();
    reportOpenFailed(u"openFile: " + filePath + u" is not a regular file; nothing is written to it",
                     platform::kErrorAccessDenied);
    return false;
  }
  if (wideOutput && start == LogStart::Unmarked) {
    // A file of another encoding is moved aside so that a UTF-16 log can begin.
    handle.close();
    renameToBackup();
  }
  openForAppend(handle);
  std::u16string setAside;
  if (handle && handle.changeableByOthers()) {
    // Root (the system's account) in a folder that others may write: a log
    // that another user owns, or that its group or others may write, would
    // let them edit or erase root's records. It is set aside like a log of
    // another encoding, and root begins its own. Should one of theirs take
    // the name again at once, there is no log this time.
    handle.close();
    if (renameToBackup()) {
      setAside = lastBackupPath_;
      openForAppend(handle);
    }
    if (handle && handle.changeableByOthers()) handle.close();
  }
  if (NamedLock* lock = generationLock()) seenGeneration_ = lock->generation();
  if (!handle) {
    // Held without write sharing by another process (a scanner, a backup
    // agent, a viewer), or a folder that may not be written: perhaps only
    // for a moment, and the records try again.
    const uint32_t error = platform::lastError();
    reportOpenFailed(u"openFile: " + filePath +
                     u" cannot be opened or created; nothing is written to it until it can be. Error code: " +
                     intToWString(static_cast<int32_t>(error)),
                     error);
    return false;
  }
  openFailureReported_ = false;
  // A created file, or an empty one (a cut segment, a log emptied from
  // outside), begins with its mark, appended like every line. A new
  // segment all the same when the mark does not get in (a full disk): its
  // header, which is then due, brings the mark first.
  uint64_t size = 0;
  if (handle.size(size) && size == 0) {
    if (segment_ != SegmentState::HeaderDue) segment_ = SegmentState::Begun;
    appendMarkIfEmpty(handle);
  }
  if (!setAside.empty()) {
    owner_.reportProblem(u"openFile: " + filePath +
                      u" could be changed by another user (its owner or its permissions); it was set aside as " +
                      setAside + u" and a log of this process's own begun",
                  true, &handle);
  }
  return true;
}

void SharedLogFile::openForAppend(platform::File& handle) {
  // Append access: every line lands at the end in one system write, so the
  // lines of writers that share the file never tear.
  handle = platform::File::openRegular(filePath, platform::Access::Append, platform::Share::ReadWrite,
                                       platform::Disposition::OpenExisting);
  if (handle) return;
  handle = platform::File::openRegular(filePath, platform::Access::Append, platform::Share::ReadWrite,
                                       platform::Disposition::CreateNew);
  // Another writer created it in between: take theirs.
  if (!handle) {
    handle = platform::File::openRegular(filePath, platform::Access::Append, platform::Share::ReadWrite,
                                         platform::Disposition::OpenExisting);
  }
}

bool SharedLogFile::reopenLog() {
  fileHandle.close();
  const bool opened = owner_.openLogFile(fileHandle);
  if (segment_ == SegmentState::Begun) segment_ = SegmentState::HeaderDue;
  // Whichever step opens it first (a record that could not be written, a
  // generation count moved on, a move from outside), the lines kept for
  // the log go in before anything else of this target's.
  if (opened && awaitingLog_) appendKeptLines();
  return opened;
}

bool SharedLogFile::followMovedLog() {
  // The other writers hold the same old file: the count tells them too.
  if (NamedLock* lock = generationLock()) lock->advanceGeneration();
  if (!reopenLog()) return false;
  // Moved with its folder (renamed, replaced): the writers of the log from
  // now on take the lock found beside it, and so does this one. Only once
  // the log is there again: a folder that is gone has no lock to take.
  if (fileLock_ == nullptr) followLockFile();
  return true;
}

bool SharedLogFile::followLockFile() {
  if (!namedLock_ || !namedLock_->stale() || !namedLock_->reopen(lockFolder(), fileName)) return false;
  // The count of the lock taken now is the one its writers advance.
  seenGeneration_ = namedLock_->generation();
  return true;
}

bool SharedLogFile::movedFromOutside() const {
  platform::FileIdentity mine;
  platform::FileIdentity live;
  if (!fileHandle.valid() || !fileHandle.identity(mine)) return false;
  if (platform::pathIdentity(filePath, live)) return live != mine;
  // Nothing to compare with: moved only when nothing is there (a path that
  // cannot be looked at now, in a folder that may not be looked into, is
  // left to the next check, and the handle goes on writing the log).
  return platform::nothingAt(filePath);
}

NamedLock* SharedLogFile::generationLock() const { return fileLock_ != nullptr ? fileLock_ : namedLock_.get(); }

void SharedLogFile::reportOpenFailed(const std::u16string& message, uint32_t error) {
  lastError_ = error;
  if (openFailureReported_) return;
  openFailureReported_ = true;
  owner_.reportProblem(message, false, nullptr);
}

// ---- Appending -------------------------------------------------------------

bool SharedLogFile::appendFailed(const void* data, size_t size) {
  if (!fileHandle.valid()) {
    // No log is open: the last open was refused (a link, a FIFO, a folder
    // at the path) or failed. Nobody else holds a file of this target's,
    // so the generation count stays, and the open is tried again once a
    // second of record time, not at every record.
    if (lastOpenTry_ == lastRecordTime) {
      if (awaitingLog_) keepLine(data, size);
      return false;
    }
    if (awaitingLog_) {
      // The header and the kept lines that reopenLog writes reuse the
      // buffers the line may lie in: it is kept aside.
      const std::string line(static_cast<const char*>(data), size);
      if (!reopenLog()) {
        lastOpenTry_ = lastRecordTime;
        keepLine(line.data(), line.size());
        return false;
      }
      return appendAgain(line.data(), line.size());
    }
    if (!reopenLog()) {
      lastOpenTry_ = lastRecordTime;
      return false;
    }
  } else {
    // The path may no longer name the file this handle writes (deleted,
    // renamed or replaced from outside): then the line goes to the live log.
    platform::FileIdentity mine;
    platform::FileIdentity live;
    const bool moved = !fileHandle.identity(mine) || !platform::pathIdentity(filePath, live) || mine != live;
    if (!moved || !followMovedLog()) return false;
  }
  if (headerDue()) {
    // The log was made afresh: a new segment, whose header comes first. Its
    // lines reuse the buffers the line may lie in, so the line is kept aside.
    const std::string line(static_cast<const char*>(data), size);
    owner_.writeSegmentHeader();
    return appendAgain(line.data(), line.size());
  }
  return appendAgain(data, size);
}

void SharedLogFile::keepLine(const void* data, size_t size) {
  if (keptLines_.size() + size > kKeptBytes) {
    ++linesNotKept_;
    return;
  }
  try {
    keptLines_.append(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    ++linesNotKept_;
  }
}

void SharedLogFile::appendKeptLines() {
  awaitingLog_ = false;
  std::string kept;
  kept.swap(keptLines_);
  const uint64_t notKept = linesNotKept_;
  linesNotKept_ = 0;
  // A new file is a new segment: its header first, as for any other. A log
  // that held something already goes on behind it: the kept lines are this
  // process's first, from its own first record on.
  if (headerDue()) owner_.writeSegmentHeader();
  if (!kept.empty()) appendAgain(kept.data(), kept.size());
  if (notKept != 0) {
    std::u16string message = u"open: the log file ";
    message += filePath;
    message += u" could not be opened when logging began; ";
    message += intToWString(static_cast<int32_t>(notKept > INT32_MAX ? INT32_MAX : notKept));
    message += u" records written until it could be are missing here";
    owner_.reportProblem(message, true, nullptr);
  }
}

void SharedLogFile::cutBackShortLine(size_t landed) {
  // Part of the line reached the file (a full disk, a file-size limit).
  // Under the lock nobody wrote behind it, so the file is cut back to where
  // the line began: no fragment for the next record to be glued to, and a
  // UTF-16 log never gets an odd length. Without the lock another writer's
  // line may follow it already, and the file is left alone.
  if (landed != 0 && lockHeld()) {
    uint64_t length = 0;
    if (fileHandle.size(length) && length >= landed) fileHandle.truncate(length - landed);
  }
}

bool SharedLogFile::appendAgain(const void* data, size_t size) {
  size_t landed = 0;
  if (fileHandle.append(data, size, &landed)) return true;
  cutBackShortLine(landed);
  return false;
}

void SharedLogFile::appendCameShort(const void* data, size_t size, size_t landed) {
  const uint32_t error = platform::lastError();
  cutBackShortLine(landed);
  const bool hadLog = fileHandle.valid();
  const bool lost = !appendFailed(data, size);
  if (lost) {
    ++linesLost_;
    lastError_ = error;
  }
  // Without a log open the line is kept for it (awaitingLog_) or its loss
  // was said with the failed open: only a write into an open log is news.
  if (lost && hadLog) reportWriteFailed(error);
  // Not even the first line of the file got in (a full disk when it was
  // made, a file size limit): the segment has not begun, and its mark and
  // header come before the next line that does.
  uint64_t length = 0;
  if (lost && fileHandle.size(length) && length == 0) segment_ = SegmentState::HeaderDue;
}

void SharedLogFile::reportWriteFailed(uint32_t error) {
  // Once: on a full disk every record fails the same way, and the channel
  // would carry nothing else. Not into the log, which cannot be written.
  if (writeFailedReported_) return;
  writeFailedReported_ = true;
  std::u16string message = u"write: the log file ";
  message += filePath;
  message += u" cannot be written, so its records are lost. Error code: ";
  message += intToWString(static_cast<int32_t>(error));
  owner_.reportProblem(message, false, nullptr);
}

void SharedLogFile::endTornTail() {
  uint64_t length = 0;
  bool lineOpen = false;
  {
    platform::File file = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    if (!file || !file.size(length)) return;
    const uint64_t mark = !byteOrderMark_ ? 0 : wideOutput ? sizeof kUtf16Mark : sizeof kUtf8Mark;
    const size_t ending = wideOutput ? 4 : 2;
    if (wideOutput && (length & 1) != 0) {
      lineOpen = true;  // a unit cut in half cannot be a line end
    } else if (length > mark) {
      unsigned char tail[4] = {};
      lineOpen = length < mark + ending ||
                 file.readAt(length - ending, tail, ending) != static_cast<long long>(ending) ||
                 (wideOutput ? std::memcmp(tail, "\r\0\n\0", 4) != 0 : std::memcmp(tail, "\r\n", 2) != 0);
    }
  }
  if (!lineOpen) return;
  std::string ending;
  if (wideOutput && (length & 1) != 0) ending += '\0';
  ending += wideOutput ? std::string("\r\0\n\0", 4) : std::string("\r\n");
  if (fileHandle.valid()) {
    fileHandle.append(ending.data(), ending.size());
    return;
  }
  platform::File file = platform::File::openRegular(filePath, platform::Access::Append, platform::Share::ReadWrite,
                                             platform::Disposition::OpenExisting);
  if (file && !file.changeableByOthers()) file.append(ending.data(), ending.size());
}

// ---- Rotation --------------------------------------------------------------

namespace {
// The names a rotation's copy may take: its own, then a few spares.
constexpr unsigned kCopyNames = 4;
// Passes that copy what the log gained after its copy into the backup.
constexpr unsigned kGrowthPasses = 4;

// The names a rotation's copy of the log at logPath may take.
std::u16string copyName(const std::u16string& logPath, unsigned k) {
  std::u16string name = rotationCopyPath(logPath);
  if (k > 0) name += u'.' + std::u16string(1, static_cast<char16_t>(u'0' + k));
  return name;
}

// Whether another writer is making its copy of the log now (without the
// lock): its rotation is under way.
bool copyInUse(const std::u16string& logPath) {
  for (unsigned k = 0; k < kCopyNames; ++k) {
    const std::u16string name = copyName(logPath, k);
    if (!platform::fileInUse(name)) continue;
    // Root's log has no writer but root: a copy that another user may
    // change (theirs, held in use for as long as they like in a folder
    // that others may write) is no rotation of it under way.
    const platform::File file = platform::File::openRegular(name, platform::Access::Read, platform::Share::ReadWrite,
                                                            platform::Disposition::OpenExisting);
    if (file && file.changeableByOthers()) continue;
    return true;
  }
  return false;
}

std::u16string folderOf(const std::u16string& path) {
  const size_t cut = path.rfind(platform::pathSeparator());
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}
}  // namespace

bool SharedLogFile::checkRotation() {
  if (lockHeld()) return checkRotationHeld();
  // A caller outside a record: one turn of the lock for the check.
  if (!namedLock_) namedLock_ = std::make_unique<NamedLock>();
  if (!takeLock(*namedLock_)) return false;
  LockTurn turn(namedLock_.get());
  return checkRotationHeld();
}

bool SharedLogFile::finishRotation() {
  if (lockHeld()) return finishRotationHeld();
  if (!namedLock_) namedLock_ = std::make_unique<NamedLock>();
  if (!takeLock(*namedLock_)) return false;
  LockTurn turn(namedLock_.get());
  return finishRotationHeld();
}

bool SharedLogFile::checkRotationHeld() {
  VESKIN_ASSERT_HELD(namedLock_);
  // A rotation left half done comes first: its log is cut now, or its
  // backup goes, before this check measures the log.
  finishRotationHeld();
  const bool keepLogs = keepLogsSwitchSet(filePath);
  const uint64_t limit = sizeLimitOf(rotation_, threshold);
  uint64_t size = 0;
  platform::FileIdentity live;
  {
    platform::File file = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                      platform::Disposition::OpenExisting);
    if (!file) {
      // Deleted under a target that holds it open: a fresh log takes its place.
      // A log that cannot be looked at (its folder may not be looked into)
      // is no log deleted: the handle goes on writing it.
      if (fileHandle.valid() && platform::nothingAt(filePath)) return followMovedLog();
      return false;
    }
    if (!file.size(size) || !file.identity(live)) return false;
  }
  // Renamed or replaced from outside (logrotate, by hand): this handle no
  // longer writes the live log.
  platform::FileIdentity mine;
  if (fileHandle.valid() && (!fileHandle.identity(mine) || mine != live)) {
    if (!followMovedLog()) return false;
  } else if (size == 0 && fileHandle.valid()) {
    // Emptied without its mark: a rotation whose process died right after
    // the cut, or a copy-and-truncate from outside. The segment gets its
    // mark and header before any record.
    if (appendMarkIfEmpty(fileHandle)) segment_ = SegmentState::HeaderDue;
  }
  if (size < limit) return true;
  // Another writer's rotation is under way: its copy is made without the
  // lock, and it cuts the log. This check leaves the handle and the
  // backups as they are (every record of every writer may run into it
  // while that copy is made).
  if (copyInUse(filePath)) return true;

  // The new segment starts only when the old one is safe in its backup.
  // The handle stays open meanwhile, for a report into the log.
  std::u16string backup;
  if (rotateLog(live, backup)) segment_ = SegmentState::HeaderDue;
  fileHandle.close();
  const bool reopened = owner_.openLogFile(fileHandle);
  if (!keepLogs) cleanUpBackups(backup);
  return reopened;
}

bool SharedLogFile::rotateLog(const platform::FileIdentity& live, std::u16string& backup) {
  VESKIN_ASSERT_HELD(generationLock());
  // Under the lock nobody else claims a copy's name, and none of them is in
  // use (checkRotation looked): a copy at these names was left by a rotation
  // whose process died. It is no backup. What no delete removes (a folder)
  // stops no rotation: the copy takes the next free name.
  std::u16string copy;
  for (unsigned k = 0; k < kCopyNames; ++k) {
    const std::u16string name = copyName(filePath, k);
    platform::deleteFile(name);
    if (copy.empty() && platform::fileKind(name) == platform::FileKind::Missing) copy = name;
  }
  if (copy.empty()) return false;
  // The handle that will cut the log, opened before anything is copied: a
  // log that cannot be cut (append-only) is not copied again and again.
  platform::File cut = platform::File::openRegular(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                                   platform::Disposition::OpenExisting);
  platform::FileIdentity cutting;
  if (!cut) {
    reportCutRefused(platform::lastError());
    return false;
  }
  if (!cut.identity(cutting) || cutting != live) return false;
  // The bulk of the copy is made without the lock: it reads bytes already
  // written, which nobody changes, and the other writers go on meanwhile
  // (a 50 MB copy held each of them up for its whole length). Under the
  // lock again, only what the log gained since is caught up before the cut.
  NamedLock* lock = generationLock();
  const int levels = lock != nullptr ? lock->releaseAll() : 0;
  RotationJournal journal;
  journal.log = live;
  // The copy stays open until it is renamed, and is known by that handle:
  // on POSIX a writer that rotates meanwhile deletes what it finds at the
  // copy's name and puts its own copy there, which could otherwise take
  // the number of a file closed and deleted. (On Windows nobody deletes it
  // while it is open.)
  platform::File made;
  bool copied = copyFileContents(filePath, copy, &made) && made.identity(journal.copy) &&
                made.size(journal.length) && rotationFingerprint(made, journal.length, journal.fingerprint);
  if (copied) {
    // The cut under the lock frees the log's blocks; dropping their cached
    // pages first, now, takes about a third of its time (ext4, 50 MB: 6 ms
    // to 4) off the writers' wait.
    platform::File log = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                     platform::Disposition::OpenExisting);
    if (log) log.dropCachedPages(journal.length);
  }
  bool abandoned = false;
  const bool retaken = lock == nullptr || lock->retake(levels, abandoned);
  if (retaken && abandoned) {
    // A holder died while this copy was made: its torn line and its
    // rotation are dealt with first, and the checks below see what they did.
    endTornTail();
    finishRotationHeld();
  }
  // Another writer may have rotated, cut or replaced the log while the lock
  // was free: then this copy is of a log that is gone, and it goes. What
  // tells is the log itself (the same file, still holding the bytes copied),
  // not the generation count: on Windows that count belongs to the lock's
  // name, which every log of that name shares, so a rotation of another
  // folder's "Install.log" moves it too.
  if (!copied || !retaken || !stillCopyOf(journal, copy)) {
    platform::FileIdentity named;
    const bool ours = made.valid() && platform::pathIdentity(copy, named) && named == journal.copy;
    made.close();
    if (ours) platform::deleteFile(copy);
    return false;
  }
  // Closed for its rename (Windows renames no file open without delete
  // sharing); under the lock nobody takes its name meanwhile.
  made.close();
  // What the next holder needs to finish this rotation should this process
  // die before the cut (see finishRotation), written before the copy takes
  // its backup name.
  if (!publishCopy(copy, backup, journal)) {
    platform::deleteFile(copy);
    clearRotationJournal();
    return false;
  }
  const std::u16string folder = folderOf(filePath);
  platform::syncFolder(folder);
  if (!catchUpAndCut(backup, live, cut)) return false;
  cutRefusedReported_ = false;
  return true;
}

bool SharedLogFile::catchUpAndCut(std::u16string& backup, const platform::FileIdentity& live,
                                     platform::File& cut) {
  VESKIN_ASSERT_HELD(generationLock());
  // Every writer reopens before its next record: the log changes under it.
  if (NamedLock* lock = generationLock()) lock->advanceGeneration();
  if (!copyGrowth(backup, live)) {
    // The backup lacks records the cut would take: the log stays whole.
    dropBackup(backup);
    return false;
  }
  if (!cut.truncate(0)) {
    // Nothing was cut, so the backup would only repeat what the log holds.
    const uint32_t error = platform::lastError();
    dropBackup(backup);
    reportCutRefused(error);
    return false;
  }
  clearRotationJournal();
  return true;
}

bool SharedLogFile::stillCopyOf(const RotationJournal& journal, const std::u16string& copy) const {
  platform::FileIdentity named;
  if (!platform::pathIdentity(copy, named) || named != journal.copy) return false;
  if (!platform::pathIdentity(filePath, named) || named != journal.log) return false;
  platform::File log = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                   platform::Disposition::OpenExisting);
  uint64_t size = 0;
  uint64_t print = 0;
  return log && log.size(size) && size >= journal.length && rotationFingerprint(log, journal.length, print) &&
         print == journal.fingerprint;
}

void SharedLogFile::dropBackup(std::u16string& backup) {
  platform::deleteFile(backup);
  backup.clear();
  platform::syncFolder(folderOf(filePath));
  clearRotationJournal();
}

bool SharedLogFile::publishCopy(const std::u16string& copy, std::u16string& backup, RotationJournal& journal) {
  VESKIN_ASSERT_HELD(generationLock());
  std::u16string dateTime;
  if (!getDateTimeString(dateTime)) return false;
  for (unsigned sequence = 1; sequence <= kMaxBackupSequence; ++sequence) {
    const std::u16string name = backupNameAt(filePath, dateTime, sequence);
    // Never onto what is there: an older backup, a leftover, a folder.
    if (platform::fileKind(name) != platform::FileKind::Missing) continue;
    journal.backup = name;
    if (!writeRotationJournal(journal)) return false;
    const uint32_t result = platform::renameNoReplace(copy, name);
    if (result == platform::kErrorSuccess) {
      backup = name;
      return true;
    }
    if (result != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

bool SharedLogFile::writeRotationJournal(const RotationJournal& journal) {
  const std::string bytes = encodeRotationJournal(journal);
  platform::File file = platform::File::openRegular(rotationJournalPath(filePath), platform::Access::Write,
                                                    platform::Share::ReadWrite, platform::Disposition::CreateAlways);
  // Flushed: after a power loss too, the rename is not found without it.
  return file && file.write(bytes.data(), bytes.size()) && file.syncData();
}

void SharedLogFile::clearRotationJournal() {
  const std::u16string path = rotationJournalPath(filePath);
  if (platform::deleteFile(path)) return;
  // Not deleted (Windows: a reader holds it without delete sharing): an
  // empty journal is none.
  platform::File file = platform::File::openRegular(path, platform::Access::Write, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (file) file.truncate(0);
}

bool SharedLogFile::finishRotationHeld() {
  VESKIN_ASSERT_HELD(generationLock());
  const std::u16string path = rotationJournalPath(filePath);
  std::string bytes;
  {
    platform::File file = platform::File::openRegular(path, platform::Access::Read, platform::Share::ReadWrite,
                                                      platform::Disposition::OpenExisting);
    // The common case: no rotation was left half done.
    if (!file) return false;
    // Root in a folder that others may write: a journal that another user
    // may have written is no word of root's. Followed, it would have root
    // append its records to a file of theirs and cut its own log.
    if (file.changeableByOthers()) {
      file.close();
      clearRotationJournal();
      return false;
    }
    uint64_t size = 0;
    if (!file.size(size)) return false;
    if (size == 0) return false;
    if (size > 65536) size = 65536;  // no journal is that long: it fails to decode
    bytes.resize(static_cast<size_t>(size));
    const long long got = file.readAt(0, &bytes[0], bytes.size());
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  RotationJournal journal;
  // Only a backup of this log, in its folder: a journal names nothing else
  // that the steps below could delete or append to.
  std::u16string stem = filePath;
  removeExtension(stem);
  stem += u' ';
  if (!decodeRotationJournal(bytes, journal) || journal.backup.compare(0, stem.size(), stem) != 0 ||
      journal.backup.find(platform::pathSeparator(), stem.size()) != std::u16string::npos) {
    // Cut short before the rename it was written for (or no journal of
    // ours): nothing was renamed on its word.
    clearRotationJournal();
    return false;
  }
  // Died before the rename: the log is whole, the copy a leftover that the
  // next rotation deletes.
  platform::FileIdentity named;
  if (platform::fileKind(journal.backup) != platform::FileKind::Regular ||
      !platform::pathIdentity(journal.backup, named) || named != journal.copy) {
    clearRotationJournal();
    return false;
  }
  platform::File cut = platform::File::openRegular(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                                   platform::Disposition::OpenExisting);
  platform::File log = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                   platform::Disposition::OpenExisting);
  platform::FileIdentity cutting;
  platform::FileIdentity reading;
  uint64_t logSize = 0;
  uint64_t seen = 0;
  if (!log || !log.identity(reading) || reading != journal.log || !log.size(logSize)) {
    // The log that was copied is no longer at the path (replaced or moved
    // from outside): nothing to cut, and the backup may be the only home of
    // its records.
    clearRotationJournal();
    return false;
  }
  if (logSize < journal.length || !rotationFingerprint(log, journal.length, seen) || seen != journal.fingerprint) {
    // Died after the cut: the log holds the segment that followed it.
    clearRotationJournal();
    return false;
  }
  // The log still begins with what was copied: the cut is due. The backup
  // must hold that much first (always so, for the copy was flushed before
  // its rename; a backup that lost data on the disk goes).
  std::u16string backup = journal.backup;
  {
    platform::File copied = platform::File::openRegular(backup, platform::Access::Read, platform::Share::ReadWrite,
                                                        platform::Disposition::OpenExisting);
    // Nor are root's records completed into a backup that another user
    // may change (as root never writes such a log): it stays as it is.
    if (copied && copied.changeableByOthers()) {
      copied.close();
      clearRotationJournal();
      return false;
    }
    uint64_t have = 0;
    uint64_t copiedPrint = 0;
    if (!copied || !copied.size(have) || have < journal.length || have > logSize ||
        !rotationFingerprint(copied, journal.length, copiedPrint) || copiedPrint != journal.fingerprint) {
      copied.close();
      dropBackup(backup);
      return false;
    }
  }
  log.close();
  if (!cut || !cut.identity(cutting) || cutting != journal.log) {
    if (!cut) reportCutRefused(platform::lastError());
    dropBackup(backup);
    return false;
  }
  return catchUpAndCut(backup, journal.log, cut);
}

bool SharedLogFile::copyGrowth(const std::u16string& backup, const platform::FileIdentity& live) {
  VESKIN_ASSERT_HELD(generationLock());
  // Writers that could not have the lock in time (the flushes of a slow
  // disk outlast their wait) append without it: what they appended since
  // the copy ended goes into the backup before the cut, up to the size the
  // log has right before it.
  platform::File from = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  // Write access (not append-only): the backup's data are flushed below.
  // Shared: a scanner may already be reading the backup just named.
  platform::File to = platform::File::openRegular(backup, platform::Access::Write, platform::Share::ReadWrite,
                                                  platform::Disposition::OpenExisting);
  platform::FileIdentity reading;
  // Root never appends its records to a file that another user may change
  // (one put at the backup's name in a folder that others may write).
  if (!from || !to || to.changeableByOthers() || !from.identity(reading) || reading != live) return false;
  // The last look at the size comes after the last flush, right before the
  // cut. A few passes at most: writers that go on appending through every
  // flush do not hold the rotation up for good.
  std::vector<char> buffer;
  for (unsigned pass = 0; pass < kGrowthPasses; ++pass) {
    uint64_t have = 0;
    uint64_t now = 0;
    if (!to.size(have) || !from.size(now)) return false;
    if (now <= have) return true;
    while (have < now) {
      buffer.resize(static_cast<size_t>(std::min<uint64_t>(now - have, 1 << 20)));
      const long long got = from.readAt(have, buffer.data(), buffer.size());
      if (got <= 0 || !to.append(buffer.data(), static_cast<size_t>(got))) return false;
      have += static_cast<uint64_t>(got);
    }
    if (!to.syncData()) return false;
  }
  return true;
}

void SharedLogFile::reportCutRefused(uint32_t error) {
  if (cutRefusedReported_) return;
  cutRefusedReported_ = true;
  std::u16string message = u"checkRotation: the log file ";
  message += filePath;
  message += u" cannot be cut (append-only?), so it is not rotated. Error code: ";
  message += intToWString(static_cast<int32_t>(error));
  owner_.reportProblem(message, true, nullptr);
}

bool SharedLogFile::copyFileContents(const std::u16string& source, const std::u16string& destination,
                                        platform::File* keep) {
  platform::File from = platform::File::openRegular(source, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (!from) return false;
  // Created afresh: an older file of that name is never overwritten or
  // extended.
  platform::File to = platform::File::openRegular(destination, platform::Access::ReadWrite, platform::Share::None,
                                                  platform::Disposition::CreateNew);
  if (!to) return false;
  // In use until closed: a rotation elsewhere leaves it alone meanwhile.
  to.markInUse();
  // The backup is readable by exactly those who may read the log; set
  // before the first byte arrives.
  uint32_t mode = 0;
  bool ok = !from.permissions(mode) || to.setPermissions(mode);
  // Up to the size the file has now, not after the writers that go on
  // appending while the copy is made without the lock (on 2 busy CPUs such
  // a chase made backups of three times the limit): what they add is
  // appended to the backup under the lock, right before the cut
  // (copyGrowth).
  uint64_t size = 0;
  if (ok && !from.size(size)) ok = false;
  if (ok) ok = to.copyFrom(from, size) >= 0;
  // A full disk may only show when the data reach it.
  if (ok && !to.syncData()) ok = false;
  if (ok && keep != nullptr) {
    *keep = std::move(to);
    return true;
  }
  to.close();
  if (!ok) platform::deleteFile(destination);
  return ok;
}

void SharedLogFile::truncateLogFile() {
  platform::File file = platform::File::openRegular(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (file) file.truncate(0);
  fileHandle.close();
}

bool SharedLogFile::renameToBackup() {
  std::u16string dateTime;
  if (filePath.empty() || !getDateTimeString(dateTime)) return false;
  for (unsigned sequence = 1; sequence <= kMaxBackupSequence; ++sequence) {
    const std::u16string backup = backupNameAt(filePath, dateTime, sequence);
    const uint32_t result = platform::renameNoReplace(filePath, backup);
    if (result == platform::kErrorSuccess) {
      lastBackupPath_ = backup;
      // The writers that hold the renamed file reopen before their next record.
      if (NamedLock* lock = generationLock()) lock->advanceGeneration();
      return true;
    }
    if (result != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

void SharedLogFile::cleanUpBackups(const std::u16string& newest) {
  const size_t cut = filePath.rfind(platform::pathSeparator());
  if (cut == std::u16string::npos) return;
  const std::u16string folder = filePath.substr(0, cut);
  std::u16string own = filePath.substr(cut + 1);
  std::u16string extension;
  if (!getExtension(own, extension)) extension.clear();
  const std::u16string base = own.substr(0, own.size() - extension.size());
  std::u16string today;
  std::u16string yesterday;
  if (!getTodayAndYesterday(today, yesterday)) return;
  // Files only: a folder is neither deleted nor counted among the backups.
  const std::u16string newestName =
      newest.compare(0, cut + 1, filePath, 0, cut + 1) == 0 ? newest.substr(cut + 1) : std::u16string();
  std::vector<std::u16string> names = platform::listFolderFiles(folder, base);
  // Root in a folder that others may write: a file there that another user
  // may change is none of root's backups. Counted, files planted under
  // names that sort last would take the places kept and have root delete
  // its own backups; so they are neither counted nor deleted.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::u16string& name) {
                               const platform::File file = platform::File::openRegular(
                                   folder + platform::pathSeparator() + name, platform::Access::Read,
                                   platform::Share::ReadWrite, platform::Disposition::OpenExisting);
                               return file && file.changeableByOthers();
                             }),
              names.end());
  const CleanUpPlan plan =
      planCleanUp(folder, names, base, extension, today, yesterday, newestName, rotation_.keptFiles);
  // The live log is never deleted (on POSIX nothing would stop it), nor a
  // rotation's copy: its maker may be writing it without the lock, and the
  // rotation itself deletes the ones left over (rotateLog).
  const std::u16string copies = rotationCopyPath(filePath);
  for (const std::u16string& path : plan.deleteNow) {
    if (path != filePath && path.compare(0, copies.size(), copies) != 0) platform::deleteFile(path);
  }
  for (const std::u16string& path : plan.deleteOld) {
    if (path != filePath) platform::deleteFile(path);
  }
}

}  // namespace ostrel
