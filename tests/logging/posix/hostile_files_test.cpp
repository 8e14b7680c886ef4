// Entries at the log's paths that are not what they seem: symbolic links,
// FIFOs, modes of the log, an append-only log. POSIX only: a folder holds
// no FIFO on Windows, links there are reparse points that Wine does not make.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "logging/log_rotation.h"
#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::ChildProcess;
using testing_support::makeSizedFile;
using testing_support::readBytes;
using testing_support::siblingProgram;
using testing_support::u8;
using testing_support::writeBytes;

namespace {

const std::string kMark("\xFF\xFE");
constexpr uint64_t kLimit = 10485760;
// A child that blocks on a FIFO never ends by itself: this bounds the wait.
constexpr uint32_t kChildTimeoutMs = 60000;

class HostileFilesTest : public LogFolderTest {
 protected:
  std::u16string inLogs(const std::u16string& name) const { return logs + platform::pathSeparator() + name; }
  std::u16string inTemp(const std::u16string& name) const { return temp + platform::pathSeparator() + name; }
  std::vector<std::u16string> files() const {
    auto names = platform::listFolder(logs, u"");
    // The log's lock object lives beside it; it is no log.
    names.erase(std::remove(names.begin(), names.end(), u".Install.log.lock"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs "logging_child open <logs>"; answers its exit code, -1 when it hung.
  int openInChild(const std::u16string& channel = std::u16string()) {
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", channel);
    ChildProcess child;
    const bool started = child.start(siblingProgram(u"logging_child"), {u"open", logs});
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
    if (!started) return -2;
    const int code = child.wait(kChildTimeoutMs);
    if (code == -1) child.kill();
    return code;
  }
};

// A link swapped in at the log's path under a running writer is read
// through by nothing: the size check does not follow it, so no backup of the
// file it points at is made.
TEST_F(HostileFilesTest, ALinkAtTheLogIsNeitherReadNorCopied) {
  const std::u16string secret = root.file(u"secret.bin");
  ASSERT_TRUE(makeSizedFile(secret, kLimit, kMark + "secret"));
  ASSERT_EQ(::chmod(u8(secret).c_str(), 0600), 0);
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  ASSERT_TRUE(platform::removeFile(logPath()));
  ASSERT_EQ(::symlink(u8(secret).c_str(), u8(logPath()).c_str()), 0);
  EXPECT_FALSE(target->checkRotation());
  target->write(30, u"", u"", u"", u"", u"", u"", u"after the swap", nullptr, 0, true);
  EXPECT_EQ(files(), std::vector<std::u16string>{u"Install.log"});
  EXPECT_EQ(readBytes(secret).size(), kLimit);
}

// The lines of the target's own header, in the order they are written.
std::vector<std::u16string> headerLines(const ostrel::LogTargetDefault& target) {
  std::vector<std::u16string> lines{target.header.firstLine};
  for (const auto& entry : target.header.entries) lines.push_back(entry.first + entry.second);
  lines.push_back(target.header.lastLine);
  return lines;
}

// Something that is no regular file planted at the log's path under a
// running writer (a link to a device, to another file or to nothing, a
// FIFO, a folder): nothing is written through it, and while it is there the
// writer has no log open. That is news for nobody else: the generation
// count moves once, when the writer finds its old file gone from the path,
// not at every record it cannot write (which would make every other writer
// reopen for each of them). Once the path is free again the records resume
// within a second or two, in a new segment that begins with its mark and
// header, once.
TEST_F(HostileFilesTest, AWriterLockedOutOfItsLogByAPlantedEntryDoesNotStormTheOthers) {
  const std::u16string other = root.file(u"other.txt");
  const std::string otherText = "not a log";
  const struct {
    const char* name;
    std::function<bool(const std::string& path)> plant;
  } cases[] = {
      {"link to /dev/null", [](const std::string& path) { return ::symlink("/dev/null", path.c_str()) == 0; }},
      {"link to another file",
       [&](const std::string& path) { return ::symlink(u8(other).c_str(), path.c_str()) == 0; }},
      {"dangling link",
       [&](const std::string& path) { return ::symlink(u8(root.file(u"nothing")).c_str(), path.c_str()) == 0; }},
      {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    ASSERT_TRUE(writeBytes(other, otherText));
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    const uint64_t t = clock.millis();
    logging_tests::writeAt(*target, t, 30, u"record %d", 0);
    const uint32_t before = target->namedLock()->generation();
    ASSERT_TRUE(platform::removeFile(logPath()));
    ASSERT_TRUE(c.plant(u8(logPath())));
    // Ten records a second for five seconds, none of which can be written.
    int n = 1;
    for (; n <= 50; ++n) logging_tests::writeAt(*target, t + 100u * static_cast<uint64_t>(n), 30, u"record %d", n);
    EXPECT_LE(target->namedLock()->generation() - before, 1u) << "the count moved with the records";
    EXPECT_EQ(readBytes(other), otherText);
    ASSERT_TRUE(platform::removeFile(logPath()));
    const int freed = n;
    for (; n <= 100; ++n) logging_tests::writeAt(*target, t + 100u * static_cast<uint64_t>(n), 30, u"record %d", n);
    const auto log = readLog(logPath());
    ASSERT_FALSE(log.lines.empty()) << "the records did not resume";
    EXPECT_TRUE(log.startsWithMark);
    EXPECT_EQ(log.marks, 1u);
    const std::vector<std::u16string> header = headerLines(*target);
    ASSERT_GT(log.lines.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(recordFields(log.lines[i]).back(), header[i]) << i;
    size_t headers = 0;
    int first = -1;
    int last = -1;
    for (const auto& line : log.lines) {
      const std::u16string message = recordFields(line).back();
      headers += message == header.front() ? 1 : 0;
      int record = -1;
      if (std::sscanf(u8(message).c_str(), "record %d", &record) == 1) {
        if (first < 0) first = record;
        EXPECT_TRUE(last < 0 || record == last + 1) << "record " << record << " after " << last;
        last = record;
      }
    }
    EXPECT_EQ(headers, 2u) << "the rule above and below the header, once each";
    EXPECT_LE(first, freed + 20) << "the records resumed only after " << first - freed;
    EXPECT_EQ(last, 100);
    target->close();
  }
}

// A link at a switch file is no switch, and neither is a FIFO; reading one
// never blocks.
TEST_F(HostileFilesTest, LinksAndFifosAtSwitchFilesCountAsAbsent) {
  const std::u16string plain = root.file(u"plain.txt");
  ASSERT_TRUE(writeBytes(plain, "keeplogs"));
  const struct {
    const char* name;
    const char16_t* file;
    bool fifo;
  } cases[] = {
      {"link at Ostrel.trace", u"Ostrel.trace", false},
      {"link at Ostrel.debug", u"Ostrel.debug", false},
      {"link at pym.trace", u"pym.trace", false},
      {"FIFO at pym.debug", u"pym.debug", true},
      {"FIFO at pym.trace", u"pym.trace", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = u8(inTemp(c.file));
    ::unlink(path.c_str());
    ASSERT_EQ(c.fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink(u8(plain).c_str(), path.c_str()), 0);
    ostrel::LogTargetDefault target;
    EXPECT_EQ(target.threshold, 30);
    ::unlink(path.c_str());
  }
}

// Links named like the log's backups or set-aside files, pointing out of
// the folder (to a file, to a folder with a file in it): the clean-up after
// a rotation takes the names for its own and removes at most the links,
// never what they point at.
TEST_F(HostileFilesTest, TheCleanUpNeverDeletesWhatALinkNamedLikeABackupPointsAt) {
  const std::u16string victim = root.file(u"victim.log");
  const std::u16string folder = root.file(u"victims");
  ASSERT_TRUE(writeBytes(victim, "victim"));
  ASSERT_EQ(::mkdir(u8(folder).c_str(), 0700), 0);
  ASSERT_TRUE(writeBytes(folder + u"/inside.log", "inside"));
  const struct {
    const char16_t* name;
    std::u16string target;
  } links[] = {
      {u"Install 2020-1-1 00-00-00.log", victim},
      {u"Install_old", victim},
      {u"Install 2020-1-2 00-00-00.log", folder},
      {u"Install_folder", folder},
      {u"Install 2020-1-3 00-00-00.log", folder + u"/inside.log"},
  };
  for (const auto& link : links) ASSERT_EQ(::symlink(u8(link.target).c_str(), u8(inLogs(link.name)).c_str()), 0);
  ASSERT_TRUE(makeSizedFile(logPath(), kLimit, kMark));
  auto target = makeTarget();
  ASSERT_TRUE(target->open());  // the size check rotates, then cleans up
  EXPECT_LT(readBytes(logPath()).size(), kLimit) << "no rotation";
  EXPECT_EQ(readBytes(victim), "victim");
  EXPECT_EQ(readBytes(folder + u"/inside.log"), "inside");
  EXPECT_TRUE(platform::isDirectory(folder));
  // The links were the clean-up's to remove: they are gone.
  struct stat st {};
  for (const auto& link : links) EXPECT_NE(::lstat(u8(inLogs(link.name)).c_str(), &st), 0) << u8(link.name);
}

// The "keeplogs" switch in the log folder is read by the size check while
// the lock is held: a FIFO there must not hang the writer (and so every
// other writer), and a link there is not followed. Either counts as no
// switch, so the clean-up runs.
TEST_F(HostileFilesTest, KeepLogsSwitchThatIsAFifoOrALinkDoesNotKeepTheLogs) {
  const std::u16string plain = root.file(u"plain.txt");
  ASSERT_TRUE(writeBytes(plain, "keeplogs"));
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    for (const auto& name : platform::listFolder(logs, u"")) ::unlink(u8(inLogs(name)).c_str());
    const std::string path = u8(inLogs(u"pym.trace"));
    ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::symlink(u8(plain).c_str(), path.c_str()), 0);
    ASSERT_TRUE(writeBytes(inLogs(u"Install 2020-1-1 00-00-00.log"), "old"));
    ASSERT_TRUE(makeSizedFile(logPath(), kLimit, kMark));
    ASSERT_EQ(openInChild(), 0) << "the size check hung or failed";
    EXPECT_FALSE(platform::exists(inLogs(u"Install 2020-1-1 00-00-00.log")));
    EXPECT_LT(readBytes(logPath()).size(), kLimit);
  }
}

// A FIFO at the log's path is refused at once, with a report on the
// debugger channel, instead of blocking the host for good.
TEST_F(HostileFilesTest, AFifoAtTheLogIsRefusedWithAReport) {
  ASSERT_EQ(::mkfifo(u8(logPath()).c_str(), 0600), 0);
  const std::u16string channel = root.file(u"debug-output.txt");
  EXPECT_EQ(openInChild(channel), 5);
  const std::string report = readBytes(channel);
  EXPECT_NE(report.find("[ERROR]"), std::string::npos) << report;
  EXPECT_NE(report.find(u8(logPath()) + " is not a regular file"), std::string::npos) << report;
}

// The backup is readable by whoever may read the log, and by nobody else.
TEST_F(HostileFilesTest, TheBackupTakesTheLogsPermissions) {
  for (const mode_t mode : {0600, 0640, 0604, 0644}) {
    SCOPED_TRACE(mode);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(inLogs(name));
    ASSERT_TRUE(makeSizedFile(logPath(), kLimit, kMark));
    ASSERT_EQ(::chmod(u8(logPath()).c_str(), mode), 0);
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    struct stat st;
    ASSERT_EQ(::stat(u8(inLogs(u"Install 2026-12-18 09-05-07.log")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

bool setAppendOnly(const std::u16string& path, bool on) {
  const int fd = ::open(u8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// An append-only log cannot be cut: it is not copied into a backup again at
// every check, and the refusal is reported once, in the log itself.
TEST_F(HostileFilesTest, AnAppendOnlyLogIsNotCopiedAgainAndAgain) {
  ASSERT_TRUE(makeSizedFile(logPath(), kLimit, kMark));
  if (!setAppendOnly(logPath(), true)) GTEST_SKIP() << "the file system or the user cannot set append-only";
  struct Restore {
    std::u16string path;
    ~Restore() { setAppendOnly(path, false); }
  } restore{logPath()};
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  for (int check = 0; check < 3; ++check) {
    target->checkRotation();
    clock.advanceSeconds(1);
  }
  EXPECT_EQ(files(), std::vector<std::u16string>{u"Install.log"});
  const std::string bytes = readBytes(logPath());
  EXPECT_GT(bytes.size(), kLimit);
  std::string needle;
  for (char c : std::string("cannot be cut")) needle += std::string{c, '\0'};
  size_t reports = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u);
  // The report is a whole record line.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

}  // namespace
