// A log that another process holds without write sharing when the target
// opens (a virus scanner, a backup agent, a log viewer): the target is ready
// all the same, keeps its records, and once the log is released takes it
// within a second of record time, behind everything the file held.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "logging/logging_test_support.h"
#include "support/temp_dir.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using logging_tests::writeAt;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

using HeldLogTest = LogFolderTest;

std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST_F(HeldLogTest, ALogHeldWithoutWriteSharingIsTakenOnceReleasedAndKeepsWhatItHeld) {
  const struct {
    const char* name;
    DWORD share;
  } cases[] = {{"shared for reading", FILE_SHARE_READ}, {"not shared at all", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = "\xFF\xFE" + utf16le(u"a line of an earlier workflow\r\n");
    ASSERT_TRUE(writeBytes(logPath(), earlier));
    HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(logPath().c_str()), GENERIC_READ, c.share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ostrel::LogTargetDefault target;
    EXPECT_FALSE(target.setLogFolder(logs.c_str())) << "the probe got the held log";
    EXPECT_TRUE(target.enabled);
    ASSERT_TRUE(target.open());
    const uint64_t t = clock.millis();
    int n = 0;
    for (; n < 10; ++n) writeAt(target, t + 50u * static_cast<uint64_t>(n), 30, u"record %d", n);
    ASSERT_TRUE(CloseHandle(held));
    writeAt(target, t + 900, 30, u"record %d", n++);
    EXPECT_EQ(readBytes(logPath()), earlier) << "tried again within the second";
    for (; n < 15; ++n) writeAt(target, t + 1000u + 10u * static_cast<uint64_t>(n), 30, u"record %d", n);
    target.close();

    const std::string bytes = readBytes(logPath());
    EXPECT_EQ(bytes.compare(0, earlier.size(), earlier), 0) << "what the log held is gone";
    const auto log = readLog(logPath());
    EXPECT_EQ(log.marks, 1u);
    ASSERT_EQ(log.lines.size(), 16u);
    EXPECT_EQ(log.lines[0], u"a line of an earlier workflow");
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(recordFields(log.lines[static_cast<size_t>(i) + 1]).back(),
                u"record " + testing_support::u16(std::to_string(i)))
          << i;
    }
    ASSERT_TRUE(platform::removeFile(logPath()));
  }
}

}  // namespace
