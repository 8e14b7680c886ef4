#include "logging/log_targets.h"

#include <cstdio>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "logging/log_locations.h"
#include "logging/log_rotation.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"
#include "utils/wide_format.h"

namespace ostrel {

namespace {
const bool kLittleEndian = [] {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}();
}  // namespace

// ---- Construction ---------------------------------------------------------

LogTargetBase::LogTargetBase() {
  // The rule reads fileName, which holds "Ostrel.log" by now.
  threshold = thresholdFromSwitchFiles(fileName);
}

// Closes nothing: the derived target owns what is open.
LogTargetBase::~LogTargetBase() = default;

bool LogTargetBase::askSilent() {
  outputState_ = 1;
  return false;
}

LogTargetDefault::LogTargetDefault()
    : header(systemInformationHeader()),
      file_(*this, filePath, fileName, fileHandle, wideOutput, threshold, lastRecordTime) {
  name = u"Brennet";
}

// fileHandle and the lock's handle close with their owners.
LogTargetDefault::~LogTargetDefault() = default;

// ---- Open and close -------------------------------------------------------

bool LogTargetDefault::open() {
  if (!enabled) return false;
  if (filePath.empty()) {
    std::u16string folder;
    if (!platform::tempFolder(folder)) return false;
    const uint32_t made = platform::createDirectoryTree(folder);
    if (made != platform::kErrorSuccess && made != platform::kErrorAlreadyExists &&
        made != platform::kErrorFileExists) {
      return false;
    }
    if (!joinPath(folder, fileName)) return false;
    filePath = folder;
  }
  file_.open();
  isOpen = true;
  return true;
}

bool LogTargetDefault::openFile(platform::File& handle) { return file_.openFile(handle); }

bool LogTargetDefault::close() {
  file_.close();
  isOpen = false;
  return true;
}

// ---- Writing a record -----------------------------------------------------

// Out of line, so that the record's own steps around it stay inline.
std::u16string_view LogTargetDefault::formatMessage(const char16_t* format, va_list* args) {
  return formatter_.message(format, args, pendingCut_);
}

std::u16string_view LogTargetDefault::formatMessage(const char* format, va_list* args) {
  return formatter_.message(format, args, pendingCut_);
}

void LogTargetDefault::buildRecord(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                                   const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                                   std::u16string_view message, std::u16string& record) {
  const uint64_t millis = recordTime != 0 ? recordTime : Clock::nowMillis();
  lastRecordTime = static_cast<int64_t>(millis / 1000);
  // The cut that the formatting of this message asked for, if any.
  const MessageCut cut = pendingCut_;
  pendingCut_ = MessageCut::None;
  const char16_t* const columns[6] = {c1, c2, c3, c4, c5, c6};
  formatter_.append(millis, level, columns, message, cut, separator, record);
}

void LogTargetDefault::emit(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                            const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                            std::u16string_view message) {
  record_.clear();
  buildRecord(recordTime, level, c1, c2, c3, c4, c5, c6, message, record_);
  if (wideOutput) {
    writeLine(std::u16string_view(record_));
  } else {
    writeLine(recordUtf8(record_, narrowLine_));
  }
}

uint64_t LogTargetDefault::layOutLine(const LogCall& call) {
  va_list copy;
  // Every target of a name formats the same captured list.
  va_copy(copy, *call.args);
  const uint64_t line = recordLine_.build(call.level, call.columns, separator, call.format, copy);
  va_end(copy);
  return line;
}

void LogTargetDefault::emitFormatted(const LogCall& call, int64_t line) {
  // Laid out again when it was not yet, or when a step under the lock (a
  // header, say) laid out another line since.
  if (line == kNotLaidOut || (line != 0 && !recordLine_.holds(static_cast<uint64_t>(line)))) {
    line = static_cast<int64_t>(layOutLine(call));
  }
  // The time is read under the lock: records of every writer stand in the
  // order of their stamps.
  const uint64_t millis = call.recordTime != 0 ? call.recordTime : Clock::nowMillis();
  if (line != 0) {
    const std::u16string_view text = recordLine_.stamped(millis);
    lastRecordTime = static_cast<int64_t>(millis / 1000);
    writeLine(text.substr(0, text.size() - 2));
    return;
  }

  // The general way, masked and cut as any wide message.
  const char16_t* const (&texts)[6] = call.columns.texts;
  emit(millis, call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
       formatMessage(call.format, call.args));
}

bool LogTargetBase::writeCall(const LogCall& call) {
  const char16_t* const (&texts)[6] = call.columns.texts;
  if (call.narrow()) {
    return write(call.level, texts[0], texts[1], texts[2], texts[3], call.narrowColumns[0], call.narrowColumns[1],
                 call.narrowFormat, call.args, call.recordTime, call.lockRequested);
  }
  return write(call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], call.format, call.args,
               call.recordTime, call.lockRequested);
}

// The two writes are the record path with the call they were given.
bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  writeCall(wideCall(level, {{c1, c2, c3, c4, c5, c6}, {}, 0}, format, args, recordTime, lockRequested));
  return true;
}

bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char* c5, const char* c6, const char* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  // Checked before the columns are widened: a call below the threshold
  // costs nothing more.
  if (level < threshold) return true;
  const NarrowColumns columns(c5, c6);
  writeCall(columns.call(level, c1, c2, c3, c4, format, args, recordTime, lockRequested));
  return true;
}

bool LogTargetDefault::writeCall(const LogCall& call) {
  if (call.level < threshold) return true;
  if (silent()) return true;
  // The common record, a formatted wide call under the lock into a UTF-16
  // log, goes the short way below; every other call (and a header due
  // first) the steps out of line, so that the common one saves few
  // registers and tests each of its cases once.
  if (call.args == nullptr || call.narrow() || !call.lockRequested || !wideOutput) {
    writeOther(call);
    return true;
  }
  // Laid out before the lock is taken: other writers wait only for its
  // time stamp and its append.
  uint64_t line = layOutLine(call);
  LockTurn turn(lockForRecord() ? file_.namedLock() : nullptr);
  if (file_.headerDue()) writeHeaderFirst(call);
  // Laid out again when a step under the lock (a header, say) laid out
  // another line since.
  if (line != 0 && !recordLine_.holds(line)) line = layOutLine(call);
  // The time is read under the lock: records of every writer stand in the
  // order of their stamps.
  const uint64_t millis = call.recordTime != 0 ? call.recordTime : Clock::nowMillis();
  if (line == 0) {
    emitGeneral(call, millis);
    return true;
  }
  const std::u16string_view text = recordLine_.stamped(millis);
  lastRecordTime = static_cast<int64_t>(millis / 1000);
  // What writeLine does with this line (it has its CR LF already), without
  // the virtual call, when no derived class could have replaced writeLine.
  if (ownLines_ > 0) {
    appendLine(text.data(), text.size() * sizeof(char16_t));
  } else {
    writeRecordLine(text);
  }
  return true;
}

void LogTargetDefault::writeRecordLine(std::u16string_view text) {
  if (ownLines_ == 0) ownLines_ = kLittleEndian && typeid(*this) == typeid(LogTargetDefault) ? 1 : -1;
  if (ownLines_ > 0) {
    appendLine(text.data(), text.size() * sizeof(char16_t));
  } else {
    writeLine(std::u16string_view(text.data(), text.size() - 2));
  }
}

void LogTargetDefault::writeHeaderFirst(const LogCall& call) {
  const char16_t* const (&texts)[6] = call.columns.texts;
  writeHeader(kInfo, texts[0], texts[1], texts[2], texts[3], nullptr, false);
}

void LogTargetDefault::emitGeneral(const LogCall& call, uint64_t millis) {
  // The general way, masked and cut as any wide message.
  const char16_t* const (&texts)[6] = call.columns.texts;
  emit(millis, call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
       formatMessage(call.format, call.args));
}

void LogTargetDefault::writeOther(const LogCall& call) {
  // Not both formatted and under the lock here: nothing is laid out first.
  const bool formatted = call.args != nullptr && !call.narrow() && wideOutput;
  const bool held = call.lockRequested && lockForRecord();
  LockTurn turn(held ? file_.namedLock() : nullptr);
  const char16_t* const (&texts)[6] = call.columns.texts;
  if (file_.headerDue()) writeHeader(kInfo, texts[0], texts[1], texts[2], texts[3], nullptr, false);
  // The header lines above reuse the message and record buffers, so any
  // other message is formatted only now.
  if (formatted) {
    emitFormatted(call, kNotLaidOut);
    return;
  }
  const std::u16string_view message =
      call.narrow() ? formatMessage(call.narrowFormat, call.args) : formatMessage(call.format, call.args);
  emit(call.recordTime, call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], message);
}

// ---- The log folder -------------------------------------------------------

const char16_t* LogTargetDefault::logFileName() const { return kInstallLogName; }

bool LogTargetDefault::setLogFolder(const char16_t* folder) {
  if (debugChannelOutput_) {
    // The debugger target writes no file: it takes the log's path and name
    // and makes no folder, log or lock.
    std::u16string path = filePath;
    if (folder != nullptr && *folder != u'\0') {
      path = folder;
    } else {
      defaultLogFolder(path);
    }
    enabled = joinPath(path, logFileName());
    if (!enabled) return false;
    filePath = path;
    fileName = logFileName();
    return true;
  }
  if (folder != nullptr && *folder != u'\0') {
    filePath = folder;
  } else {
    std::u16string fallback;
    if (defaultLogFolder(fallback) && !makeOwnFolders(fallback)) {
      // The temporary folder is shared by every user of the machine (/tmp
      // on POSIX): what another user made or linked there first would take
      // this user's log, and its clean-up, wherever that user likes.
      fileHandle.close();
      enabled = false;
      return false;
    }
    if (!fallback.empty()) filePath = fallback;
    if (!platform::isDirectory(filePath)) platform::createDirectoryTree(filePath);
  }
  if (!joinPath(filePath, logFileName())) {
    enabled = false;
    return false;
  }
  // What follows may fail for a moment only (the log held, a folder at its
  // path): no reason to stay closed for good. The records try again.
  enabled = true;
  fileHandle.close();
  std::u16string newName;
  getFileName(filePath, newName);
  fileName = newName;
  // An open target goes on writing at the new place; one not yet open
  // makes its log there (or finds it) and closes it again.
  return isOpen ? file_.moveOpenLog() : file_.probe();
}

// ---- Line output and reports ----------------------------------------------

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

void LogTargetDefault::writeLine(std::u16string_view line) {
  // The record line has its CR LF behind it already: no copy.
  if (kLittleEndian && recordLine_.isLine(line)) {
    appendLine(line.data(), (line.size() + 2) * sizeof(char16_t));
    return;
  }
  writeLineCopy(line);
}

void LogTargetDefault::writeLineCopy(std::u16string_view line) {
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
  const SegmentState entry = file_.segment();
  const bool wasPending = entry == SegmentState::HeaderDue;
  file_.setSegment(SegmentState::Going);
  // A segment begins with its mark: one that could not be appended when the
  // file was made (a full disk) comes now, and while it cannot, no line
  // goes out and the segment's header stays due.
  uint64_t start = 0;
  platform::FileIdentity file;
  const bool toFile = !debugChannelOutput_ && fileHandle.valid() && fileHandle.size(start) &&
                      fileHandle.identity(file);
  if (toFile && start == 0) {
    if (!file_.appendMarkIfEmpty(fileHandle)) {
      file_.setSegment(SegmentState::HeaderDue);
      return;
    }
    fileHandle.size(start);
  }
  size_t written = 0;
  // Lines lost on the way (a full disk, a file size limit) are counted by
  // the file: the block stops at the first.
  const uint64_t lostBefore = file_.linesLost();
  try {
    for (const std::u16string& text : lines) {
      write(level, c1, c2, c3, c4, nullptr, nullptr, text.c_str(), nullptr, 0, lockRequested);
      if (file_.linesLost() != lostBefore) break;
      ++written;
    }
  } catch (...) {
    // The first line's own record failed (its buffer could not grow):
    // nothing of this block is in the log, so a header that was due is
    // still due. One that was not stays so: a given block that could not
    // go out starts no segment, and the own header has no place mid-log.
    if (written == 0 && wasPending) file_.setSegment(SegmentState::HeaderDue);
    throw;
  }
  if (file_.linesLost() == lostBefore) return;
  // A line of the block did not get in (a full disk, a file size limit).
  // Held by this writer all along, the log has nobody's lines behind the
  // block: what got in of it is cut off again, and a header that was due
  // is still due, to come whole. Without the lock what got in stays.
  platform::FileIdentity now;
  const bool held = file_.lockHeld();
  if (written != 0 && !(toFile && held && fileHandle.identity(now) && now == file && fileHandle.truncate(start))) {
    return;
  }
  if (wasPending) file_.setSegment(SegmentState::HeaderDue);
}

}  // namespace ostrel

// ---- The debugger-output target -------------------------------------------

LogTargetConsole::LogTargetConsole() {
  debugChannelOutput_ = true;
  outputState_ = 0;
}

bool LogTargetConsole::askSilent() {
  outputState_ = platform::debugOutputEnabled() ? 1 : -1;
  return outputState_ < 0;
}

void LogTargetConsole::writeLine(std::string_view line) {
  std::u16string wide;
  if (!line.empty()) {
    const int units = platform::utf8ToUtf16(line.data(), static_cast<int>(line.size()), nullptr, 0);
    if (units <= 0) return;
    wide.resize(static_cast<size_t>(units));
    platform::utf8ToUtf16(line.data(), static_cast<int>(line.size()), &wide[0], units);
  }
  writeLine(std::u16string_view(wide));
}

void LogTargetConsole::writeLine(std::u16string_view line) { platform::debugOutputLine(line.data(), line.size()); }

bool LogTargetConsole::open() {
  // Nothing to make ready: the channel needs no file, and with no lock
  // holder (namedLock stays null) a record takes no lock either. The file
  // target of the same log runs its size checks.
  isOpen = true;
  return true;
}
