// log_rotation.h - size limits, backup names and the choice of old backups
// to delete. Pure functions; the file work is in SharedLogFile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/abstract_logger.h"
#include "platform/platform.h"

namespace ostrel {

// 50 MiB at TRACE, 20 MiB at DEBUG, 10 MiB otherwise.
uint64_t rotationLimit(LogLevel threshold);

// When a log is rotated and which of its files a rotation keeps: a value a
// file target is given (setRotationPolicy), so that another log of the
// folder (another name, another limit) takes a policy of its own.
//
// Trigger: the size is checked when the target opens and then once the
// record time has moved on by checkSeconds since the last check (a
// negative difference, the clock set back, counts as not yet); a log of
// sizeLimit bytes or more is rotated. Retention: the clean-up after a
// rotation keeps keptFiles of the log's own files (the live log among
// them) and deletes the older ones (planCleanUp).
struct RotationPolicy {
  // 0: the limit of the target's threshold (rotationLimit), read at each
  // check, so that a threshold set after construction still chooses it.
  uint64_t sizeLimit = 0;
  int64_t checkSeconds = 900;
  size_t keptFiles = 3;
};
// The check is due at record time now (seconds), the last at lastCheck.
inline bool sizeCheckDue(const RotationPolicy& policy, int64_t lastCheck, int64_t now) {
  return now - lastCheck >= policy.checkSeconds;
}
// The limit of the policy for a target of threshold.
inline uint64_t sizeLimitOf(const RotationPolicy& policy, LogLevel threshold) {
  return policy.sizeLimit != 0 ? policy.sizeLimit : rotationLimit(threshold);
}
inline bool rotationDue(const RotationPolicy& policy, LogLevel threshold, uint64_t size) {
  return size >= sizeLimitOf(policy, threshold);
}

// "<path without extension> <yyyy-M-d hh-mm-ss><extension>" at dateTime.
// A later backup of the same second (sequence 2 to 99) carries "_NN" after
// the time: it sorts after the first of its second and before the next
// second, and still begins with the date as the clean-up looks for it.
std::u16string backupNameAt(const std::u16string& path, const std::u16string& dateTime, unsigned sequence = 1);
constexpr unsigned kMaxBackupSequence = 99;

// The rotation's copy while it is written: beside the log (so that taking
// the backup's name is a rename within one folder), under a name that
// neither the clean-up nor a log reader takes for a backup.
std::u16string rotationCopyPath(const std::u16string& logPath);
// The same at the local time of now. False when the time cannot be had.
bool makeBackupName(const std::u16string& path, std::u16string& out);

// Whether name (a bare file name) is one of the files of the log base +
// extension: the log itself, a backup of it (base, a blank, anything, the
// extension: "Install 2026-12-18 09-05-07.log"), or a file set aside by
// hand (base and an underscore: "Install_old.txt"). Other names that begin
// with base ("Installer.exe", "Install.jsonl" and its backups "Install
// <date>.jsonl") belong to others.
bool isOwnLogFile(const std::u16string& name, const std::u16string& base, const std::u16string& extension);

// Which files of the log folder a clean-up deletes. names: the folder's
// entries beginning with base; only the log's own (isOwnLogFile) count.
// Undated ones (neither today's nor yesterday's prefix, nor the log
// itself) go at once; of the rest, sorted by path, all but the last kept
// go. newest (a name of names, or empty): the backup a rotation has just
// made, which counts as the last of them before the log itself, whatever
// its date and wherever its name sorts.
struct CleanUpPlan {
  std::vector<std::u16string> deleteNow;
  std::vector<std::u16string> deleteOld;
};
// Backups kept by a clean-up, the live log among them.
constexpr size_t kKeptBackups = 3;
CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday, const std::u16string& newest = std::u16string(),
                        size_t kept = kKeptBackups);

// The rotation under way, written beside the log before the copy takes its
// backup name and deleted once the log is cut, so that whoever holds the
// lock next can finish a rotation whose process died in between (see
// LogTargetDefault::finishRotation). A file, not bytes in the lock object:
// it outlives every process (on Windows the named objects go with their
// last handle), and the lock object keeps the layout that writers of every
// version map.
struct RotationJournal {
  platform::FileIdentity log;   // the live log that was copied
  platform::FileIdentity copy;  // the copy, which keeps its identity as the backup
  uint64_t length = 0;          // the bytes copied before the rename
  uint64_t fingerprint = 0;     // of the last bytes copied (rotationFingerprint)
  std::u16string backup;        // the backup's full path
};
// ".<log file name>.rotation" in the log's folder: no backup, copy or log
// name, so neither the clean-up nor a log reader takes it for one of them.
std::u16string rotationJournalPath(const std::u16string& logPath);
// The journal's bytes, with a magic and a checksum: a journal cut short or
// of another layout decodes to false.
std::string encodeRotationJournal(const RotationJournal& journal);
bool decodeRotationJournal(const std::string& bytes, RotationJournal& out);
// What tells a file that still begins with the copied bytes from the
// segment that followed a cut: a hash of the last (up to) 4096 bytes before
// length. False when they cannot be read.
bool rotationFingerprint(platform::File& file, uint64_t length, uint64_t& out);

}  // namespace ostrel
