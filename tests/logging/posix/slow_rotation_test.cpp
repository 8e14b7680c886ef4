// A rotation on a slow disk: the flush of the backup and of the folder take
// longer than other writers wait for the lock, and those append their
// record without it. The rotating process is stopped by ptrace at the
// system call that flushes its copy, so that the record lands there every
// time. POSIX only (ptrace).
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_rotation.h"
#include "logging/logging_test_support.h"
#include "logging/named_lock.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using testing_support::makeSizedFile;

namespace {

// The exit status of a child that the system does not let be traced.
constexpr int kNoTracing = 77;

class SlowRotationTest : public LogFolderTest {
 protected:
  bool traced = false;

  // Runs a rotation in a child; at each entry into a system call of the
  // given numbers, calls step with how many were met so far and the
  // child's id. The child ignores SIGXFSZ: a file size limit set on it
  // fails its writes instead, as a full disk does.
  template <typename Step>
  void rotateInTracedChild(const std::vector<long>& calls, Step step) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoTracing);
      raise(SIGSTOP);
      auto target = makeTarget();
      _exit(target->open() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    traced = !WIFEXITED(status) || WEXITSTATUS(status) != kNoTracing;
    if (!traced) return;
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    int met = 0;
    int pending = 0;
    for (;;) {
      ASSERT_EQ(ptrace(PTRACE_SYSCALL, child, nullptr, pending), 0);
      pending = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pending = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info), 0);
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      for (long call : calls) {
        if (static_cast<long>(info.entry.nr) == call) step(++met, child);
      }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  // The system calls of the traced child so far, for the choice of the
  // moment to kill it.
  struct CallsSeen {
    long call = 0;  // the one being entered
    int dataSyncs = 0;
    bool renamed = false;
    bool cut = false;
  };

  // Runs a rotation in a traced child and kills it (SIGKILL, while it holds
  // the lock) at the entry into the first system call for which killAt
  // answers true; before that, atEach sees every entry. Answers whether the
  // child was killed.
  bool rotateAndKill(const std::function<bool(const CallsSeen&)>& killAt,
                     const std::function<void(const CallsSeen&)>& atEach) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child < 0) return false;
    if (child == 0) {
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kNoTracing);
      raise(SIGSTOP);
      auto target = makeTarget();
      _exit(target->open() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    traced = !WIFEXITED(status) || WEXITSTATUS(status) != kNoTracing;
    if (!traced) return false;
    EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    CallsSeen seen;
    int pending = 0;
    for (;;) {
      if (ptrace(PTRACE_SYSCALL, child, nullptr, pending) != 0) break;
      pending = 0;
      if (waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) return false;
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
        pending = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) break;
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      seen.call = static_cast<long>(info.entry.nr);
      if (killAt(seen)) {
        ::kill(child, SIGKILL);
        while (waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      }
      atEach(seen);
      seen.dataSyncs += seen.call == SYS_fdatasync;
      seen.renamed = seen.renamed || seen.call == SYS_rename || seen.call == SYS_renameat || seen.call == SYS_renameat2;
      seen.cut = seen.cut || seen.call == SYS_ftruncate;
    }
    ::kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }

  // Appends one whole UTF-16 line to the log, as a writer without the lock does.
  void appendWithoutTheLock(const std::u16string& text) {
    const std::u16string line = text + u"\r\n";
    const int fd = ::open(testing_support::u8(logPath()).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const size_t bytes = line.size() * sizeof(char16_t);
    EXPECT_EQ(::write(fd, line.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(fd);
  }

  // Lines equal to text in the log and its backups.
  int timesKept(const std::u16string& text) {
    int seen = 0;
    for (const auto& name : platform::listFolder(logs, u"Install")) {
      for (const auto& line : readLog(logs + platform::pathSeparator() + name).lines) seen += line == text;
    }
    return seen;
  }
};

// Every record appended while the rotation flushes its copy, renames it and
// flushes the folder is in the log or the backup, once.
TEST_F(SlowRotationTest, RecordsAppendedWhileTheBackupIsFlushedAreKept) {
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
  appendWithoutTheLock(u"");  // the filler is one line of its own
  std::vector<std::u16string> appended;
  // A record at each of the first flushes and renames: those of the copy,
  // its name and the folder, then of what the backup gained since.
  rotateInTracedChild({SYS_fdatasync, SYS_fsync, SYS_rename, SYS_renameat, SYS_renameat2}, [&](int met, pid_t) {
    if (met > 5) return;
    appended.push_back(u"without the lock " + testing_support::u16(std::to_string(met)));
    appendWithoutTheLock(appended.back());
  });
  if (!traced) GTEST_SKIP() << "the system lets no process be traced";
  ASSERT_EQ(appended.size(), 5u);
  ASSERT_TRUE(platform::exists(logs + platform::pathSeparator() + u"Install 2026-12-18 09-05-07.log"));
  for (const auto& text : appended) {
    SCOPED_TRACE(testing_support::u8(text));
    EXPECT_EQ(timesKept(text), 1);
  }
}

// The disk fills up while the rotation renames its copy: what the log
// gained meanwhile cannot reach the backup, so the log is not cut and keeps
// everything. Once there is room, the next rotation goes through.
TEST_F(SlowRotationTest, ALogWhoseLateRecordsFindTheDiskFullIsNotCut) {
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
  appendWithoutTheLock(u"");
  const uint64_t copied = 10485764;
  const std::u16string late = u"appended while the copy was renamed";
  bool filled = false;
  rotateInTracedChild({SYS_rename, SYS_renameat, SYS_renameat2}, [&](int met, pid_t child) {
    if (met != 1) return;
    appendWithoutTheLock(late);
    const rlimit full = {copied, copied};
    filled = prlimit(child, RLIMIT_FSIZE, &full, nullptr) == 0;
  });
  if (!traced) GTEST_SKIP() << "the system lets no process be traced";
  ASSERT_TRUE(filled);
  EXPECT_EQ(platform::listFolder(logs, u"Install "), std::vector<std::u16string>{});
  EXPECT_EQ(timesKept(late), 1);
  EXPECT_EQ(readLog(logPath()).lines.size(), 2u);

  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  EXPECT_TRUE(platform::exists(logs + platform::pathSeparator() + u"Install 2026-12-18 09-05-07.log"));
  EXPECT_EQ(timesKept(late), 1);
}

// A rotating process killed at each step of its rotation, while it holds
// the lock: whoever holds the lock next finishes what it left, and every
// line of the log is then stored exactly once, in the log or its one
// backup. The next holder is a writer that opens the log (it takes the
// lock over from the dead one), a writer that had it open (its next
// record takes the lock over), or a writer that opens it after another
// process took the lock over without finishing anything (as an older
// writer does): its size check finds the journal.
TEST_F(SlowRotationTest, ARotationKilledAtAnyStepIsFinishedByTheNextHolder) {
  auto isRename = [](long call) { return call == SYS_rename || call == SYS_renameat || call == SYS_renameat2; };
  auto isUnlink = [](long call) { return call == SYS_unlink || call == SYS_unlinkat; };
  struct KillPoint {
    const char* name;
    std::function<bool(const CallsSeen&)> killAt;
    bool holdsTheLock;
  };
  const std::vector<KillPoint> points = {
      {"copying without the lock", [](const CallsSeen& s) { return s.call == SYS_fdatasync; }, false},
      {"lock taken again, journal being flushed", [](const CallsSeen& s) { return s.call == SYS_fdatasync && s.dataSyncs == 1; }, true},
      {"journal written, copy not renamed", [&](const CallsSeen& s) { return isRename(s.call); }, true},
      {"renamed, folder not flushed", [](const CallsSeen& s) { return s.renamed && s.call == SYS_fsync; }, true},
      {"inside the catch-up", [](const CallsSeen& s) { return s.renamed && s.call == SYS_fdatasync; }, true},
      {"caught up, not cut", [](const CallsSeen& s) { return s.renamed && s.call == SYS_ftruncate; }, true},
      {"cut, journal not cleared", [&](const CallsSeen& s) { return s.cut && isUnlink(s.call); }, true},
  };
  enum class Next { Opens, HadItOpen, AfterAnOlderWriter };
  const std::vector<std::pair<Next, const char*>> nexts = {
      {Next::Opens, "a writer that opens the log"},
      {Next::HadItOpen, "the next record of a writer that had the log open"},
      {Next::AfterAnOlderWriter, "a writer that opens the log after another took the lock over"}};
  const std::u16string late = u"appended while the copy was renamed";
  const std::u16string after = u"the next holder's record";
  int run = 0;
  for (const auto& point : points) {
    for (const auto& next : nexts) {
      SCOPED_TRACE(std::string(point.name) + ", then " + next.second);
      logs = root.file(u"logs-" + testing_support::u16(std::to_string(run++)));
      ASSERT_EQ(platform::createDirectoryTree(logs), platform::kErrorSuccess);
      std::unique_ptr<ostrel::LogTargetDefault> early;
      if (next.first == Next::HadItOpen) {
        early = makeTarget();
        ASSERT_TRUE(early->open());
      }
      // A log of 10 MiB (one line of zeros) past its limit.
      ASSERT_TRUE(makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
      appendWithoutTheLock(u"");
      bool appended = false;
      const bool killed = rotateAndKill(point.killAt, [&](const CallsSeen& s) {
        if (!appended && isRename(s.call)) {
          appended = true;
          appendWithoutTheLock(late);
        }
      });
      if (!traced) GTEST_SKIP() << "the system lets no process be traced";
      ASSERT_TRUE(killed);
      if (!appended) appendWithoutTheLock(late);
      if (next.first == Next::AfterAnOlderWriter) {
        NamedLock older;
        ASSERT_TRUE(older.createOrOpen(logs, u"Install.log"));
        ASSERT_TRUE(older.waitFor());
        EXPECT_EQ(older.tookOverAbandoned(), point.holdsTheLock);
        older.release();
      }
      if (next.first == Next::HadItOpen) {
        logging_tests::writeAt(*early, 0, ostrel::kInfo, u"%s", after.c_str());
        early->close();
      } else {
        auto target = makeTarget();
        ASSERT_TRUE(target->open());
        logging_tests::writeAt(*target, 0, ostrel::kInfo, u"%s", after.c_str());
        target->close();
      }
      // One backup at most, the log, and nothing left of the rotation but,
      // from a copy made without the lock, the copy (no backup: the next
      // rotation deletes it).
      const size_t backups = platform::listFolder(logs, u"Install ").size();
      EXPECT_LE(backups, 1u);
      if (point.holdsTheLock || next.first != Next::HadItOpen) {
        EXPECT_EQ(backups, 1u);
        EXPECT_FALSE(platform::exists(ostrel::rotationCopyPath(logPath())));
      }
      EXPECT_TRUE(readLog(ostrel::rotationJournalPath(logPath())).lines.empty());
      int fillers = 0;
      int afters = 0;
      for (const auto& name : platform::listFolder(logs, u"Install")) {
        if (name.find(u".rotating") != std::u16string::npos) continue;
        for (const auto& line : readLog(logs + platform::pathSeparator() + name).lines) {
          fillers += line.size() > 1000000;
          afters += line.size() > after.size() && line.compare(line.size() - after.size(), after.size(), after) == 0;
        }
      }
      EXPECT_EQ(fillers, 1) << "the 10 MiB line";
      EXPECT_EQ(timesKept(late), 1);
      EXPECT_EQ(afters, 1);
    }
  }
}

// The rotation copies the bulk of the log without the lock: other writers
// take it meanwhile (they used to wait for the whole copy). What they do
// to the log in that time makes the copy go: taken again, the lock tells
// the rotating process that the log is no longer what it copied, and it
// makes no backup of its own.
TEST_F(SlowRotationTest, TheCopyIsMadeWithoutTheLockAndGoesWhenTheLogChangedMeanwhile) {
  enum class Meanwhile { Rotated, CutFromOutside, Replaced };
  const struct {
    const char* name;
    Meanwhile what;
  } cases[] = {{"another writer rotated it", Meanwhile::Rotated},
               {"it was copied and cut from outside", Meanwhile::CutFromOutside},
               {"it was renamed and a new one made", Meanwhile::Replaced}};
  const std::u16string line = u"written while the copy was made";
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs = root.file(u"logs-" + testing_support::u16(std::to_string(run++)));
    ASSERT_EQ(platform::createDirectoryTree(logs), platform::kErrorSuccess);
    ASSERT_TRUE(makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
    appendWithoutTheLock(u"");
    bool lockHad = false;
    // At the flush of its copy, the child has the bulk of it behind it.
    rotateInTracedChild({SYS_fdatasync}, [&](int met, pid_t) {
      if (met != 1) return;
      NamedLock lock;
      ASSERT_TRUE(lock.createOrOpen(logs, u"Install.log"));
      lockHad = lock.waitFor();
      if (lockHad) lock.release();
      switch (c.what) {
        case Meanwhile::Rotated: {
          auto target = makeTarget();
          ASSERT_TRUE(target->open());
          logging_tests::writeAt(*target, 0, ostrel::kInfo, u"%s", line.c_str());
          target->close();
          break;
        }
        case Meanwhile::CutFromOutside:
          ASSERT_TRUE(testing_support::writeBytes(logs + platform::pathSeparator() + u"Outside.log",
                                                  testing_support::readBytes(logPath())));
          ASSERT_EQ(::truncate(testing_support::u8(logPath()).c_str(), 2), 0);
          appendWithoutTheLock(line);
          break;
        case Meanwhile::Replaced:
          ASSERT_EQ(platform::renameNoReplace(logPath(), logs + platform::pathSeparator() + u"Outside.log"),
                    platform::kErrorSuccess);
          ASSERT_TRUE(testing_support::writeBytes(logPath(), "\xFF\xFE"));
          appendWithoutTheLock(line);
          break;
      }
    });
    if (!traced) GTEST_SKIP() << "the system lets no process be traced";
    EXPECT_TRUE(lockHad) << "the rotation held the lock through its copy";
    // The one backup is the other writer's; the rotating process made none.
    EXPECT_EQ(platform::listFolder(logs, u"Install ").size(), c.what == Meanwhile::Rotated ? 1u : 0u);
    EXPECT_FALSE(platform::exists(ostrel::rotationCopyPath(logPath())));
    int fillers = 0;
    int lines = 0;
    std::vector<std::u16string> names = platform::listFolder(logs, u"Install");
    names.push_back(u"Outside.log");  // where the log went from outside, if anywhere
    for (const auto& name : names) {
      for (const auto& text : readLog(logs + platform::pathSeparator() + name).lines) {
        fillers += text.size() > 1000000;
        lines += text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
      }
    }
    EXPECT_EQ(fillers, 1) << "the 10 MiB line";
    EXPECT_EQ(lines, 1);
  }
}

}  // namespace
