#include "logging/log_rotation.h"

#include <algorithm>
#include <cstring>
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

bool isOwnLogFile(const std::u16string& name, const std::u16string& base, const std::u16string& extension) {
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return name == base + extension;
  const char16_t next = name[base.size()];
  if (next == u'_') return true;
  if (next == u' ') {
    return name.size() >= base.size() + 1 + extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  }
  return name.size() == base.size() + extension.size() && name.compare(base.size(), extension.size(), extension) == 0;
}

CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday, const std::u16string& newest, size_t kept) {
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
    if (!isOwnLogFile(name, base, extension)) continue;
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
  if (candidates.size() > kept) {
    plan.deleteOld.assign(candidates.begin(), candidates.end() - static_cast<std::ptrdiff_t>(kept));
  }
  return plan;
}

// ---- The journal of a rotation under way -----------------------------------

namespace {
constexpr char kJournalMagic[8] = {'V', 'K', 'R', 'O', 'T', 'J', '0', '1'};
// The journal's fixed part: the magic, six 64-bit fields and the name's
// length in UTF-16 units; then the name, then the checksum of all before.
constexpr size_t kJournalFixed = sizeof kJournalMagic + 6 * 8 + 4;
constexpr size_t kFingerprintBytes = 4096;

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= 1099511628211ull;
  }
  return hash;
}

void put64(std::string& out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

uint64_t get64(const std::string& in, size_t at) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return value;
}
}  // namespace

std::u16string rotationJournalPath(const std::u16string& logPath) {
  const size_t cut = logPath.rfind(platform::pathSeparator());
  if (cut == std::u16string::npos) return u"." + logPath + u".rotation";
  return logPath.substr(0, cut + 1) + u"." + logPath.substr(cut + 1) + u".rotation";
}

std::string encodeRotationJournal(const RotationJournal& journal) {
  std::string out(kJournalMagic, sizeof kJournalMagic);
  put64(out, journal.log.device);
  put64(out, journal.log.index);
  put64(out, journal.copy.device);
  put64(out, journal.copy.index);
  put64(out, journal.length);
  put64(out, journal.fingerprint);
  const uint32_t units = static_cast<uint32_t>(journal.backup.size());
  for (int k = 0; k < 4; ++k) out += static_cast<char>((units >> (8 * k)) & 0xFF);
  for (char16_t c : journal.backup) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  put64(out, fnv1a(out.data(), out.size()));
  return out;
}

bool decodeRotationJournal(const std::string& bytes, RotationJournal& out) {
  if (bytes.size() < kJournalFixed + 8 || std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0) {
    return false;
  }
  uint32_t units = 0;
  for (int k = 3; k >= 0; --k) units = (units << 8) | static_cast<unsigned char>(bytes[kJournalFixed - 4 + static_cast<size_t>(k)]);
  if (units == 0 || bytes.size() != kJournalFixed + 2 * static_cast<size_t>(units) + 8) return false;
  const size_t body = bytes.size() - 8;
  if (get64(bytes, body) != fnv1a(bytes.data(), body)) return false;
  size_t at = sizeof kJournalMagic;
  out.log.device = get64(bytes, at);
  out.log.index = get64(bytes, at + 8);
  out.copy.device = get64(bytes, at + 16);
  out.copy.index = get64(bytes, at + 24);
  out.length = get64(bytes, at + 32);
  out.fingerprint = get64(bytes, at + 40);
  out.backup.clear();
  for (size_t k = 0; k < units; ++k) {
    const size_t p = kJournalFixed + 2 * k;
    out.backup += static_cast<char16_t>(static_cast<unsigned char>(bytes[p]) |
                                        (static_cast<unsigned char>(bytes[p + 1]) << 8));
  }
  return true;
}

bool rotationFingerprint(platform::File& file, uint64_t length, uint64_t& out) {
  const uint64_t from = length > kFingerprintBytes ? length - kFingerprintBytes : 0;
  char buffer[kFingerprintBytes];
  const size_t want = static_cast<size_t>(length - from);
  size_t have = 0;
  while (have < want) {
    const long long got = file.readAt(from + have, buffer + have, want - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  out = fnv1a(buffer, want, fnv1a(&length, sizeof length));
  return true;
}

// ---- Rotation of the target's file ----------------------------------------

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
    if (platform::fileInUse(copyName(logPath, k))) return true;
  }
  return false;
}

std::u16string folderOf(const std::u16string& path) {
  const size_t cut = path.rfind(platform::pathSeparator());
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}
}  // namespace

bool LogTargetDefault::checkRotation() {
  // A rotation left half done comes first: its log is cut now, or its
  // backup goes, before this check measures the log.
  finishRotation();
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
    if (appendMarkIfEmpty(fileHandle)) headerPending = true;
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
  if (rotateLog(live, backup)) headerPending = true;
  fileHandle.close();
  const bool reopened = openFile(fileHandle);
  if (!keepLogs) cleanUpBackups(backup);
  return reopened;
}

bool LogTargetDefault::rotateLog(const platform::FileIdentity& live, std::u16string& backup) {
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
    finishRotation();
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

bool LogTargetDefault::catchUpAndCut(std::u16string& backup, const platform::FileIdentity& live,
                                     platform::File& cut) {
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

bool LogTargetDefault::stillCopyOf(const RotationJournal& journal, const std::u16string& copy) const {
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

void LogTargetDefault::dropBackup(std::u16string& backup) {
  platform::deleteFile(backup);
  backup.clear();
  platform::syncFolder(folderOf(filePath));
  clearRotationJournal();
}

bool LogTargetDefault::publishCopy(const std::u16string& copy, std::u16string& backup, RotationJournal& journal) {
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

bool LogTargetDefault::writeRotationJournal(const RotationJournal& journal) {
  const std::string bytes = encodeRotationJournal(journal);
  platform::File file = platform::File::openRegular(rotationJournalPath(filePath), platform::Access::Write,
                                                    platform::Share::ReadWrite, platform::Disposition::CreateAlways);
  // Flushed: after a power loss too, the rename is not found without it.
  return file && file.write(bytes.data(), bytes.size()) && file.syncData();
}

void LogTargetDefault::clearRotationJournal() {
  const std::u16string path = rotationJournalPath(filePath);
  if (platform::deleteFile(path)) return;
  // Not deleted (Windows: a reader holds it without delete sharing): an
  // empty journal is none.
  platform::File file = platform::File::openRegular(path, platform::Access::Write, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (file) file.truncate(0);
}

bool LogTargetDefault::finishRotation() {
  const std::u16string path = rotationJournalPath(filePath);
  std::string bytes;
  {
    platform::File file = platform::File::openRegular(path, platform::Access::Read, platform::Share::ReadWrite,
                                                      platform::Disposition::OpenExisting);
    // The common case: no rotation was left half done.
    if (!file) return false;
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

bool LogTargetDefault::copyFileContents(const std::u16string& source, const std::u16string& destination,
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

void LogTargetDefault::truncateLogFile() {
  platform::File file = platform::File::openRegular(filePath, platform::Access::Write, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  if (file) file.truncate(0);
  fileHandle.close();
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

void LogTargetDefault::cleanUpBackups(const std::u16string& newest) {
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
  const CleanUpPlan plan = planCleanUp(folder, platform::listFolderFiles(folder, base), base, extension, today,
                                       yesterday, newestName, rotation_.keptFiles);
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
