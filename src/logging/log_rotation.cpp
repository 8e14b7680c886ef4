#include "logging/log_rotation.h"

#include <algorithm>

#include "logging/log_locations.h"
#include "logging/log_targets.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"

namespace ostrel {

uint64_t rotationLimit(LogLevel threshold) {
  constexpr uint64_t kMiB = 1048576;
  switch (threshold) {
    case kTrace: return 50 * kMiB;
    case kDebug: return 20 * kMiB;
    default: return 10 * kMiB;
  }
}

std::u16string backupNameAt(const std::u16string& path, const std::u16string& dateTime) {
  std::u16string name = path;
  removeExtension(name);
  name += u' ';
  name += dateTime;
  std::u16string extension;
  if (getExtension(path, extension)) addExtension(name, extension);
  return name;
}

bool makeBackupName(const std::u16string& path, std::u16string& out) {
  std::u16string dateTime;
  if (!getDateTimeString(dateTime)) return false;
  out = backupNameAt(path, dateTime);
  return true;
}

CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday) {
  const std::u16string todayPrefix = base + u" " + today;
  const std::u16string yesterdayPrefix = base + u" " + yesterday;
  const std::u16string ownName = base + extension;
  auto full = [&](const std::u16string& name) {
    std::u16string path = folder;
    path += platform::pathSeparator();
    path += name;
    return path;
  };
  auto startsWith = [](const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
  };
  CleanUpPlan plan;
  std::vector<std::u16string> candidates;
  for (const std::u16string& name : names) {
    if (!startsWith(name, base)) continue;
    if (startsWith(name, todayPrefix) || startsWith(name, yesterdayPrefix) || name == ownName) {
      candidates.push_back(full(name));
    } else {
      plan.deleteNow.push_back(full(name));
    }
  }
  // Dates are not zero-padded, so this is text order: the 9th sorts after
  // the 10th. The live log sorts after its dated backups ('.' > ' ').
  std::stable_sort(candidates.begin(), candidates.end());
  if (candidates.size() > kKeptBackups) {
    plan.deleteOld.assign(candidates.begin(), candidates.end() - kKeptBackups);
  }
  return plan;
}

// ---- Rotation of the target's file ----------------------------------------

bool LogTargetDefault::checkRotation() {
  const bool keepLogs = keepLogsSwitchSet(filePath);
  const uint64_t limit = rotationLimit(threshold);
  uint64_t size = 0;
  {
    platform::File file = platform::File::open(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    if (!file || !file.size(size)) return false;
  }
  if (size < limit) return true;

  fileHandle.close();
  std::u16string backup;
  // The new segment starts only when the old one is safe in its backup.
  if (makeBackupName(filePath, backup) && copyFileContents(filePath, backup)) {
    truncateLogFile();
    headerPending = true;
  }
  const bool reopened = openFile(fileHandle);
  if (!keepLogs) cleanUpBackups();
  return reopened;
}

bool LogTargetDefault::copyFileContents(const std::u16string& source, const std::u16string& destination) {
  platform::File from = platform::File::open(source, platform::Access::Read, platform::Share::ReadWrite,
                                             platform::Disposition::OpenExisting);
  if (!from) return false;
  // Created afresh: an older file of that name is never overwritten or
  // extended; this rotation then waits for a name of its own.
  platform::File to = platform::File::open(destination, platform::Access::Write, platform::Share::None,
                                           platform::Disposition::CreateNew);
  if (!to) return false;
  std::vector<unsigned char> chunk(64 * 1024);
  bool ok = true;
  uint64_t copied = 0;
  for (;;) {
    const long long got = from.read(chunk.data(), chunk.size());
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) {
      // A writer without the lock may have appended meanwhile: copy up to
      // the size the file has now, so that the cut loses nothing of it.
      uint64_t now = 0;
      if (!from.size(now)) ok = false;
      if (!ok || now <= copied) break;
      continue;
    }
    if (!to.write(chunk.data(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
    copied += static_cast<uint64_t>(got);
  }
  // A full disk may only show when the data reaches it.
  if (ok && !to.flush()) ok = false;
  to.close();
  if (!ok) platform::removeFile(destination);
  return ok;
}

bool LogTargetDefault::truncateLogFile() {
  platform::File file = platform::File::open(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                             platform::Disposition::TruncateExisting);
  // The new segment begins with its mark at once: a UTF-16 log file always
  // starts with FF FE, also for the writers of other processes.
  if (file && wideOutput) {
    file.write(kUtf16Mark, sizeof kUtf16Mark);
  } else if (file) {
    file.write(kUtf8Mark, sizeof kUtf8Mark);
  }
  fileHandle.close();
  return true;
}

bool LogTargetDefault::renameToBackup() {
  std::u16string backup;
  if (!makeBackupName(filePath, backup)) return false;
  if (platform::exists(backup) || filePath.empty() || backup.empty()) return false;
  if (!platform::renameFile(filePath, backup)) return false;
  lastBackupPath = backup;
  return true;
}

bool LogTargetDefault::cleanUpBackups() {
  const size_t cut = filePath.rfind(platform::pathSeparator());
  if (cut == std::u16string::npos) return false;
  const std::u16string folder = filePath.substr(0, cut);
  std::u16string own = filePath.substr(cut + 1);
  std::u16string extension;
  if (!getExtension(own, extension)) extension.clear();
  const std::u16string base = own.substr(0, own.size() - extension.size());
  std::u16string today;
  std::u16string yesterday;
  if (!getDateString(0, today) || !getDateString(-1, yesterday)) return false;
  const CleanUpPlan plan = planCleanUp(folder, platform::listFolder(folder, base), base, extension, today, yesterday);
  // The live log is never deleted (on POSIX nothing would stop it).
  for (const std::u16string& path : plan.deleteNow) {
    if (path != filePath) platform::removeFile(path);
  }
  for (const std::u16string& path : plan.deleteOld) {
    if (path != filePath) platform::removeFile(path);
  }
  return false;
}

}  // namespace ostrel
