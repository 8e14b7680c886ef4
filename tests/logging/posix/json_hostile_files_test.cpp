// Install.jsonl under the rules of Install.log's path: never written
// through a link, a hard link, a FIFO or a folder planted at its name; and
// as root in a folder that others may write, a file that another user may
// change is set aside and root begins its own. POSIX only (links, FIFOs,
// owners); the cases with an owner run as root only.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "logging/log_target_json.h"
#include "logging/logging_test_support.h"
#include "support/json_check.h"

using logging_tests::LogFolderTest;
using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

namespace {

constexpr uid_t kNobody = 65534;

class JsonHostileFilesTest : public LogFolderTest {
 protected:
  std::u16string jsonPath() const { return logs + u"/Install.jsonl"; }
  void clearLogs() {
    for (const auto& name : platform::listFolder(logs, u"")) {
      const std::string path = u8(logs + u"/" + name);
      if (::rmdir(path.c_str()) != 0) ::unlink(path.c_str());
    }
  }
  // One session of the JSON log: opened, two records, closed.
  void writeRecords() {
    ostrel::LogTargetJson target;
    target.setLogFolder(logs.c_str());
    target.open();
    logging_tests::writeAt(target, clock.millis(), 30, u"record %d", 1);
    logging_tests::writeAt(target, clock.millis(), 30, u"record %d", 2);
    target.close();
  }
};

TEST_F(JsonHostileFilesTest, NothingIsWrittenThroughAnEntryPlantedAtItsName) {
  const std::u16string victim = root.file(u"victim.txt");
  const std::string victimText = "not a log\n";
  const struct {
    const char* name;
    std::function<bool(const std::string& path)> plant;
  } cases[] = {
      {"link to another file", [&](const std::string& path) { return ::symlink(u8(victim).c_str(), path.c_str()) == 0; }},
      {"dangling link",
       [&](const std::string& path) { return ::symlink(u8(root.file(u"nothing")).c_str(), path.c_str()) == 0; }},
      {"hard link to another file",
       [&](const std::string& path) { return ::link(u8(victim).c_str(), path.c_str()) == 0; }},
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLogs();
    platform::removeFile(root.file(u"nothing"));
    ASSERT_TRUE(writeBytes(victim, victimText));
    ASSERT_TRUE(c.plant(u8(jsonPath())));
    writeRecords();
    EXPECT_EQ(readBytes(victim), victimText);
    EXPECT_EQ(platform::fileKind(root.file(u"nothing")), platform::FileKind::Missing);
    struct stat st {};
    ASSERT_EQ(::lstat(u8(jsonPath()).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink == 1) << "the planted entry was replaced by a log";
  }
}

TEST_F(JsonHostileFilesTest, RootSetsAsideAFileAnotherUserMayChangeAndBeginsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only: it hands files to another uid";
  ASSERT_EQ(0, ::chmod(u8(logs).c_str(), 01777));
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool setAside;
  } cases[] = {
      {"another user's, 0644", kNobody, 0644, true},
      {"another user's, 0600", kNobody, 0600, true},
      {"root's, writable by others", 0, 0666, true},
      {"root's, writable by its group", 0, 0664, true},
      {"root's own, 0644", 0, 0644, false},
  };
  const std::string theirs = "{\"their\":1}\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLogs();
    ASSERT_TRUE(writeBytes(jsonPath(), theirs));
    ASSERT_EQ(0, ::chown(u8(jsonPath()).c_str(), c.owner, c.owner));
    ASSERT_EQ(0, ::chmod(u8(jsonPath()).c_str(), c.mode));
    writeRecords();
    struct stat st {};
    ASSERT_EQ(0, ::lstat(u8(jsonPath()).c_str(), &st));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
    const std::string bytes = readBytes(jsonPath());
    EXPECT_EQ(bytes.compare(0, theirs.size(), theirs) == 0, !c.setAside) << bytes;
    EXPECT_NE(bytes.find("record 2"), std::string::npos);
    // Set aside as a backup of the JSON log, their bytes whole.
    const auto names = platform::listFolder(logs, u"Install ");
    ASSERT_EQ(names.size(), c.setAside ? 1u : 0u);
    if (c.setAside) {
      EXPECT_EQ(names[0].substr(names[0].size() - 6), u".jsonl");
      EXPECT_EQ(readBytes(logs + u"/" + names[0]), theirs);
    }
  }
}

}  // namespace
