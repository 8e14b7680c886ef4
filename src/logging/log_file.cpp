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

// ---- Reports of the file side ----------------------------------------------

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
