// log_targets.h - the log target classes.
//
// A target turns one log call into one line. The base class names the
// operations; LogTargetDefault filters by level, formats the message, builds
// the record and hands the line to its SharedLogFile, which appends it to
// the log file under the cross-process lock (the file side: open, lock,
// reopening, rotation); LogTargetConsole is the same target with another
// line output, the debugger channel, and no file at all.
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
#include "logging/log_rotation.h"
#include "logging/record_format.h"
#include "logging/record_line.h"
#include "logging/named_lock.h"
#include "logging/shared_log_file.h"
#include "platform/platform.h"

namespace ostrel {

// A size check runs at most once per this many seconds of record time
// (RotationPolicy's default).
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

  // Whether the target's output takes nothing at all now (the debugger
  // target while the channel is off): the registry then hands it no call,
  // so that such a target costs a record one test. Inline; an output that
  // may be off is asked once, at the first call (askSilent).
  bool silent() { return outputState_ < 0 || (outputState_ == 0 && askSilent()); }
  // Whether silent()'s answer is given for good (askSilent decided it).
  bool silenceDecided() const { return outputState_ != 0; }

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

 protected:
  // 1: the output takes lines; -1: it takes none; 0: not asked yet (only
  // an output that may be off starts so, and overrides askSilent).
  int8_t outputState_ = 1;
  // Decides outputState_ for good and answers silent().
  virtual bool askSilent();
};

class LogTargetDefault : public LogTargetBase, private SharedLogFile::Owner {
 public:
  LogTargetDefault();
  ~LogTargetDefault() override;

  bool openFile(platform::File& handle) override;
  bool open() override;
  bool close() override;
  // Both writes answer true always, a dropped record being no error: a
  // failure of the log file is kept as lastError().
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

  // Points the target at its log, "Install.log" (logFileName), in folder (a
  // temporary default when empty or null) and tries the log there: true when it could be opened or
  // made. enabled turns false only for a place that can never take the log
  // (a path too long, a stand-in folder that another user controls); a log
  // that cannot be opened now is tried again by the records (see open).
  bool setLogFolder(const char16_t* folder);
  // Under the named lock (taken for the check when the caller does not
  // hold it): backs the log up, cuts it and starts a new segment once the
  // rotation policy says so.
  bool checkRotation() { return file_.checkRotation(); }
  // Under the named lock: finishes the rotation that the journal beside the
  // log names, which a process died in (after its copy took the backup
  // name, before its cut was done): the backup gets what the log gained
  // since, and the log is cut; a backup that cannot be completed goes, and
  // so does a journal whose rotation needs nothing more. True when it cut
  // the log. Every size check runs it first.
  bool finishRotation() { return file_.finishRotation(); }
  // Appends the record line of one call (no line ending) to record.
  void buildRecord(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                   const char16_t* c4, const char16_t* c5, const char16_t* c6, std::u16string_view message,
                   std::u16string& record);

  // Steps of the rotation, public for their tests.
  // keep, when given, receives the copy's handle (read and write, shared
  // with nobody) instead of its being closed.
  bool copyFileContents(const std::u16string& source, const std::u16string& destination,
                        platform::File* keep = nullptr) {
    return file_.copyFileContents(source, destination, keep);
  }
  void truncateLogFile() { file_.truncateLogFile(); }
  bool renameToBackup() { return file_.renameToBackup(); }
  // newest: the path of the backup just made, which is kept.
  void cleanUpBackups(const std::u16string& newest = std::u16string()) { file_.cleanUpBackups(newest); }

  // When the log is rotated and what a clean-up keeps; by default the size
  // limit of the threshold, checked every 900 s of record time, three kept.
  void setRotationPolicy(const RotationPolicy& policy) { file_.setRotationPolicy(policy); }
  const RotationPolicy& rotationPolicy() const { return file_.rotationPolicy(); }
  // True when the file is missing or begins with FF FE or FE FF.
  bool startsWithUTF16Mark() const { return file_.startsWithUTF16Mark(); }
  // Closes the handle and opens the live log afresh: a new file (or an
  // emptied one) gets its mark, and its header before the next record.
  bool reopenLog() { return file_.reopenLog(); }

  // The members of the file side, kept by the shared log file (file_):
  // the named lock holder (null until the first open), whether the header
  // block comes before the next record, whether the last wait for the lock
  // worked, the last backup made by renaming the log, the record second of
  // the last size check and of the last identity check.
  NamedLock* namedLock() const { return file_.namedLock(); }
  bool headerPending() const { return file_.headerDue(); }
  bool useNamedLock() const { return file_.useNamedLock(); }
  const std::u16string& lastBackupPath() const { return file_.lastBackupPath(); }
  int64_t lastCheckTime() const { return file_.lastCheckTime(); }
  void setLastCheckTime(int64_t seconds) { file_.setLastCheckTime(seconds); }
  int64_t lastIdentityCheck() const { return file_.lastIdentityCheck(); }
  // The system error code of the last failure of the log file (an open, an
  // append, a cut), kept until clearError: records never report one.
  uint32_t lastError() const { return file_.lastError(); }
  void clearError() { file_.clearError(); }

  LogHeader header;
  int64_t lastRecordTime = 0;

 protected:
  // The name of the log that setLogFolder points the target at: a file
  // target of its own log overrides it (its lock and clean-up follow the
  // name).
  virtual const char16_t* logFileName() const;
  // The console target: its line output is the debugger channel.
  bool debugChannelOutput_ = false;

 private:
  // The file, the lock and the rotation of the log.
  SharedLogFile file_;
  // SharedLogFile::Owner.
  void writeSegmentHeader() override { writeHeader(kInfo, nullptr, nullptr, nullptr, nullptr, nullptr, false); }
  bool openLogFile(platform::File& handle) override { return openFile(handle); }
  // An ERROR record on the debugger channel and, when intoLog, in the log
  // (the file of into when given, else fileHandle).
  void reportProblem(const std::u16string& message, bool intoLog, platform::File* into) override;
  // The record's turn of the named lock (see SharedLogFile::lockForRecord).
  bool lockForRecord() { return file_.lockForRecord(lastRecordTime); }
  // One line's bytes at the end of the log.
  void appendLine(const void* data, size_t size) { file_.appendLine(data, size); }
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
  // The rare steps of writeCall, out of line: every call but the common
  // record (writeOther); the header due before the common record
  // (writeHeaderFirst); the common record's message that takes the
  // general way (emitGeneral).
  [[gnu::cold]] [[gnu::noinline]] void writeOther(const LogCall& call);
  [[gnu::cold]] [[gnu::noinline]] void writeHeaderFirst(const LogCall& call);
  [[gnu::noinline]] void emitGeneral(const LogCall& call, uint64_t millis);
  // writeLine of a line that is not the record line laid out: copied with
  // its CR LF, out of line.
  [[gnu::noinline]] void writeLineCopy(std::u16string_view line);

  // The cut that buildRecord applies to the next message, set by the
  // formatting of a message that may be longer than a record keeps.
  MessageCut pendingCut_ = MessageCut::None;
  // The general way of a record, and its buffers.
  RecordFormatter formatter_;
  std::u16string record_;
  std::u16string line_;
  // The common record in one pass; emitFormatted's line.
  RecordLine recordLine_;
  // Whether writeCall may append the laid-out record (with its CR LF) as
  // writeLine would: this object is a LogTargetDefault itself, not a
  // derived class that may override writeLine, and the log's byte order is
  // the machine's (0: not asked yet; -1: every line through writeLine).
  int8_t ownLines_ = 0;
  // The laid-out record (with its CR LF) while ownLines_ is not 1.
  [[gnu::noinline]] void writeRecordLine(std::u16string_view text);
  std::string narrowLine_;
};

}  // namespace ostrel

// The debugger-output target: each record, then a line feed, on the
// system's debugger channel. It has the file target's members, but writes
// no file: it opens none (setLogFolder only takes the log's path and name),
// takes no named lock (the lock orders the lines of a file, and the channel
// takes each line whole) and runs no size check (the file target of the
// same log runs them). When the channel is off it does nothing at all.
class LogTargetConsole : public ostrel::LogTargetDefault {
 public:
  LogTargetConsole();

  // Always ready: the debugger channel needs no file.
  bool open() override;

 protected:
  // Whether the channel is on: the platform decides once per process, so
  // the answer of the first record holds for every later one.
  bool askSilent() override;

  void writeLine(std::string_view line) override;
  void writeLine(std::u16string_view line) override;
};
