#include "logging/log_targets.h"

#include <cstdio>

#include "logging/log_locations.h"
#include "logging/log_rotation.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"

namespace ostrel {

// ---- Construction ---------------------------------------------------------

LogTargetBase::LogTargetBase() {
  // The rule reads fileName, which holds "Ostrel.log" by now.
  threshold = thresholdFromSwitchFiles(fileName);
}

// Closes nothing: the derived target owns what is open.
LogTargetBase::~LogTargetBase() = default;

LogTargetDefault::LogTargetDefault()
    : header(systemInformationHeader()),
      file_(*this, filePath, fileName, fileHandle, wideOutput, threshold, lastRecordTime) {
  name = u"Brennet";
  message_[0] = u'\0';
  narrowMessage_[0] = '\0';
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
  if (args == nullptr) return std::u16string_view(format);
  va_list copy;
  // Every target of a name formats the same captured list. One unit more
  // than a record keeps tells a message that must be cut.
  va_copy(copy, *args);
  const size_t length = formatWideV(message_, kMessageCapacity + 1, format, copy);
  va_end(copy);
  // Cut once masked, as for UTF-16 output: a mask can make even a short
  // text longer than a record keeps.
  pendingCut_ = MessageCut::Units;
  if (length < kMessageCapacity) return std::u16string_view(message_, length);
  // Perhaps longer than a record keeps: formatted again in full (up to a
  // bound), for masking comes before the cut.
  va_copy(copy, *args);
  longMessage_ = formatWideStringV(kMessageFormatLimit, format, copy);
  va_end(copy);
  return longMessage_;
}

namespace {
// UTF-8 to UTF-16 into a reused buffer; malformed input becomes U+FFFD.
void widen(const char* text, size_t length, std::u16string& out) {
  out.clear();
  if (text == nullptr || length == 0) return;
  const int units = platform::utf8ToUtf16(text, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return;
  out.resize(static_cast<size_t>(units));
  const int written = platform::utf8ToUtf16(text, static_cast<int>(length), &out[0], units);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
}
}  // namespace

std::u16string_view LogTargetDefault::formatMessage(const char* format, va_list* args) {
  if (args == nullptr) {
    widen(format, std::char_traits<char>::length(format), wideMessage_);
    return wideMessage_;
  }
  // The library's own formatter, as for wide formats: no format writes
  // memory, and both builds give the same text.
  va_list copy;
  va_copy(copy, *args);
  size_t length = formatNarrowV(narrowMessage_, kMessageCapacity, format, copy);
  va_end(copy);
  const char* text = narrowMessage_;
  std::string whole;
  if (length + 1 >= kMessageCapacity) {
    // Perhaps longer than a record keeps: formatted again in full (up to a
    // bound), for masking comes before the cut, which buildRecord makes.
    va_copy(copy, *args);
    whole = formatNarrowStringV(kMessageFormatLimit, format, copy);
    va_end(copy);
    text = whole.data();
    length = whole.size();
  }
  // Cut once masked: a mask can make even a short text longer than a
  // record keeps.
  pendingCut_ = MessageCut::Utf8Bytes;
  widen(text, length, wideMessage_);
  return wideMessage_;
}

void LogTargetDefault::emit(uint64_t recordTime, LogLevel level, const char16_t* c1, const char16_t* c2,
                            const char16_t* c3, const char16_t* c4, const char16_t* c5, const char16_t* c6,
                            std::u16string_view message) {
  record_.clear();
  buildRecord(recordTime, level, c1, c2, c3, c4, c5, c6, message, record_);
  if (wideOutput) {
    writeLine(std::u16string_view(record_));
    return;
  }
  narrowLine_.clear();
  const int bytes = platform::utf16ToUtf8(record_.data(), static_cast<int>(record_.size()), nullptr, 0);
  if (bytes > 0) {
    narrowLine_.resize(static_cast<size_t>(bytes));
    platform::utf16ToUtf8(record_.data(), static_cast<int>(record_.size()), &narrowLine_[0], bytes);
  }
  writeLine(std::string_view(narrowLine_));
}

bool LogTargetBase::writeCall(const LogCall& call) {
  const char16_t* const (&texts)[6] = call.columns.texts;
  return write(call.level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], call.format, call.args, 0,
               true);
}

bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  if (level < threshold) return true;
  if (debugChannelOutput_ && debugChannelOff()) return true;
  const RecordColumns columns{{c1, c2, c3, c4, c5, c6}, {}, false};
  writeWide(level, columns, format, args, recordTime, lockRequested);
  return true;
}

bool LogTargetDefault::writeCall(const LogCall& call) {
  if (call.level < threshold) return true;
  if (debugChannelOutput_ && debugChannelOff()) return true;
  writeWide(call.level, call.columns, call.format, call.args, 0, true);
  return true;
}

void LogTargetDefault::writeWide(LogLevel level, const RecordColumns& columns, const char16_t* format, va_list* args,
                                 uint64_t recordTime, bool lockRequested) {
  // The common record is laid out before the lock is taken: other writers
  // wait only for its time stamp and its append.
  const bool formatted = args != nullptr && wideOutput;
  const int64_t line =
      formatted && lockRequested ? static_cast<int64_t>(layOutLine(level, columns, format, args)) : kNotLaidOut;
  const bool held = lockRequested && lockForRecord();
  LockTurn turn(held ? file_.namedLock() : nullptr);
  const char16_t* const (&texts)[6] = columns.texts;
  if (file_.headerDue()) writeHeader(kInfo, texts[0], texts[1], texts[2], texts[3], nullptr, false);
  // The header lines above reuse the message and record buffers, so any
  // other message is formatted only now.
  if (formatted) {
    emitFormatted(recordTime, level, columns, format, args, line);
  } else {
    emit(recordTime, level, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], formatMessage(format, args));
  }
}

bool LogTargetDefault::write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                             const char16_t* c4, const char* c5, const char* c6, const char* format,
                             va_list* args, uint64_t recordTime, bool lockRequested) {
  if (level < threshold) return true;
  if (debugChannelOutput_ && debugChannelOff()) return true;
  const bool held = lockRequested && lockForRecord();
  LockTurn turn(held ? file_.namedLock() : nullptr);
  if (file_.headerDue()) writeHeader(kInfo, c1, c2, c3, c4, nullptr, false);
  widen(c5, c5 ? std::char_traits<char>::length(c5) : 0, column5_);
  widen(c6, c6 ? std::char_traits<char>::length(c6) : 0, column6_);
  const std::u16string_view message = formatMessage(format, args);
  emit(recordTime, level, c1, c2, c3, c4, column5_.c_str(), column6_.c_str(), message);
  return true;
}

}  // namespace ostrel

// ---- The debugger-output target -------------------------------------------

LogTargetConsole::LogTargetConsole() { debugChannelOutput_ = true; }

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
