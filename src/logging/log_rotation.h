// log_rotation.h - size limits, backup names and the choice of old backups
// to delete. Pure functions; the file work is in LogTargetDefault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/abstract_logger.h"

namespace ostrel {

// 50 MiB at TRACE, 20 MiB at DEBUG, 10 MiB otherwise.
uint64_t rotationLimit(LogLevel threshold);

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

// Which files of the log folder a clean-up deletes. names: the folder's
// entries beginning with base. Undated names (neither today's nor
// yesterday's prefix, nor the log itself) go at once; of the rest, sorted
// by path, all but the last three go. newest (a name of names, or empty):
// the backup a rotation has just made, which counts as the last of them
// before the log itself, whatever its date and wherever its name sorts.
struct CleanUpPlan {
  std::vector<std::u16string> deleteNow;
  std::vector<std::u16string> deleteOld;
};
CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday, const std::u16string& newest = std::u16string());

// Backups kept by a clean-up, the live log among them.
constexpr size_t kKeptBackups = 3;

}  // namespace ostrel
