// A full disk, stood in for by a file-size limit (RLIMIT_FSIZE) in a forked
// child with SIGXFSZ ignored: every write past the limit fails with EFBIG,
// as writes on a full disk fail with ENOSPC. POSIX only: Windows has no
// per-process file-size limit. The last cases use a real full file system:
// a small tmpfs mounted over the log folder and filled (root only).
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_host.h"
#include "in_child.h"
#include "logging/log_targets.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::u8;

void limitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(90);
}


class FullDiskTest : public BridgeTest {};

// The log has reached its limit and the disk is full: the size check tries
// to rotate, the backup copy fails, and the log is neither cut nor changed.
// Every record written meanwhile fails, and nothing crashes.
TEST_F(FullDiskTest, RotationOnAFullDiskKeepsTheLogWhole) {
  testing_support::TempDir folder;
  const std::u16string log = folder.file(u"Install.log");
  constexpr uint64_t kLimit = 10485760;  // the INFO rotation size
  ASSERT_TRUE(testing_support::makeSizedFile(log, kLimit, std::string("\xFF\xFE", 2) + std::string(4094, 'a')));
  const std::string headBefore = testing_support::readBytes(log).substr(0, 8192);

  const int code = inChild([&] {
    limitFileSize(1 << 20);  // the backup gets 1 MB of the 10, then the disk is full
    ostrel::LogTargetDefault target;
    target.filePath = log;
    target.fileName = u"hardening-full-" + testing_support::u16(std::to_string(::getpid())) + u".log";
    if (!target.open()) return 2;
    for (int n = 0; n < 50; ++n) {
      target.write(30, u"", u"", u"", u"", u"", u"", u"record on a full disk", nullptr, 0, true);
    }
    // A later check tries again and fails again.
    target.lastRecordTime = target.lastCheckTime() + 900;
    target.write(30, u"", u"", u"", u"", u"", u"", u"after the next check", nullptr, 0, true);
    target.close();
    return 0;
  });
  EXPECT_EQ(0, code);
  const std::string after = testing_support::readBytes(log);
  EXPECT_EQ(kLimit, after.size()) << "the log was cut or written to";
  EXPECT_EQ(headBefore, after.substr(0, 8192));
}

// A file-size limit at an odd byte count cuts a record inside a UTF-16
// unit. The writer, holding the lock, cuts the log back to where that record
// began: the log keeps an even length and whole lines, and the next writer's
// record is read as it was written.
TEST_F(FullDiskTest, AShortWriteIsCutBackSoTheNextRecordIsWhole) {
  testing_support::TempDir folder;
  const std::u16string log = folder.file(u"Install.log");
  const std::u16string lockName = u"hardening-short-" + testing_support::u16(std::to_string(::getpid())) + u".log";
  auto openTarget = [&](ostrel::LogTargetDefault& target) {
    target.filePath = log;
    target.fileName = lockName;
    return target.open();
  };
  const int code = inChild([&] {
    ostrel::LogTargetDefault target;
    if (!openTarget(target)) return 2;
    target.write(30, u"", u"", u"", u"", u"", u"", u"whole record", nullptr, 0, true);
    uint64_t size = 0;
    {
      platform::File file =
          platform::File::open(log, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
      if (!file || !file.size(size)) return 3;
    }
    limitFileSize(size + 101);  // the next record stops inside a unit
    for (int n = 0; n < 5; ++n) target.write(30, u"", u"", u"", u"", u"", u"", u"cut short", nullptr, 0, true);
    target.close();
    return 0;
  });
  ASSERT_EQ(0, code);
  ostrel::LogTargetDefault next;
  ASSERT_TRUE(openTarget(next));
  next.write(30, u"", u"", u"", u"", u"", u"", u"next host", nullptr, 0, true);
  next.close();
  const std::string bytes = testing_support::readBytes(log);
  EXPECT_EQ(bytes.size() % 2, 0u) << "the log's UTF-16 text is shifted by a byte";
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  ASSERT_GE(text.size(), 1u);
  EXPECT_EQ(text[0], 0xFEFF);
  std::vector<std::u16string> lines;
  size_t start = 1;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a torn line at the end";
  ASSERT_EQ(lines.size(), 2u) << u8(text);
  EXPECT_NE(lines[0].find(u" | whole record"), std::u16string::npos);
  EXPECT_NE(lines[1].find(u" | next host"), std::u16string::npos);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 12), u" | next host");
}

// A whole workflow on a full disk: no byte reaches Install.log or
// Summary.htm. The library goes on: the host gets every result and its
// completion event with the summary path that was tried, and the failed
// write of Summary.htm is reported and counted in the exit summary, seen on
// the debugger channel (stderr, a pipe, which no file-size limit stops).
TEST_F(FullDiskTest, WorkflowGoesOnAndReportsTheFailedSummary) {
  placeWorker();
  script("install event 16 0 1 2 3\n");
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"stderr");
  std::string errors;
  const int code = inChild(
      [&] {
        limitFileSize(0);
        if (start() != 0) return 10;
        if (action(u"install", u"<DriverInfo/>") != 0) return 11;
        const auto events = HostEvents::take();
        if (events.size() != 1 || events[0].kind != 4 || !events[0].hasSummaryPath ||
            events[0].summaryPath != summaryFile()) {
          return 12;
        }
        return end() == 0 ? 0 : 13;
      },
      &errors);
  testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
  EXPECT_EQ(0, code) << errors;
  EXPECT_NE(errors.find("[ERROR]"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Failed to write in file"), std::string::npos) << errors;
  EXPECT_NE(errors.find(" - 0 fatal error(s), 1 error(s)"), std::string::npos) << errors;
  EXPECT_NE(errors.find("END Corvane Setup"), std::string::npos) << errors;
  // Nothing reached the files: Install.log holds no record, Summary.htm no text.
  EXPECT_TRUE(testing_support::readBytes(installLog()).empty());
  EXPECT_TRUE(testing_support::readBytes(summaryFile()).empty());
}

// A small tmpfs mounted at a folder, to be filled to its last block;
// unmounted when it goes. Mounting needs root: mounted() tells whether it
// is there.
class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      why_ = "not root";
      return;
    }
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
      why_ = std::string("mount refused: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  void fill() const {
    const int fd = ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Whether one more byte can be written: it must not.
  bool full() const {
    const int fd = ::open((folder_ + "/probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    const bool wrote = ::write(fd, "x", 1) == 1;
    ::close(fd);
    ::unlink((folder_ + "/probe").c_str());
    return !wrote;
  }

 private:
  std::string folder_;
  std::string why_;
  bool mounted_ = false;
};

// A whole workflow with the log folder on a file system that is really
// full: the lock file beside the log can be named but not given a block.
// Mapping a file without blocks and writing through the map ended every
// workflow with SIGBUS. The workflow goes on: every call answers 0, the
// process ends normally with its END banner on the debugger channel, no
// byte reaches Install.log, and the lost records are reported there once
// (the log's target of the workflow; the exit summary goes on counting the
// workflow's own errors only). The same with a
// lock file of the right size left without blocks (grown by ftruncate, as
// a process that died on it left it).
TEST_F(FullDiskTest, WorkflowOnARealFullFileSystemEndsNormally) {
  placeWorker();
  script("install event 16 0 1 2 3\n");
  const std::u16string log = installLog();
  const std::string folder = testing_support::u8(log.substr(0, log.rfind(u'/')));
  ASSERT_EQ(platform::createDirectoryTree(testing_support::u16(folder)), platform::kErrorSuccess);
  for (const bool leftLockFile : {false, true}) {
    SCOPED_TRACE(leftLockFile ? "a lock file without blocks left there" : "no lock file yet");
    FullFileSystem disk(folder);
    if (!disk.mounted()) GTEST_SKIP() << "needs a file system of its own to fill: " << disk.why();
    if (leftLockFile) {
      // A first workflow, with room, makes the lock file (the one file
      // beginning with "." in the folder); its blocks are then given back,
      // its size kept, and the log emptied.
      ASSERT_EQ(0, inChild([&] { return start() == 0 && end() == 0 ? 0 : 1; }));
      int punched = 0;
      for (const auto& name : platform::listFolder(testing_support::u16(folder), u"")) {
        const std::string path = folder + "/" + testing_support::u8(name);
        if (testing_support::u8(name).rfind(".", 0) != 0) continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        // Whole pages: a part of one would only be zeroed.
        const off_t page = ::sysconf(_SC_PAGESIZE);
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, (st.st_size + page - 1) / page * page), 0) << path;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_EQ(st.st_blocks, 0);
        ::close(fd);
        ++punched;
      }
      ASSERT_EQ(punched, 1);
      ASSERT_EQ(::truncate(testing_support::u8(log).c_str(), 0), 0);
    }
    disk.fill();
    ASSERT_TRUE(disk.full());
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"stderr");
    std::string errors;
    const int code = inChild(
        [&] {
          if (start() != 0) return 10;
          if (action(u"install", u"<DriverInfo/>") != 0) return 11;
          return end() == 0 ? 0 : 13;
        },
        &errors);
    testing_support::setEnvironment("VESKIN_DEBUG_OUTPUT", u"");
    EXPECT_EQ(0, code) << "the workflow ended by signal " << (code > 128 ? code - 128 : 0) << "\n" << errors;
    EXPECT_NE(errors.find("END Corvane Setup"), std::string::npos) << errors;
    size_t reports = 0;
    for (size_t at = errors.find(" cannot be written, so its records are lost"); at != std::string::npos;
         at = errors.find(" cannot be written, so its records are lost", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, 1u) << errors;
    EXPECT_NE(errors.find("[ERROR]"), std::string::npos) << errors;
    EXPECT_NE(errors.find(" - 0 fatal error(s), 0 error(s)"), std::string::npos) << errors;
    EXPECT_TRUE(testing_support::readBytes(log).empty());
  }
}

}  // namespace
}  // namespace bridgetest
