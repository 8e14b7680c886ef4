// log_targets.h - the log target classes.
//
// A target turns one log call into one line. The base class names the
// operations; LogTargetDefault filters by level, formats the message, builds
// the record and appends it to the log file under the cross-process lock;
// LogTargetConsole is the same target with another line output, the
// debugger channel.
//
// The hot path allocates nothing once a target has warmed up: the message,
// the record and the line live in buffers owned by the target and reused.
// Calls to one target are serialised by its caller (the session log's lock).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/abstract_logger.h"
#include "logging/log_call.h"
#include "logging/log_file.h"
#include "logging/log_record.h"
#include "logging/record_format.h"
#include "logging/record_line.h"
#include "logging/named_lock.h"
#include "platform/platform.h"

namespace ostrel {

struct RotationJournal;

// A size check runs at most once per this many seconds of record time.
constexpr int64_t kRotationCheckSeconds = 900;

class LogTargetBase {
 public:
  LogTargetBase();
  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // Opens the log file at filePath or creates it with its byte-order mark.
  virtual bool openFile(platform::File& handle) = 0;
  virtual ~LogTargetBase();
  virtual bool open() = 0;
  virtual bool close() = 0;
  // Columns 1-4 are always wide (the logger's own texts); in the narrow form
  // columns 5, 6 and the format are UTF-8. args null: the format is the
  // message. recordTime: ms since 1970 UTC, 0 = now. Always true.
  virtual bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                     const char16_t* c4, const char* c5, const char* c6, const char* format, va_list* args,
                     uint64_t recordTime, bool lockRequested) = 0;
  virtual bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                     const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                     va_list* args, uint64_t recordTime, bool lockRequested) = 0;
  // The one entry of a call (the registry's, and that of both writes of
  // the file target): the record of call. This one hands a target that
  // implements only the two writes the form the call came in.
  virtual bool writeCall(const LogCall& call);
  virtual void writeHeader(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                           const char16_t* c4, const LogHeader* header, bool lockRequested) = 0;
  virtual void writeLine(std::string_view line) = 0;
  virtual void writeLine(std::u16string_view line) = 0;

  std::u16string name;
  std::u16string separator{u" | "};
  // Bare file name of the log; also the name of the cross-process lock.
  std::u16string fileName{u"Ostrel.log"};
  std::u16string filePath;
  // Fixed at construction by the switch files.
  LogLevel threshold = kInfo;
  platform::File fileHandle;
  bool enabled = true;
  bool isOpen = false;
  // Guarded by lock, which the registry alone takes.
  int32_t registrationCount = 0;
  std::mutex lock;
  // UTF-16LE file when true, UTF-8 otherwise.
  bool wideOutput = true;
};

class LogTargetDefault : public LogTargetBase {
 public:
  LogTargetDefault();
  ~LogTargetDefault() override;

  bool openFile(platform::File& handle) override;
  bool open() override;
  bool close() override;
  bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char* c5, const char* c6, const char* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char16_t* c5, const char16_t* c6, const char16_t* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  // The record path: both writes are this with the call they were given.
  bool writeCall(const LogCall& call) override;
  void writeHeader(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
                   const LogHeader* header, bool lockRequested) override;
  void writeLine(std::string_view line) override;
  void writeLine(std::u16string_view line) override;

  // Points the target at "Install.log" in folder (a temporary default when
  // empty or null) and tries the log there: true when it could be opened or
  // made. enabled turns false only for a place that can never take the log
  // (a path too long, a stand-in folder that another user controls); a log
  // that cannot be opened now is tried again by the records (see open).
  bool setLogFolder(const char16_t* folder);
  // Under the named lock: backs the log up, cuts it and starts a new segment
  // once it has reached the size limit of the threshold.
  bool checkRotation();
  // Under the named lock: finishes the rotation that the journal beside the
  // log names, which a process died in (after its copy took the backup
  // name, before its cut was done): the backup gets what the log gained
  // since, and the log is cut; a backup that cannot be completed goes, and
  // so does a journal whose rotation needs nothing more. True when it cut
  // the log. Every size check runs it first.
  bool finishRotation();
  // Appends the record line of one call (no line ending) to record.
  void buildRecord(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                   const char16_t* c4, const char16_t* c5, const char16_t* c6, std::u16string_view message,
                   std::u16string& record);

  // Steps of the rotation, public for their tests.
  // keep, when given, receives the copy's handle (read and write, shared
  // with nobody) instead of its being closed.
  bool copyFileContents(const std::u16string& source, const std::u16string& destination,
                        platform::File* keep = nullptr);
  bool truncateLogFile();
  bool renameToBackup();
  // newest: the path of the backup just made, which is kept.
  bool cleanUpBackups(const std::u16string& newest = std::u16string());
  // True when the file is missing or begins with FF FE or FE FF.
  bool startsWithUTF16Mark() const;
  // Closes the handle and opens the live log afresh: a new file (or an
  // emptied one) gets its mark, and its header before the next record.
  bool reopenLog();

  std::unique_ptr<NamedLock> namedLock;
  LogHeader header;
  bool headerPending = false;
  // False while the named lock cannot be had (its last wait timed out, or
  // it could not be created): records then go out without it. Every later
  // step tries the lock again and sets it true once it has it.
  bool useNamedLock = true;
  std::u16string lastBackupPath;
  int64_t lastCheckTime = 0;
  int64_t lastRecordTime = 0;
  // The record second in which the path was last compared with the handle
  // (movedFromOutside): once a second of record time at most.
  int64_t lastIdentityCheck = 0;

 protected:
  // The console target: its line output is the debugger channel.
  bool debugChannelOutput_ = false;
  // Whether that channel is on: the platform decides once per process, so
  // the answer of the first record holds for every later one.
  bool debugChannelOff() {
    if (debugChannelState_ == 0) debugChannelState_ = platform::debugOutputEnabled() ? 1 : -1;
    return debugChannelState_ < 0;
  }
  int8_t debugChannelState_ = 0;  // 0 not asked yet, 1 on, -1 off

 private:
  // Takes the named lock for one record when it can; runs the size check.
  bool lockForRecord();
  // The rare steps of a record once the lock is held: reopening a log that
  // another writer moved, the size check when it is due.
  void afterLockTaken();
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
  // Appends the byte-order mark when the file is empty; true when it did.
  bool appendMarkIfEmpty(platform::File& handle);
  // The lock whose generation count this target follows: the one held for
  // the step under way, else its own.
  NamedLock* generationLock() const;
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
  // An ERROR record on the debugger channel and, when intoLog, in the log
  // (the file of into when given, else fileHandle).
  void reportProblem(const std::u16string& message, bool intoLog, platform::File* into = nullptr);
  // Opens filePath for appending, or creates it (never through a link).
  void openForAppend(platform::File& handle);
  // A line that could not be appended: when the path names another file
  // now, the log is reopened and the line written there.
  // True when the line got in after all.
  bool appendFailed(const void* data, size_t size);

  // Generation of the log (NamedLock::generation) when it was last opened:
  // a record under the lock reopens the log when the count has moved on.
  uint32_t seenGeneration_ = 0;
  NamedLock* fileLock_ = nullptr;
  // openFile started a new segment: created the file or marked an empty one.
  bool startedSegment_ = false;
  // The record second in which appendFailed last tried to open a log that
  // could not be opened.
  int64_t lastOpenTry_ = INT64_MIN;
  // The last line that failed to append is not in the log: set on the way
  // a failed append takes, read by writeHeader.
  bool lineLost_ = false;
  // A failed open of the log was reported; the next open that works clears
  // it, so that each stretch without a log is reported once.
  bool openFailureReported_ = false;
  void reportOpenFailed(const std::u16string& message);
  // The target has not had its log since it opened (or moved): the log
  // could not be opened then. Its lines are kept, up to kKeptBytes, and go
  // into the log, behind its header when it is a new segment, as soon as
  // a try once a second of record time gets it; the lines past the bound
  // are counted (linesNotKept_) and that count said in the log.
  static constexpr size_t kKeptBytes = 1u << 20;
  bool awaitingLog_ = false;
  std::string keptLines_;
  uint64_t linesNotKept_ = 0;
  void keepLine(const void* data, size_t size);
  // The kept lines into the log just opened, after its header when one is
  // due, and the count of those not kept.
  void appendKeptLines();
  bool cutRefusedReported_ = false;
  bool writeFailedReported_ = false;
  // Runs openFile on handle while holding lock when it can be had.
  bool openFileLocked(platform::File& handle, NamedLock& lock);
  // Waits for lock (creating it first when it has no handle yet) and keeps
  // useNamedLock up to date. True when it is held. Inline: a record takes
  // it once, and nearly always at once.
  bool takeLock(NamedLock& lock) {
    if (!lock.hasHandle() || !lock.waitFor()) return lockMissed(lock);
    useNamedLock = true;
    return true;
  }
  // The rest of takeLock: the lock has no handle yet, or its wait gave up.
  bool lockMissed(NamedLock& lock);
  // The folder of filePath: where the lock of the log lives.
  std::u16string lockFolder() const;
  // For the owner of a lock abandoned by a writer that died: ends a line
  // left half written (a lone byte padded to a whole unit, then CR LF), so
  // that the next record starts whole on a line of its own.
  void endTornTail();
  // One line's bytes at the end of the log. A write cut short while holding
  // the lock is cut back off, so the log never keeps part of a line.
  void appendLine(const void* data, size_t size) {
    size_t landed = 0;
    if (!fileHandle.append(data, size, &landed)) appendCameShort(data, size, landed);
  }
  void appendCameShort(const void* data, size_t size, size_t landed);
  // Cuts off the part of a line that came short (landed bytes) when it can.
  void cutBackShortLine(size_t landed);
  // The line once more, after the log was reopened: true when it got in
  // whole; what came short of it is cut off.
  bool appendAgain(const void* data, size_t size);
  std::u16string_view formatMessage(const char16_t* format, va_list* args);
  std::u16string_view formatMessage(const char* format, va_list* args);
  void emit(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
            const char16_t* c4, const char16_t* c5, const char16_t* c6, std::u16string_view message);
  // Lays the common record of a formatted wide call out in one pass
  // (RecordLine::build): its number, 0 when the call takes the general way.
  uint64_t layOutLine(const LogCall& call);
  // A formatted wide call under the lock: the line laid out as `line`
  // (kNotLaidOut: not tried yet) with its time stamp, any other through emit.
  static constexpr int64_t kNotLaidOut = -1;
  void emitFormatted(const LogCall& call, int64_t line);

  // A size check was missed while the lock could not be had: the next
  // holder of the lock runs it.
  bool checkWhenLocked_ = false;
  // The cut that buildRecord applies to the next message, set by the
  // formatting of a message that may be longer than a record keeps.
  MessageCut pendingCut_ = MessageCut::None;
  // The general way of a record, and its buffers.
  RecordFormatter formatter_;
  std::u16string record_;
  std::u16string line_;
  // The common record in one pass; emitFormatted's line.
  RecordLine recordLine_;
  std::string narrowLine_;
};

}  // namespace ostrel

// The debugger-output target: each record, then a line feed, on the
// system's debugger channel. When that channel is off it does nothing at all.
class LogTargetConsole : public ostrel::LogTargetDefault {
 public:
  LogTargetConsole();

  // Ready also when the log file cannot be opened: the debugger channel
  // needs no file, and its records are then written without the lock.
  bool open() override;

  void writeLine(std::string_view line) override;
  void writeLine(std::u16string_view line) override;
};
