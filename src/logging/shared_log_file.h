// shared_log_file.h - the file side of a file target: one log file that
// several writers (processes, and targets of one process) append to in
// turn.
//
// It opens the log (never through a link, a FIFO or a folder: every open
// goes through File::openRegular), takes the cross-process named lock,
// follows the generation count and the identity of the file at the path
// (a log renamed, replaced or deleted by another writer or from outside),
// appends each line in one system write and repairs a write cut short,
// keeps the lines of a log that cannot be opened yet, and rotates the log
// by its RotationPolicy. It knows nothing of records: the header of a new
// segment and the reports of its failures are its owner's (Owner).
//
// The path, the handle and the names are the owning target's fields
// (LogTargetBase::filePath, fileHandle, fileName, wideOutput, threshold,
// LogTargetDefault::lastRecordTime): this object works on them by
// reference, under the same names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/abstract_logger.h"
#include "logging/log_rotation.h"
#include "logging/named_lock.h"
#include "platform/platform.h"

namespace ostrel {

struct RotationJournal;

// Where the log's current segment stands for this writer.
enum class SegmentState : uint8_t {
  // Records go on behind what the log holds.
  Going,
  // openFile has just begun a new segment (made the file, or marked an
  // empty one); whoever opened it decides whether its header is due.
  Begun,
  // A new segment: its header block comes before the next record.
  HeaderDue,
};

class SharedLogFile {
 public:
  // What the file needs of the target it belongs to.
  class Owner {
   public:
    // The header block of a new segment, written now (the lock, when
    // there is one, is held).
    virtual void writeSegmentHeader() = 0;
    // Opens the log at filePath into handle: the target's openFile, which
    // a derived target may replace, and which comes back to this file's.
    virtual bool openLogFile(platform::File& handle) = 0;
    // An ERROR record on the debugger channel and, when intoLog, in the
    // log (the file of into when given, else the open log).
    virtual void reportProblem(const std::u16string& message, bool intoLog, platform::File* into) = 0;

   protected:
    ~Owner() = default;
  };

  SharedLogFile(Owner& owner, std::u16string& path, std::u16string& name, platform::File& handle,
                const bool& wide, const LogLevel& level, int64_t& recordTime);
  SharedLogFile(const SharedLogFile&) = delete;
  SharedLogFile& operator=(const SharedLogFile&) = delete;

  // ---- Open and close ----

  // Makes the log ready at filePath: the lock created and taken for one
  // turn, the log opened (or its lines kept until it can be), a size check,
  // the header of a new segment. Answers whether the log is open.
  bool open();
  void close();
  // Opens the log file at filePath or creates it with its byte-order mark.
  bool openFile(platform::File& handle);
  // Runs openFile on handle while holding lock when it can be had.
  bool openFileLocked(platform::File& handle, NamedLock& lock);
  // The target moved to another filePath while open: the lock of the new
  // place, the log there opened or its lines kept.
  bool moveOpenLog();
  // A look at the log at filePath under its lock (setLogFolder of a target
  // not yet open): made when missing, closed again.
  bool probe();
  // Closes the handle and opens the live log afresh: a new file (or an
  // emptied one) gets its mark, and its header before the next record.
  bool reopenLog();
  // True when the file is missing or begins with FF FE or FE FF.
  bool startsWithUTF16Mark() const;

  // ---- The lock of a record ----

  // Takes the named lock for one record when it can; runs the rare steps
  // (a takeover, a log moved, a size check due). recordSecond: the record
  // time of the previous record (lastRecordTime). True when it is held.
  bool lockForRecord(int64_t recordSecond) {
    // A record that cannot have the lock still goes out, in one append, so
    // lines stay whole; the next record tries the lock again.
    NamedLock* const lock = namedLock_.get();
    if (lock == nullptr) return false;
    if (!lock->hasHandle()) return lockForRecordSlowly(recordSecond);
    // Nearly always the lock is free and had at once, from no holder that
    // died (a takeover is among the rarer answers, handled out of line).
    const platform::NamedMutex::Wait result = lock->waitForTurn();
    if (result != platform::NamedMutex::Wait::Owned) return lockForRecordAfter(result, recordSecond);
    useNamedLock_ = true;
    // The rare cases behind one test, so that the common case stays short:
    // another writer that renamed, replaced or cut the log since this
    // target opened it (the handle may hold a file nobody reads any more),
    // a new second of record time (the log may have been moved from
    // outside), a size check due or missed (quietSecond_ stands for the
    // last three).
    if (lock->generation() != seenGeneration_ || recordSecond != quietSecond_) afterLockTaken(recordSecond);
    return true;
  }
  NamedLock* namedLock() const { return namedLock_.get(); }
  // Whether this writer holds the named lock now.
  bool lockHeld() const { return namedLock_ && namedLock_->held(); }
  // False while the named lock cannot be had (its last wait timed out, or
  // it could not be created): records then go out without it. Every later
  // step tries the lock again and sets it true once it has it.
  bool useNamedLock() const { return useNamedLock_; }

  // ---- Lines ----

  // One line's bytes at the end of the log. A write cut short while holding
  // the lock is cut back off, so the log never keeps part of a line.
  void appendLine(const void* data, size_t size) {
    size_t landed = 0;
    if (!fileHandle.append(data, size, &landed)) appendCameShort(data, size, landed);
  }
  // Appends the byte-order mark when the file is empty; true when it did.
  bool appendMarkIfEmpty(platform::File& handle);
  // A log of UTF-8 text without a mark (JSON lines): set before open.
  void setByteOrderMark(bool mark) { byteOrderMark_ = mark; }
  // Lines that did not get into the log so far (a full disk, a size limit,
  // no log), counted: a caller that writes several lines compares.
  uint64_t linesLost() const { return linesLost_; }

  // ---- The segment ----

  SegmentState segment() const { return segment_; }
  void setSegment(SegmentState state) { segment_ = state; }
  bool headerDue() const { return segment_ == SegmentState::HeaderDue; }

  // ---- Rotation ----

  // Backs the log up, cuts it and starts a new segment once the policy
  // says so. Runs under the named lock: a caller that does not hold it
  // (a tool, a test) has one turn of it taken for the check, and no check
  // runs when the lock cannot be had.
  bool checkRotation();
  // Finishes the rotation that the journal beside the log names, which a
  // process died in (after its copy took the backup name, before its cut
  // was done). Under the named lock, as checkRotation.
  bool finishRotation();
  void setRotationPolicy(const RotationPolicy& policy) {
    rotation_ = policy;
    settleChecks();
  }
  const RotationPolicy& rotationPolicy() const { return rotation_; }
  bool copyFileContents(const std::u16string& source, const std::u16string& destination,
                        platform::File* keep = nullptr);
  void truncateLogFile();
  bool renameToBackup();
  void cleanUpBackups(const std::u16string& newest = std::u16string());
  const std::u16string& lastBackupPath() const { return lastBackupPath_; }
  int64_t lastCheckTime() const { return lastCheckTime_; }
  void setLastCheckTime(int64_t seconds) {
    lastCheckTime_ = seconds;
    settleChecks();
  }
  int64_t lastIdentityCheck() const { return lastIdentityCheck_; }

  // ---- Errors ----

  // The system error code of the last failure of the log (an open, an
  // append, a cut); kept until clearError, like the error of a stream.
  // A path that holds no regular file counts as access denied.
  uint32_t lastError() const { return lastError_; }
  void clearError() { lastError_ = 0; }

 private:
  // The target's fields (see the top of this file).
  Owner& owner_;
  std::u16string& filePath;
  std::u16string& fileName;
  platform::File& fileHandle;
  const bool& wideOutput;
  const LogLevel& threshold;
  int64_t& lastRecordTime;

  // The rare steps of a record once the lock is held.
  void afterLockTaken(int64_t recordSecond);
  // lockForRecord when the lock has no handle yet, and after a wait that
  // did not simply own it (result: its answer).
  [[gnu::cold]] [[gnu::noinline]] bool lockForRecordSlowly(int64_t recordSecond);
  [[gnu::cold]] [[gnu::noinline]] bool lockForRecordAfter(platform::NamedMutex::Wait result, int64_t recordSecond);
  // The checks of a record once it holds the lock: runs afterLockTaken
  // when one is due.
  void checkLockedRecord(int64_t recordSecond) {
    if (namedLock_->tookOverAbandoned() || namedLock_->generation() != seenGeneration_ ||
        recordSecond != quietSecond_) {
      afterLockTaken(recordSecond);
    }
  }
  // Waits for lock (creating it first when it has no handle yet) and keeps
  // useNamedLock up to date. True when it is held. Inline: a record takes
  // it once, and nearly always at once.
  bool takeLock(NamedLock& lock) {
    if (!lock.hasHandle() || !lock.waitFor()) return lockMissed(lock);
    useNamedLock_ = true;
    return true;
  }
  // The rest of takeLock: the lock has no handle yet, or its wait gave up.
  bool lockMissed(NamedLock& lock);
  // The folder of filePath: where the lock of the log lives.
  std::u16string lockFolder() const;
  // How the file at filePath begins; Refused: something there that is no
  // regular file (a FIFO, a folder, a link); Busy: a regular file that
  // cannot be read now (held without sharing by another process).
  enum class LogStart { Missing, Marked, Empty, Unmarked, Refused, Busy };
  LogStart probeLogStart() const;
  // The path names another file than the handle (or none) by a change from
  // outside: advances the generation count and reopens.
  bool followMovedLog();
  // Takes the lock file found beside the log now when it is another than
  // the one held (the folder or the lock file replaced); true when it did.
  bool followLockFile();
  // Whether the path names another file than the handle writes, or none:
  // the log was renamed, deleted or replaced by someone who did not tell
  // the writers through the generation count (by hand, a clean-up tool).
  bool movedFromOutside() const;
  // The lock whose generation count this file follows: the one held for
  // the step under way, else its own.
  NamedLock* generationLock() const;
  // checkRotation and finishRotation once the lock is held.
  bool checkRotationHeld();
  bool finishRotationHeld();
  // Backs the log up and cuts it; live is the file the size was read from.
  // True when the log was cut; backup is then the backup made.
  bool rotateLog(const platform::FileIdentity& live, std::u16string& backup);
  // Gives the finished copy the first free backup name of this second,
  // each name written into the journal before the rename that takes it.
  bool publishCopy(const std::u16string& copy, std::u16string& backup, RotationJournal& journal);
  // The journal of the rotation under way (rotationJournalPath): written
  // and flushed; cleared (deleted, else emptied).
  bool writeRotationJournal(const RotationJournal& journal);
  void clearRotationJournal();
  // Whether the copy at its name is the one the journal describes, and the
  // log at the path still the file it was copied from, beginning with the
  // bytes copied (checked under the lock, after the copy made without it).
  bool stillCopyOf(const RotationJournal& journal, const std::u16string& copy) const;
  // Deletes a backup that cannot be completed, and the journal with it:
  // the log stays whole.
  void dropBackup(std::u16string& backup);
  // Appends to the backup what the log (still the file live) gained since
  // the copy; false when that failed.
  bool copyGrowth(const std::u16string& backup, const platform::FileIdentity& live);
  // The end of a rotation, under the lock, its copy renamed to backup: the
  // generation moved on, what the log gained appended to the backup, the
  // log cut through cut and the journal cleared; on a failure the backup
  // is dropped and the log left whole.
  bool catchUpAndCut(std::u16string& backup, const platform::FileIdentity& live, platform::File& cut);
  void reportCutRefused(uint32_t error);
  // A line lost to a failed write, reported once per target.
  void reportWriteFailed(uint32_t error);
  void reportOpenFailed(const std::u16string& message, uint32_t error);
  // Opens filePath for appending, or creates it (never through a link).
  void openForAppend(platform::File& handle);
  // A line that could not be appended: when the path names another file
  // now, the log is reopened and the line written there.
  // True when the line got in after all.
  bool appendFailed(const void* data, size_t size);
  void appendCameShort(const void* data, size_t size, size_t landed);
  // Cuts off the part of a line that came short (landed bytes) when it can.
  void cutBackShortLine(size_t landed);
  // The line once more, after the log was reopened: true when it got in
  // whole; what came short of it is cut off.
  bool appendAgain(const void* data, size_t size);
  // For the owner of a lock abandoned by a writer that died: ends a line
  // left half written (a lone byte padded to a whole unit, then CR LF), so
  // that the next record starts whole on a line of its own.
  void endTornTail();
  // The target has not had its log since it opened (or moved): the log
  // could not be opened then. Its lines are kept, up to kKeptBytes, and go
  // into the log, behind its header when it is a new segment, as soon as
  // a try once a second of record time gets it; the lines past the bound
  // are counted (linesNotKept_) and that count said in the log.
  static constexpr size_t kKeptBytes = 1u << 20;
  void keepLine(const void* data, size_t size);
  // The kept lines into the log just opened, after its header when one is
  // due, and the count of those not kept.
  void appendKeptLines();

  std::unique_ptr<NamedLock> namedLock_;
  RotationPolicy rotation_;
  SegmentState segment_ = SegmentState::Going;
  bool useNamedLock_ = true;
  bool byteOrderMark_ = true;
  // A size check was missed while the lock could not be had: the next
  // holder of the lock runs it.
  bool checkWhenLocked_ = false;
  // Generation of the log (NamedLock::generation) when it was last opened:
  // a record under the lock reopens the log when the count has moved on.
  uint32_t seenGeneration_ = 0;
  // The lock held for openFileLocked's step, when it is not namedLock_.
  NamedLock* fileLock_ = nullptr;
  std::u16string lastBackupPath_;
  int64_t lastCheckTime_ = 0;
  // The record second in which the path was last compared with the handle
  // (movedFromOutside): once a second of record time at most.
  int64_t lastIdentityCheck_ = 0;
  // The one record second in which a record under the lock has nothing of
  // the time to check: the second of the last identity check, when no size
  // check is missed or due in it; kNoQuietSecond (which no record second
  // is: they count from 1970 and are never negative) otherwise. Set by
  // settleChecks after every change of what it stands for, so that the
  // record's test is one comparison.
  static constexpr int64_t kNoQuietSecond = INT64_MIN;
  void settleChecks() {
    quietSecond_ = !checkWhenLocked_ && !sizeCheckDue(rotation_, lastCheckTime_, lastIdentityCheck_)
                       ? lastIdentityCheck_
                       : kNoQuietSecond;
  }
  int64_t quietSecond_ = kNoQuietSecond;
  // The record second in which appendFailed last tried to open a log that
  // could not be opened.
  int64_t lastOpenTry_ = INT64_MIN;
  uint64_t linesLost_ = 0;
  uint32_t lastError_ = 0;
  // A failed open of the log was reported; the next open that works clears
  // it, so that each stretch without a log is reported once.
  bool openFailureReported_ = false;
  bool cutRefusedReported_ = false;
  bool writeFailedReported_ = false;
  bool awaitingLog_ = false;
  std::string keptLines_;
  uint64_t linesNotKept_ = 0;
};

}  // namespace ostrel
