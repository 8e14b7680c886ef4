/*
 * Turns a log file's raw bytes back into lines and fields that tests can compare, and feeds
 * targets records with a chosen time. A second kind of target keeps its calls in memory instead of
 * writing them, and can note itself in a list shared with other targets. The fixture at the end
 * prepares the folders that file-based tests log into.
 */
#include "logging/logging_test_support.h"

#include <cstdio>

#include "support/temp_dir.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"

namespace logging_tests {

LogContent readLog(const std::u16string& path) {
  LogContent content;
  content.exists = platform::exists(path);
  const std::string bytes = testing_support::readBytes(path);
  std::u16string text;
  // An odd last byte has no partner and is dropped, so a shifted file shows only in the raw byte
  // count.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts a byte such as FF could sign-extend and overwrite the other half;
    // FF FE must give 0xFEFF.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  content.startsWithMark = !text.empty() && text[0] == 0xFEFF;
  for (char16_t unit : text) content.marks += unit == 0xFEFF ? 1 : 0;
  size_t start = content.startsWithMark ? 1 : 0;
  // `start` ends up just past the last CR LF, so what remains is the unfinished line, or nothing.
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    content.lines.push_back(text.substr(start, end - start));
  }
  content.tail = text.substr(start);
  return content;
}

std::vector<std::u16string> recordFields(const std::u16string& line) {
  std::vector<std::u16string> fields;
  size_t start = 0;
  // Nine cuts at most, so a separator inside the message stays in the tenth field. A line with
  // fewer separators gives fewer fields, but at least one: "a | b" gives two.
  while (fields.size() < 9) {
    const size_t cut = line.find(u" | ", start);
    if (cut == std::u16string::npos) break;
    fields.push_back(line.substr(start, cut - start));
    start = cut + 3;
  }
  fields.push_back(line.substr(start));
  return fields;
}

void writeAt(ostrel::LogTargetBase& target, uint64_t recordTime, ostrel::LogLevel level, const char16_t* format,
             ...) {
  va_list args;
  va_start(args, format);
  target.write(level, u"", u"Brennet", u"Brennet", u"", u"", u"", format, &args, recordTime, true);
  va_end(args);
}

RecordingTarget::RecordingTarget(const std::u16string& targetName, std::vector<RecordingTarget*>* order)
    : order_(order) {
  name = targetName;
}

bool RecordingTarget::open() {
  ++opens;
  return openResult;
}

bool RecordingTarget::close() {
  ++closes;
  return closeResult;
}

bool RecordingTarget::write(ostrel::LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                            const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* format,
                            va_list* args, uint64_t recordTime, bool lockRequested) {
  Call call{level, {c1 ? c1 : u"", c2 ? c2 : u"", c3 ? c3 : u"", c4 ? c4 : u"", c5 ? c5 : u"", c6 ? c6 : u""}, {},
            false};
  // Without arguments the format is the message itself, and any percent signs in it stay as they
  // are.
  if (args == nullptr) {
    call.message = format;
  } else {
    char16_t buffer[4095];
    va_list copy;
    // Formatting consumes a list, so it works on a copy and the caller's can still be read from
    // its start.
    va_copy(copy, *args);
    formatWideV(buffer, 4095, format, copy);
    va_end(copy);
    call.message = buffer;
  }
  calls.push_back(call);
  lastRecordTime = recordTime;
  lastLockRequested = lockRequested;
  if (order_) order_->push_back(this);
  return true;
}

bool RecordingTarget::write(ostrel::LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                            const char16_t* c4, const char* c5, const char* c6, const char* format, va_list* args,
                            uint64_t recordTime, bool lockRequested) {
  std::string message = format;
  if (args != nullptr) {
    char buffer[4095];
    va_list copy;
    va_copy(copy, *args);
    // Longer messages are cut to 4094 characters plus the terminating null.
    std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    message = buffer;
  }
  Call call{level,
            {c1 ? c1 : u"", c2 ? c2 : u"", c3 ? c3 : u"", c4 ? c4 : u"", testing_support::u16(c5 ? c5 : ""),
             testing_support::u16(c6 ? c6 : "")},
            testing_support::u16(message),
            true};
  calls.push_back(call);
  lastRecordTime = recordTime;
  lastLockRequested = lockRequested;
  if (order_) order_->push_back(this);
  return true;
}

}  // namespace logging_tests

namespace logging_tests {

LogFolderTest::LogFolderTest() {
  temp = root.file(u"tmp");
  logs = root.file(u"logs");
  platform::createDirectoryTree(temp);
  platform::createDirectoryTree(logs);
  tempOverride = std::make_unique<testing_support::ScopedTempFolder>(temp);
}

std::unique_ptr<ostrel::LogTargetDefault> LogFolderTest::makeTarget() {
  auto target = std::make_unique<ostrel::LogTargetDefault>();
  // An ASSERT would not compile here, as it returns without a value.
  EXPECT_TRUE(target->setLogFolder(logs.c_str()));
  return target;
}

}  // namespace logging_tests
