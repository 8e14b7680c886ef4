#include "logging/log_file.h"

#include <cstring>
#include <new>
#include <vector>

#include "logging/log_targets.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"

namespace ostrel {

const char16_t kHeaderRule[] = u"******************************************************************************";
static_assert(sizeof(kHeaderRule) / sizeof(kHeaderRule[0]) == 79, "78 asterisks");

LogHeader systemInformationHeader() {
  LogHeader header;
  header.firstLine = kHeaderRule;
  header.lastLine = kHeaderRule;
  header.entries[u"Bit: "] = intToWString(getOSBitness());
  std::u16string text;
  if (getOSBuildNumber(text)) header.entries[u"OS Build Version: "] = text;
  text.clear();
  if (getLocaleCode(text)) header.entries[u"OS Locale: "] = text;
  OSVersion version;
  const bool haveVersion = getOSVersion(version);
  text.clear();
  if (getOSName(version, text)) header.entries[u"OS Name: "] = text;
  text.clear();
  if (haveVersion && getOSVersionString(version, text)) header.entries[u"OS Version: "] = text;

  std::u16string quen;
  if (getAppInstallFolder(quen)) {
    std::u16string relative = u"Quen";
    relative += platform::pathSeparator();
    relative += u"Fennick.exe";
    std::u16string fileVersion;
    if (appendPath(quen, relative) && fileExists(quen) && getFileVersion(quen, fileVersion)) {
      header.entries[u"Quen Version: "] = fileVersion;
    }
  }
  return header;
}

namespace {
const bool kLittleEndian = [] {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}();
}  // namespace

// ---- Opening the log file -------------------------------------------------

LogTargetDefault::LogStart LogTargetDefault::probeLogStart() const {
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

bool LogTargetDefault::startsWithUTF16Mark() const {
  const LogStart start = probeLogStart();
  return start == LogStart::Missing || start == LogStart::Marked || start == LogStart::Refused ||
         start == LogStart::Busy;
}

bool LogTargetDefault::appendMarkIfEmpty(platform::File& handle) {
  uint64_t size = 0;
  if (!handle.size(size) || size != 0) return false;
  if (wideOutput) return handle.append(kUtf16Mark, sizeof kUtf16Mark);
  return handle.append(kUtf8Mark, sizeof kUtf8Mark);
}

bool LogTargetDefault::openFile(platform::File& handle) {
  startedSegment_ = false;
  const LogStart start = probeLogStart();
  if (start == LogStart::Refused) {
    // A FIFO, a folder, a device or a link at the log's path: never opened
    // (a FIFO would block the host for good, a link would write elsewhere).
    handle.close();
    reportOpenFailed(u"openFile: " + filePath + u" is not a regular file; nothing is written to it");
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
      setAside = lastBackupPath;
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
                     intToWString(static_cast<int32_t>(error)));
    return false;
  }
  openFailureReported_ = false;
  // A created file, or an empty one (a cut segment, a log emptied from
  // outside), begins with its mark, appended like every line. A new
  // segment all the same when the mark does not get in (a full disk): its
  // header, which is then due, brings the mark first.
  uint64_t size = 0;
  if (handle.size(size) && size == 0) {
    startedSegment_ = true;
    appendMarkIfEmpty(handle);
  }
  if (!setAside.empty()) {
    reportProblem(u"openFile: " + filePath +
                      u" could be changed by another user (its owner or its permissions); it was set aside as " +
                      setAside + u" and a log of this process's own begun",
                  true, &handle);
  }
  return true;
}

void LogTargetDefault::openForAppend(platform::File& handle) {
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

bool LogTargetDefault::reopenLog() {
  fileHandle.close();
  const bool opened = openFile(fileHandle);
  if (startedSegment_) headerPending = true;
  // Whichever step opens it first (a record that could not be written, a
  // generation count moved on, a move from outside), the lines kept for
  // the log go in before anything else of this target's.
  if (opened && awaitingLog_) appendKeptLines();
  return opened;
}

bool LogTargetDefault::followMovedLog() {
  // The other writers hold the same old file: the count tells them too.
  if (NamedLock* lock = generationLock()) lock->advanceGeneration();
  if (!reopenLog()) return false;
  // Moved with its folder (renamed, replaced): the writers of the log from
  // now on take the lock found beside it, and so does this one. Only once
  // the log is there again: a folder that is gone has no lock to take.
  if (fileLock_ == nullptr) followLockFile();
  return true;
}

bool LogTargetDefault::followLockFile() {
  if (!namedLock || !namedLock->stale() || !namedLock->reopen(lockFolder(), fileName)) return false;
  // The count of the lock taken now is the one its writers advance.
  seenGeneration_ = namedLock->generation();
  return true;
}

bool LogTargetDefault::movedFromOutside() const {
  platform::FileIdentity mine;
  platform::FileIdentity live;
  if (!fileHandle.valid() || !fileHandle.identity(mine)) return false;
  if (platform::pathIdentity(filePath, live)) return live != mine;
  // Nothing to compare with: moved only when nothing is there (a path that
  // cannot be looked at now, in a folder that may not be looked into, is
  // left to the next check, and the handle goes on writing the log).
  return platform::nothingAt(filePath);
}

NamedLock* LogTargetDefault::generationLock() const { return fileLock_ != nullptr ? fileLock_ : namedLock.get(); }

void LogTargetDefault::reportOpenFailed(const std::u16string& message) {
  // The console target shares the file target's path: the file target
  // alone speaks of the file.
  if (openFailureReported_ || debugChannelOutput_) return;
  openFailureReported_ = true;
  reportProblem(message, false);
}

void LogTargetDefault::reportProblem(const std::u16string& message, bool intoLog, platform::File* into) {
  std::u16string record;
  // A report is no record of the caller's: the record time stays.
  const int64_t recordTime = lastRecordTime;
  buildRecord(0, kError, nullptr, u"Brennet", u"OstrelUtils", u"FileUtils", nullptr, nullptr, message, record);
  lastRecordTime = recordTime;
  platform::debugOutputLine(record.data(), record.size());
  platform::File& log = into != nullptr ? *into : fileHandle;
  if (intoLog && !debugChannelOutput_ && log.valid()) {
    record.append(u"\r\n", 2);
    log.append(record.data(), record.size() * sizeof(char16_t));
  }
}

bool LogTargetDefault::appendFailed(const void* data, size_t size) {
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
  if (headerPending) {
    // The log was made afresh: a new segment, whose header comes first. Its
    // lines reuse the buffers the line may lie in, so the line is kept aside.
    const std::string line(static_cast<const char*>(data), size);
    writeHeader(kInfo, nullptr, nullptr, nullptr, nullptr, nullptr, false);
    return appendAgain(line.data(), line.size());
  }
  return appendAgain(data, size);
}

void LogTargetDefault::keepLine(const void* data, size_t size) {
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

void LogTargetDefault::appendKeptLines() {
  awaitingLog_ = false;
  std::string kept;
  kept.swap(keptLines_);
  const uint64_t notKept = linesNotKept_;
  linesNotKept_ = 0;
  // A new file is a new segment: its header first, as for any other. A log
  // that held something already goes on behind it: the kept lines are this
  // process's first, from its own first record on.
  if (headerPending) writeHeader(kInfo, nullptr, nullptr, nullptr, nullptr, nullptr, false);
  if (!kept.empty()) appendAgain(kept.data(), kept.size());
  if (notKept != 0) {
    std::u16string message = u"open: the log file ";
    message += filePath;
    message += u" could not be opened when logging began; ";
    message += intToWString(static_cast<int32_t>(notKept > INT32_MAX ? INT32_MAX : notKept));
    message += u" records written until it could be are missing here";
    reportProblem(message, true);
  }
}

// ---- Line output ----------------------------------------------------------

void LogTargetDefault::writeLine(std::u16string_view line) {
  // The record line has its CR LF behind it already: no copy.
  if (kLittleEndian && recordLine_.isLine(line)) {
    appendLine(line.data(), (line.size() + 2) * sizeof(char16_t));
    return;
  }
  // The line and its CRLF leave in one append.
  line_.assign(line.data(), line.size());
  line_.append(u"\r\n", 2);
  if (!kLittleEndian) {
    for (char16_t& unit : line_) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
  }
  appendLine(line_.data(), line_.size() * sizeof(char16_t));
}

void LogTargetDefault::writeLine(std::string_view line) {
  narrowLine_.assign(line.data(), line.size());
  narrowLine_.append("\r\n", 2);
  appendLine(narrowLine_.data(), narrowLine_.size());
}

void LogTargetDefault::cutBackShortLine(size_t landed) {
  // Part of the line reached the file (a full disk, a file-size limit).
  // Under the lock nobody wrote behind it, so the file is cut back to where
  // the line began: no fragment for the next record to be glued to, and a
  // UTF-16 log never gets an odd length. Without the lock another writer's
  // line may follow it already, and the file is left alone.
  if (landed != 0 && namedLock && namedLock->held()) {
    uint64_t length = 0;
    if (fileHandle.size(length) && length >= landed) fileHandle.truncate(length - landed);
  }
}

bool LogTargetDefault::appendAgain(const void* data, size_t size) {
  size_t landed = 0;
  if (fileHandle.append(data, size, &landed)) return true;
  cutBackShortLine(landed);
  return false;
}

void LogTargetDefault::appendCameShort(const void* data, size_t size, size_t landed) {
  const uint32_t error = platform::lastError();
  cutBackShortLine(landed);
  const bool hadLog = fileHandle.valid();
  lineLost_ = !appendFailed(data, size);
  // Without a log open the line is kept for it (awaitingLog_) or its loss
  // was said with the failed open: only a write into an open log is news.
  if (lineLost_ && hadLog) reportWriteFailed(error);
  // Not even the first line of the file got in (a full disk when it was
  // made, a file size limit): the segment has not begun, and its mark and
  // header come before the next line that does.
  uint64_t length = 0;
  if (lineLost_ && fileHandle.size(length) && length == 0) headerPending = true;
}

void LogTargetDefault::reportWriteFailed(uint32_t error) {
  // Once: on a full disk every record fails the same way, and the channel
  // would carry nothing else. Not into the log, which cannot be written.
  if (writeFailedReported_) return;
  writeFailedReported_ = true;
  std::u16string message = u"write: the log file ";
  message += filePath;
  message += u" cannot be written, so its records are lost. Error code: ";
  message += intToWString(static_cast<int32_t>(error));
  reportProblem(message, false);
}

void LogTargetDefault::endTornTail() {
  uint64_t length = 0;
  bool lineOpen = false;
  {
    platform::File file = platform::File::openRegular(filePath, platform::Access::Read, platform::Share::ReadWrite,
                                               platform::Disposition::OpenExisting);
    if (!file || !file.size(length)) return;
    const uint64_t mark = wideOutput ? sizeof kUtf16Mark : sizeof kUtf8Mark;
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

// ---- The header block -----------------------------------------------------

void LogTargetDefault::writeHeader(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                                   const char16_t* c4, const LogHeader* given, bool lockRequested) {
  // A given block to merge is folded into a copy of the target's own, which
  // replaces it only once every line is made: an allocation that fails
  // before then leaves the own header as it was, not merged in part.
  const bool merging = given != nullptr && given->merge;
  LogHeader merged;
  if (merging) {
    merged = header;
    if (!given->firstLine.empty()) merged.firstLine = given->firstLine;
    for (const auto& entry : given->entries) merged.entries[entry.first] = entry.second;
    if (!given->lastLine.empty()) merged.lastLine = given->lastLine;
  }
  // Every line is made before the first goes out, so that an allocation
  // that fails leaves the header due for the next record rather than half
  // written; and the lines are copies, for they go through write, which
  // must not see the block change under it.
  const LogHeader& block = merging ? merged : (given != nullptr ? *given : header);
  std::vector<std::u16string> lines;
  lines.reserve(block.entries.size() + 2);
  if (!block.firstLine.empty()) lines.push_back(block.firstLine);
  for (const auto& entry : block.entries) lines.push_back(entry.first + entry.second);
  if (!block.lastLine.empty()) lines.push_back(block.lastLine);
  if (merging) {
    header.firstLine.swap(merged.firstLine);
    header.entries.swap(merged.entries);
    header.lastLine.swap(merged.lastLine);
  }
  const bool wasPending = headerPending;
  headerPending = false;
  // A segment begins with its mark: one that could not be appended when the
  // file was made (a full disk) comes now, and while it cannot, no line
  // goes out and the segment's header stays due.
  uint64_t start = 0;
  platform::FileIdentity file;
  const bool toFile = !debugChannelOutput_ && fileHandle.valid() && fileHandle.size(start) &&
                      fileHandle.identity(file);
  if (toFile && start == 0) {
    if (!appendMarkIfEmpty(fileHandle)) {
      headerPending = true;
      return;
    }
    fileHandle.size(start);
  }
  size_t written = 0;
  lineLost_ = false;
  try {
    for (const std::u16string& text : lines) {
      write(level, c1, c2, c3, c4, nullptr, nullptr, text.c_str(), nullptr, 0, lockRequested);
      if (lineLost_) break;
      ++written;
    }
  } catch (...) {
    // The first line's own record failed (its buffer could not grow):
    // nothing of this block is in the log, so a header that was due is
    // still due. One that was not stays so: a given block that could not
    // go out starts no segment, and the own header has no place mid-log.
    if (written == 0 && wasPending) headerPending = true;
    throw;
  }
  if (!lineLost_) return;
  // A line of the block did not get in (a full disk, a file size limit).
  // Held by this writer all along, the log has nobody's lines behind the
  // block: what got in of it is cut off again, and a header that was due
  // is still due, to come whole. Without the lock what got in stays.
  platform::FileIdentity now;
  const bool held = namedLock && namedLock->held();
  if (written != 0 && !(toFile && held && fileHandle.identity(now) && now == file && fileHandle.truncate(start))) {
    return;
  }
  if (wasPending) headerPending = true;
}

}  // namespace ostrel
