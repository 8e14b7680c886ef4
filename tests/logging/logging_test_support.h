// logging_test_support.h - reading logs back, and a target that records.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_targets.h"

namespace logging_tests {

// A UTF-16LE log file read back.
struct LogContent {
  bool exists = false;
  bool startsWithMark = false;
  size_t marks = 0;                 // FF FE units anywhere in the text
  std::vector<std::u16string> lines;  // each ended by CR LF in the file
  std::u16string tail;              // text after the last CR LF (a torn line)
};
LogContent readLog(const std::u16string& path);

// The ten fields of a record: time stamp, [LEVEL], six columns, thread id,
// message (which may itself hold the separator).
std::vector<std::u16string> recordFields(const std::u16string& line);

// write() with a captured argument list, record time and locking.
void writeAt(ostrel::LogTargetBase& target, uint64_t recordTime, ostrel::LogLevel level, const char16_t* format,
             ...);

// Records every call it gets; open and close answer what they are told.
class RecordingTarget : public ostrel::LogTargetBase {
 public:
  struct Call {
    ostrel::LogLevel level;
    std::u16string columns[6];
    std::u16string message;
    bool narrow;
  };

  explicit RecordingTarget(const std::u16string& targetName, std::vector<RecordingTarget*>* order = nullptr);

  bool openFile(platform::File&) override { return true; }
  bool open() override;
  bool close() override;
  bool write(ostrel::LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char* c5, const char* c6, const char* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  bool write(ostrel::LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char16_t* c5, const char16_t* c6, const char16_t* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  void writeHeader(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                   const ostrel::LogHeader*, bool) override {}
  void writeLine(std::string_view) override {}
  void writeLine(std::u16string_view) override {}

  bool openResult = true;
  bool closeResult = true;
  int opens = 0;
  int closes = 0;
  std::vector<Call> calls;
  uint64_t lastRecordTime = 1;
  bool lastLockRequested = false;

 private:
  std::vector<RecordingTarget*>* order_;
};

}  // namespace logging_tests

#include <memory>

#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace logging_tests {

// A fresh log folder and an empty temporary folder (no switch files), with
// the clock pinned to 2026-12-18 09:05:07.042, UTC as the local zone.
class LogFolderTest : public ::testing::Test {
 protected:
  LogFolderTest();

  std::u16string logPath() const { return logs + platform::pathSeparator() + u"Install.log"; }
  // A target pointed at the log folder (not yet open).
  std::unique_ptr<ostrel::LogTargetDefault> makeTarget();

  testing_support::TempDir root;
  std::u16string temp;
  std::u16string logs;
  std::unique_ptr<testing_support::ScopedTempFolder> tempOverride;
  testing_support::FakeClock clock{2026, 12, 18, 9, 5, 7, 42};
};

}  // namespace logging_tests
