#include "logging/log_rotation.h"

#include <algorithm>
#include <vector>

#include "logging/log_locations.h"
#include "logging/log_targets.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"

namespace ostrel {

uint64_t rotationLimit(LogLevel threshold) {
  constexpr uint64_t kMiB = 1048576;
  switch (threshold) {
    case kTrace: return 50 * kMiB;
    case kDebug: return 20 * kMiB;
    default: return 10 * kMiB;
  }
}

std::u16string backupNameAt(const std::u16string& path, const std::u16string& dateTime, unsigned sequence) {
  std::u16string name = path;
  removeExtension(name);
  name += u' ';
  name += dateTime;
  if (sequence > 1) {
    name += u'_';
    name += static_cast<char16_t>(u'0' + sequence / 10 % 10);
    name += static_cast<char16_t>(u'0' + sequence % 10);
  }
  std::u16string extension;
  if (getExtension(path, extension)) addExtension(name, extension);
  return name;
}

std::u16string rotationCopyPath(const std::u16string& logPath) { return logPath + u".rotating"; }

bool makeBackupName(const std::u16string& path, std::u16string& out) {
  std::u16string dateTime;
  if (!getDateTimeString(dateTime)) return false;
  out = backupNameAt(path, dateTime);
  return true;
}

CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday, const std::u16string& newest) {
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
    // The backup just made is one whatever its date: the clock may have
    // been set back across midnight since its name was taken.
    if (startsWith(name, todayPrefix) || startsWith(name, yesterdayPrefix) || name == ownName ||
        (!newest.empty() && name == newest)) {
      candidates.push_back(full(name));
    } else {
      plan.deleteNow.push_back(full(name));
    }
  }
  // Dates are not zero-padded, so this is text order: the 9th sorts after
  // the 10th. The live log sorts after its dated backups ('.' > ' ').
  std::stable_sort(candidates.begin(), candidates.end());
  // The names sort as the clock ran: set back (or on the 10th, after the
  // 9th), the backup just made would sort first and go at once, with the
  // records it was made to keep.
  auto moveToEnd = [&](const std::u16string& path) {
    const auto it = std::find(candidates.begin(), candidates.end(), path);
    if (it != candidates.end()) std::rotate(it, it + 1, candidates.end());
  };
  if (!newest.empty() && newest != ownName) {
    moveToEnd(full(newest));
    moveToEnd(full(ownName));
  }
  if (candidates.size() > kKeptBackups) {
    plan.deleteOld.assign(candidates.begin(), candidates.end() - kKeptBackups);
  }
  return plan;
}

// ---- Rotation of the target's file ----------------------------------------

namespace {
// The names a rotation's copy may take: its own, then a few spares.
constexpr unsigned kCopyNames = 4;
// Passes that copy what the log gained after its copy into the backup.
constexpr unsigned kGrowthPasses = 4;

std::u16string folderOf(const std::u16string& path) {
  const size_t cut = path.rfind(platform::pathSeparator());
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}
}  // namespace

bool LogTargetDefault::checkRotation() {
  const bool keepLogs = keepLogsSwitchSet(filePath);
  const uint64_t limit = rotationLimit(threshold);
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
    if (appendMarkIfEmpty(fileHandle)) headerPending = true;
  }
  if (size < limit) return true;

  // The new segment starts only when the old one is safe in its backup.
  // The handle stays open meanwhile, for a report into the log.
  std::u16string backup;
  if (rotateLog(live, backup)) headerPending = true;
  fileHandle.close();
  const bool reopened = openFile(fileHandle);
  if (!keepLogs) cleanUpBackups(backup);
  return reopened;
}

bool LogTargetDefault::rotateLog(const platform::FileIdentity& live, std::u16string& backup) {
  // Under the lock nobody else rotates: a copy at these names was left by a
  // rotation whose process died. It is no backup. What no delete removes (a
  // folder) stops no rotation: the copy takes the next free name.
  std::u16string copy;
  for (unsigned k = 0; k < kCopyNames; ++k) {
    std::u16string name = rotationCopyPath(filePath);
    if (k > 0) name += u'.' + std::u16string(1, static_cast<char16_t>(u'0' + k));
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
  if (!copyFileContents(filePath, copy)) return false;
  if (!publishCopy(copy, backup)) {
    platform::deleteFile(copy);
    return false;
  }
  const std::u16string folder = folderOf(filePath);
  platform::syncFolder(folder);
  // Every writer reopens before its next record: the log changes under it.
  if (NamedLock* lock = generationLock()) lock->advanceGeneration();
  if (!copyGrowth(backup, live)) {
    // The backup lacks records the cut would take: the log stays whole.
    platform::deleteFile(backup);
    backup.clear();
    platform::syncFolder(folder);
    return false;
  }
  if (!cut.truncate(0)) {
    // Nothing was cut, so the backup would only repeat what the log holds.
    const uint32_t error = platform::lastError();
    platform::deleteFile(backup);
    backup.clear();
    platform::syncFolder(folder);
    reportCutRefused(error);
    return false;
  }
  cutRefusedReported_ = false;
  return true;
}

bool LogTargetDefault::publishCopy(const std::u16string& copy, std::u16string& backup) {
  std::u16string dateTime;
  if (!getDateTimeString(dateTime)) return false;
  for (unsigned sequence = 1; sequence <= kMaxBackupSequence; ++sequence) {
    const std::u16string name = backupNameAt(filePath, dateTime, sequence);
    // Never onto what is there: an older backup, a leftover, a folder.
    const uint32_t result = platform::renameNoReplace(copy, name);
    if (result == platform::kErrorSuccess) {
      backup = name;
      return true;
    }
    if (result != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

bool LogTargetDefault::copyGrowth(const std::u16string& backup, const platform::FileIdentity& live) {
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
  if (!from || !to || !from.identity(reading) || reading != live) return false;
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

void LogTargetDefault::reportCutRefused(uint32_t error) {
  if (cutRefusedReported_) return;
  cutRefusedReported_ = true;
  std::u16string message = u"checkRotation: the log file ";
  message += filePath;
  message += u" cannot be cut (append-only?), so it is not rotated. Error code: ";
  message += intToWString(static_cast<int32_t>(error));
  reportProblem(message, true);
}

bool LogTargetDefault::copyFileContents(const std::u16string& source, const std::u16string& destination) {
  platform::File from = platform::File::openRegular(source, platform::Access::Read, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (!from) return false;
  // Created afresh: an older file of that name is never overwritten or
  // extended.
  platform::File to = platform::File::openRegular(destination, platform::Access::Write, platform::Share::None,
                                                  platform::Disposition::CreateNew);
  if (!to) return false;
  // The backup is readable by exactly those who may read the log; set
  // before the first byte arrives.
  uint32_t mode = 0;
  bool ok = !from.permissions(mode) || to.setPermissions(mode);
  uint64_t copied = 0;
  while (ok) {
    const long long got = to.copyFrom(from);
    if (got < 0) {
      ok = false;
      break;
    }
    copied += static_cast<uint64_t>(got);
    // A writer without the lock may have appended meanwhile: copy up to
    // the size the file has now, so that the cut loses nothing of it.
    uint64_t now = 0;
    if (!from.size(now)) ok = false;
    if (!ok || got == 0 || now <= copied) break;
  }
  // A full disk may only show when the data reach it.
  if (ok && !to.syncData()) ok = false;
  to.close();
  if (!ok) platform::deleteFile(destination);
  return ok;
}

bool LogTargetDefault::truncateLogFile() {
  platform::File file = platform::File::openRegular(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (file) file.truncate(0);
  fileHandle.close();
  return true;
}

bool LogTargetDefault::renameToBackup() {
  std::u16string dateTime;
  if (filePath.empty() || !getDateTimeString(dateTime)) return false;
  for (unsigned sequence = 1; sequence <= kMaxBackupSequence; ++sequence) {
    const std::u16string backup = backupNameAt(filePath, dateTime, sequence);
    const uint32_t result = platform::renameNoReplace(filePath, backup);
    if (result == platform::kErrorSuccess) {
      lastBackupPath = backup;
      // The writers that hold the renamed file reopen before their next record.
      if (NamedLock* lock = generationLock()) lock->advanceGeneration();
      return true;
    }
    if (result != platform::kErrorAlreadyExists) return false;
  }
  return false;
}

bool LogTargetDefault::cleanUpBackups(const std::u16string& newest) {
  const size_t cut = filePath.rfind(platform::pathSeparator());
  if (cut == std::u16string::npos) return false;
  const std::u16string folder = filePath.substr(0, cut);
  std::u16string own = filePath.substr(cut + 1);
  std::u16string extension;
  if (!getExtension(own, extension)) extension.clear();
  const std::u16string base = own.substr(0, own.size() - extension.size());
  std::u16string today;
  std::u16string yesterday;
  if (!getTodayAndYesterday(today, yesterday)) return false;
  // Files only: a folder is neither deleted nor counted among the backups.
  const std::u16string newestName =
      newest.compare(0, cut + 1, filePath, 0, cut + 1) == 0 ? newest.substr(cut + 1) : std::u16string();
  const CleanUpPlan plan = planCleanUp(folder, platform::listFolderFiles(folder, base), base, extension, today,
                                       yesterday, newestName);
  // The live log is never deleted (on POSIX nothing would stop it).
  for (const std::u16string& path : plan.deleteNow) {
    if (path != filePath) platform::deleteFile(path);
  }
  for (const std::u16string& path : plan.deleteOld) {
    if (path != filePath) platform::deleteFile(path);
  }
  return false;
}

}  // namespace ostrel
