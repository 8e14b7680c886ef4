// A process running as root in a log folder that others may write (mode
// 1777, as a careless set-up leaves it) never writes a log that another
// user may change: owned by another user, or writable by its group or by
// others. It sets that file aside under a backup's name, says so in the
// log it begins, which is its own (owned by root, 0644 or tighter). POSIX
// only, and as root: the ownership of a file is given away with chown to
// an unused uid, which needs no user of that number.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using logging_tests::writeAt;
using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

namespace {

constexpr uid_t kNobody = 65534;

using ForeignLogTest = LogFolderTest;

std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST_F(ForeignLogTest, RootSetsAsideALogAnotherUserMayChangeAndBeginsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool setAside;
  } cases[] = {
      {"another user's, 0666", kNobody, 0666, true},
      {"another user's, 0644", kNobody, 0644, true},
      {"another user's, empty", kNobody, 0600, true},
      {"root's, writable by others", 0, 0646, true},
      {"root's, writable by its group", 0, 0664, true},
      {"root's own, 0644", 0, 0644, false},
  };
  const std::u16string lockFile = logs + u"/.Install.log.lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(logs + u"/" + name);
    const std::string theirs =
        std::string(c.name).find("empty") != std::string::npos ? "" : "\xFF\xFE" + utf16le(u"their line\r\n");
    ASSERT_TRUE(writeBytes(logPath(), theirs));
    ASSERT_EQ(0, ::chown(u8(logPath()).c_str(), c.owner, c.owner));
    ASSERT_EQ(0, ::chmod(u8(logPath()).c_str(), c.mode));
    // Their lock file beside it, which root neither maps nor writes.
    const std::string lockBytes(64, 'L');
    ASSERT_TRUE(writeBytes(lockFile, lockBytes));
    ASSERT_EQ(0, ::chown(u8(lockFile).c_str(), kNobody, kNobody));

    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    writeAt(*target, clock.millis(), 30, u"root's record");
    target->close();

    struct stat st {};
    ASSERT_EQ(0, ::lstat(u8(logPath()).c_str(), &st));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(readBytes(lockFile), lockBytes);
    auto names = platform::listFolder(logs, u"Install ");
    const auto log = readLog(logPath());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(recordFields(log.lines.back()).back(), u"root's record");
    if (!c.setAside) {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(log.lines.front(), u"their line");
      EXPECT_EQ(log.lines.size(), 2u);
      continue;
    }
    // Theirs, whole and still theirs, under a backup's name.
    ASSERT_EQ(names.size(), 1u);
    const std::u16string backup = logs + u"/" + names[0];
    EXPECT_EQ(readBytes(backup), theirs);
    struct stat aside {};
    ASSERT_EQ(0, ::lstat(u8(backup).c_str(), &aside));
    EXPECT_EQ(aside.st_uid, c.owner);
    // Root's own log: said once, at its beginning, then its records.
    ASSERT_EQ(log.lines.size(), 2u);
    const auto said = recordFields(log.lines.front());
    EXPECT_EQ(said[1], u"[ERROR]");
    EXPECT_NE(said.back().find(u"set aside as " + backup), std::u16string::npos) << u8(said.back());
  }
}

}  // namespace
