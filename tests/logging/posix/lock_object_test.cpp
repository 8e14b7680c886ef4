// Where the cross-process lock of a log lives on POSIX, and what happens when
// somebody else put something there first. Only whoever may write into the
// log's folder may take or block its lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::siblingProgram;
using testing_support::u8;

namespace {

std::string lockObjectPath(const std::u16string& folder, const std::u16string& name) {
  return u8(folder) + "/." + u8(name) + ".lock";
}

class LockObjectTest : public LogFolderTest {
 protected:
  // A writer started now (a child process) takes the log's lock and holds
  // it; the target then must not have it too: both take the same lock.
  void expectOneLockWithAWriterStartedNow(ostrel::LogTargetDefault& target, const char* failure) {
    ChildProcess holder;
    const std::u16string ready = root.file(u"ready");
    platform::removeFile(ready);
    ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, u"Install.log", ready}));
    ASSERT_TRUE(testing_support::waitForFile(ready)) << "the holder got no lock";
    const bool both = target.namedLock()->waitFor();
    if (both) target.namedLock()->release();
    EXPECT_FALSE(both) << failure;
    ASSERT_TRUE(holder.kill());
  }
};

// The lock object is a file beside the log, private to its owner.
TEST_F(LockObjectTest, TheLockIsAPrivateFileBesideTheLog) {
  NamedLock lock;
  ASSERT_TRUE(lock.createOrOpen(logs, u"Install.log"));
  struct stat st;
  ASSERT_EQ(::lstat(lockObjectPath(logs, u"Install.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Its name does not begin like the log's, so no clean-up of old logs
  // takes it for one.
  for (const auto& name : platform::listFolder(logs, u"Install")) EXPECT_NE(u8(name).find(".lock"), 0u);
}

// A lock that cannot be had when the target opens (a FIFO planted where the
// lock file goes, and no log yet for the fallback to lock) is no verdict:
// the next record tries again, and from then on the log is locked.
TEST_F(LockObjectTest, ALockThatCouldNotBeHadAtOpenIsTakenByTheNextRecord) {
  ASSERT_EQ(::mkfifo(lockObjectPath(logs, u"Install.log").c_str(), 0600), 0);
  auto target = std::make_unique<ostrel::LogTargetDefault>();
  target->filePath = logPath();
  target->fileName = u"Install.log";
  ASSERT_TRUE(target->open());
  EXPECT_FALSE(target->useNamedLock());
  target->write(30, u"", u"", u"", u"", u"", u"", u"first", nullptr, 0, true);
  EXPECT_TRUE(target->useNamedLock());

  ChildProcess holder;
  const std::u16string ready = root.file(u"ready");
  ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, u"Install.log", ready}));
  ASSERT_TRUE(testing_support::waitForFile(ready));
  target->write(30, u"", u"", u"", u"", u"", u"", u"while held", nullptr, 0, true);
  EXPECT_FALSE(target->useNamedLock()) << "the holder did not exclude the target";
  ASSERT_TRUE(holder.kill());
  target->write(30, u"", u"", u"", u"", u"", u"", u"after", nullptr, 0, true);
  EXPECT_TRUE(target->useNamedLock());
  EXPECT_EQ(logging_tests::readLog(logPath()).lines.size(), 3u);
}

// The fallback lock (the lock object cannot be trusted, so the log itself
// is locked) follows the log: once the log was renamed to a backup and a
// fresh one took its place, a process that opened the lock before and one
// that opened it after still exclude each other, and the earlier one learns
// that its log changed.
TEST_F(LockObjectTest, TheFallbackLockFollowsALogRenamedAndReplaced) {
  const std::u16string name = u"Install.log";
  const std::string mark("\xFF\xFE", 2);
  ASSERT_TRUE(testing_support::writeBytes(logPath(), mark));
  // Writable by others: no trusted lock object, so every process falls back.
  const std::string object = lockObjectPath(logs, name);
  const int fd = ::open(object.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);

  const struct {
    const char* name;
    std::function<bool()> change;
  } cases[] = {
      {"renamed to a backup, then made afresh",
       [&] {
         return ::rename(u8(logPath()).c_str(), (u8(logs) + "/Install 2026-1-1 0-0-0.log").c_str()) == 0 &&
                testing_support::writeBytes(logPath(), mark);
       }},
      {"replaced by another file",
       [&] {
         const std::string other = u8(logs) + "/replacement";
         return testing_support::writeBytes(testing_support::u16(other), mark) &&
                ::rename(other.c_str(), u8(logPath()).c_str()) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedLock mine;
    ASSERT_TRUE(mine.createOrOpen(logs, name));
    ASSERT_TRUE(mine.waitFor());
    const uint32_t generation = mine.generation();
    mine.release();
    ASSERT_TRUE(c.change());

    ChildProcess holder;
    const std::u16string ready = root.file(u"ready");
    platform::removeFile(ready);
    ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, name, ready}));
    ASSERT_TRUE(testing_support::waitForFile(ready)) << "the holder got no lock";
    EXPECT_FALSE(mine.waitFor()) << "two processes held the lock at once";
    ASSERT_TRUE(holder.kill());
    ASSERT_TRUE(mine.waitFor()) << "the lock did not come free when its holder died";
    EXPECT_NE(mine.generation(), generation) << "the log changed and its writer was not told";
    mine.release();
  }
}

// The log's folder renamed away and a fresh one put in its place under a
// running writer, at once or after a few seconds without a folder: the
// writer follows its log into the new folder, and its lock with it, so that
// it takes turns with the writers that open the log there from now on, not
// with those of the old folder's lock.
TEST_F(LockObjectTest, AWriterFollowsItsLogIntoAReplacedFolderWithItsLock) {
  for (const int missingSeconds : {0, 3}) {
    SCOPED_TRACE(missingSeconds == 0 ? "replaced at once" : "no folder for a while");
    platform::createDirectoryTree(logs);
    auto target = std::make_unique<ostrel::LogTargetDefault>();
    ASSERT_TRUE(target->setLogFolder(logs.c_str()));
    ASSERT_TRUE(target->open());
    const uint64_t t = clock.millis();
    int n = 0;
    auto record = [&] {
      logging_tests::writeAt(*target, t + 100u * static_cast<uint64_t>(n), 30, u"record %d", n);
      ++n;
    };
    record();
    const std::string old = u8(logs) + ".old" + std::to_string(missingSeconds);
    ASSERT_EQ(::rename(u8(logs).c_str(), old.c_str()), 0);
    while (n <= 10 * missingSeconds) record();
    ASSERT_EQ(platform::createDirectoryTree(logs), platform::kErrorSuccess);
    const int made = n;
    // Within a second or two the log is found gone and made afresh there.
    while (n <= made + 20) record();
    ASSERT_TRUE(platform::exists(logPath()));

    expectOneLockWithAWriterStartedNow(*target,
                                       "the writer and a writer of the new folder held the log's lock at once");
    if (HasFatalFailure()) return;
    record();
    EXPECT_TRUE(target->useNamedLock());
    // The header of the new log, then the records from the one that made it
    // on, to the last.
    const auto lines = logging_tests::readLog(logPath()).lines;
    const size_t header = target->header.entries.size() + 2;
    ASSERT_GT(lines.size(), header);
    int first = -1;
    ASSERT_EQ(std::sscanf(u8(logging_tests::recordFields(lines[header]).back()).c_str(), "record %d", &first), 1);
    EXPECT_LE(first, made + 20);
    EXPECT_EQ(lines.size(), header + static_cast<size_t>(n - first));
    const std::u16string last = u"record " + testing_support::u16(std::to_string(n - 1));
    EXPECT_EQ(logging_tests::recordFields(lines.back()).back(), last);
    target->close();
    ASSERT_EQ(::rename(u8(logs).c_str(), (u8(logs) + ".new" + std::to_string(missingSeconds)).c_str()), 0);
  }
}

// The lock file removed under a running writer (a clean-up of the folder)
// or put back as another file, the log left where it is: writers that
// start now make or take the lock file found there, and within a second or
// two of record time the running writer takes that lock too.
TEST_F(LockObjectTest, AWriterTakesTheLockFileFoundBesideTheLogOnceItsOwnIsGone) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by another file" : "removed");
    for (const auto& name : platform::listFolder(logs, u"")) ::unlink((u8(logs) + "/" + u8(name)).c_str());
    auto target = std::make_unique<ostrel::LogTargetDefault>();
    ASSERT_TRUE(target->setLogFolder(logs.c_str()));
    ASSERT_TRUE(target->open());
    const uint64_t t = clock.millis();
    logging_tests::writeAt(*target, t, 30, u"record %d", 0);
    const std::string object = lockObjectPath(logs, u"Install.log");
    ASSERT_EQ(::unlink(object.c_str()), 0);
    if (replaced) {
      const int fd = ::open(object.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    logging_tests::writeAt(*target, t + 1000, 30, u"record %d", 1);
    logging_tests::writeAt(*target, t + 1100, 30, u"record %d", 2);

    expectOneLockWithAWriterStartedNow(*target, "the writer and a writer started since held the log's lock at once");
    if (HasFatalFailure()) return;
    target->close();
  }
}

// The lock file's own user cuts it to nothing while two processes write
// the log with it mapped: a child that appends records without pause and
// this process. The next access of each to the mapping finds no page
// behind it; neither writer may die of it, every record of both goes out,
// and the two take one lock again afterwards (the file made afresh).
TEST_F(LockObjectTest, ALockFileCutShortUnderItsWritersEndsNoWriter) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  const std::string object = lockObjectPath(logs, u"Install.log");
  ChildProcess writer;
  constexpr int kChildRecords = 200000;
  ASSERT_TRUE(writer.start(siblingProgram(u"logging_child"),
                           {u"append", logs, u"7", testing_support::u16(std::to_string(kChildRecords))}));
  auto logSize = [&] {
    struct stat st;
    return ::stat(u8(logPath()).c_str(), &st) == 0 ? st.st_size : 0;
  };
  // Each cut once the child has written since the last: it has the file
  // mapped and went on touching it. Bounded waits for that growth.
  constexpr int kCuts = 5;
  const uint64_t t = clock.millis();
  int cuts = 0;
  int mine = 0;
  for (; cuts < kCuts; ++cuts) {
    const off_t before = logSize();
    for (int i = 0; i < 60000 && logSize() == before; ++i) testing_support::sleepMilliseconds(1);
    if (logSize() == before) break;  // the child ended
    ASSERT_EQ(::truncate(object.c_str(), 0), 0);
    logging_tests::writeAt(*target, t + 1000 * cuts, 30, u"parent record %d", mine++);
  }
  const int code = writer.wait(120000);
  EXPECT_EQ(code, 0) << "the child writer ended by a signal or an error";
  EXPECT_GE(cuts, 1) << "the child had ended before the first cut";
  logging_tests::writeAt(*target, t + 1000 * kCuts, 30, u"parent record %d", mine++);
  target->close();

  const logging_tests::LogContent log = logging_tests::readLog(logPath());
  std::vector<int> childSeen(kChildRecords, 0);
  int parentSeen = 0;
  for (const std::u16string& line : log.lines) {
    const std::string text = u8(line);
    const size_t child = text.find("child 7 record ");
    if (child != std::string::npos) {
      const int n = std::atoi(text.c_str() + child + 15);
      if (n >= 0 && n < kChildRecords) ++childSeen[n];
    }
    if (text.find("parent record ") != std::string::npos) ++parentSeen;
  }
  int missing = 0;
  for (int n = 0; n < kChildRecords; ++n) missing += childSeen[n] != 1;
  EXPECT_EQ(missing, 0) << "child records missing or twice";
  EXPECT_EQ(parentSeen, mine);
  EXPECT_TRUE(log.tail.empty()) << "a torn line at the end";

  // Both take one lock again: the file was made afresh at its size.
  struct stat st;
  ASSERT_EQ(::stat(object.c_str(), &st), 0);
  auto again = makeTarget();
  ASSERT_TRUE(again->open());
  logging_tests::writeAt(*again, t + 1000 * (kCuts + 1), 30, u"after the cuts");
  expectOneLockWithAWriterStartedNow(*again, "a writer and a writer started after the cuts held the log's lock at once");
  again->close();
}

// The lock's fault handling takes only faults inside its own mappings. A
// SIGBUS elsewhere (a mapped file of the host's cut short) still ends the
// process with SIGBUS, and a handler the host had installed before the
// lock was made still gets it. In a forked child each, with a lock mapped.
void hostHandler(int) { ::_exit(42); }

TEST_F(LockObjectTest, AFaultOutsideTheLockStillReachesTheHost) {
  const struct {
    const char* what;
    bool hostHandles;
    int expected;  // exit code, or 128 + signal
  } cases[] = {{"no handler of the host's", false, 128 + SIGBUS}, {"the host's handler", true, 42}};
  const std::string hostFile = u8(root.file(u"host-mapped"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler is there before any of the host's: it
    // would report the fault (and its report fails the sanitizer stage).
    if (!c.hostHandles) continue;
#endif
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.hostHandles) {
        struct sigaction action {};
        action.sa_handler = &hostHandler;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, nullptr) != 0) ::_exit(3);
      }
      NamedLock lock;
      if (!lock.createOrOpen(logs, u"Install.log") || !lock.waitFor()) ::_exit(4);
      lock.release();
      const int fd = ::open(hostFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::ftruncate(fd, 4096) != 0) ::_exit(5);
      auto* bytes = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      if (bytes == MAP_FAILED) ::_exit(6);
      bytes[0] = 1;
      if (::ftruncate(fd, 0) != 0) ::_exit(7);
      bytes[0] = 2;  // beyond the end of the file now: SIGBUS
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(code, c.expected);
  }
}

// A peer that may write the lock object (a process of the same user) wrote
// over the bytes of its mutex: a type of another locking protocol, a lock
// word that names a thread that does not exist or one that died. A writer
// neither ends nor waits longer than the lock's wait, and its records go
// out whole. The bytes are those of the C library's mutex (GNU: the lock
// word first, the type 16 bytes on) behind the magic, the generation count
// and the boot id.
TEST_F(LockObjectTest, AMutexWrittenOverByAPeerEndsNoWriter) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the bytes written are those of the GNU C library's mutex";
#endif
  constexpr size_t kMutexAt = 48;
  constexpr int32_t kRecursive = 1, kRobust = 16, kInherit = 32, kProtect = 64, kShared = 128;
  constexpr int32_t kNobody = 0x3ffffff0;   // no thread has this id
  constexpr int32_t kOwnerDied = 0x40000000;
  const struct {
    const char* name;
    int32_t word;
    int32_t type;
  } cases[] = {
      {"priority inheritance, held by nobody", kNobody, kRobust | kInherit | kRecursive | kShared},
      {"priority inheritance, robust, its holder dead", kOwnerDied | kNobody,
       kRobust | kInherit | kRecursive | kShared},
      {"priority inheritance, not robust, its holder dead", kOwnerDied, kInherit | kRecursive | kShared},
      {"priority protection, held by nobody", kNobody, kProtect | kRecursive | kShared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) ::unlink((u8(logs) + "/" + u8(name)).c_str());
    {
      NamedLock made;
      ASSERT_TRUE(made.createOrOpen(logs, u"Install.log"));
    }
    const std::string object = lockObjectPath(logs, u"Install.log");
    const int fd = ::open(object.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_GE(static_cast<size_t>(st.st_size), kMutexAt + 20);
    ASSERT_EQ(::pwrite(fd, &c.word, sizeof c.word, kMutexAt), static_cast<ssize_t>(sizeof c.word));
    ASSERT_EQ(::pwrite(fd, &c.type, sizeof c.type, kMutexAt + 16), static_cast<ssize_t>(sizeof c.type));
    ::close(fd);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ostrel::LogTargetDefault target;
      if (!target.setLogFolder(logs.c_str()) || !target.open()) ::_exit(2);
      for (int n = 0; n < 5; ++n) target.write(30, u"", u"", u"", u"", u"", u"", u"after", nullptr, 0, true);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the writer ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    const auto log = logging_tests::readLog(logPath());
    EXPECT_EQ(log.lines.size(), 5u);
    EXPECT_TRUE(log.tail.empty());
  }
}

struct Planted {
  const char* what;
  // Puts something at the lock object's path (or, for the shared-memory
  // case, where the lock used to live).
  std::function<bool(const std::string& path, const std::string& victim, const std::string& name)> plant;
  bool needsRoot;
};

void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.what; }

class PlantedLockObjectTest : public LockObjectTest, public ::testing::WithParamInterface<Planted> {};

// Whatever was planted, the lock still excludes: a process holds it and
// this one cannot have it until that process is gone. No planted file is
// followed, written, or blocks the caller.
TEST_P(PlantedLockObjectTest, TheLockStillExcludesAndNothingPlantedIsTouched) {
  const Planted& planted = GetParam();
  if (planted.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file of another user";
  const std::u16string name = u"Install.log";
  // The log exists, as it does once a session has started.
  ASSERT_TRUE(testing_support::writeBytes(logPath(), std::string("\xFF\xFE", 2)));
  const std::string victim = u8(root.file(u"victim"));
  const std::string victimText(100, 'v');
  ASSERT_TRUE(testing_support::writeBytes(testing_support::u16(victim), victimText));
  const std::string path = lockObjectPath(logs, name);
  const std::string shmName = "/veskin-" + std::to_string(::geteuid()) + "-" + u8(testing_support::uniqueName("planted"));
  ASSERT_TRUE(planted.plant(path, victim, shmName));
  struct stat before;
  const bool hadObject = ::lstat(path.c_str(), &before) == 0;

  // A name of its own where the lock lived in shared memory.
  const std::u16string lockName = testing_support::u16(shmName.substr(shmName.find('-', 8) + 1));
  const std::u16string effectiveName = planted.what == std::string("shared memory") ? lockName : name;
  ChildProcess holder;
  const std::u16string ready = root.file(u"ready");
  ASSERT_TRUE(holder.start(siblingProgram(u"logging_child"), {u"hold", logs, effectiveName, ready}));
  ASSERT_TRUE(testing_support::waitForFile(ready)) << "the holder got no lock";

  NamedLock mine;
  ASSERT_TRUE(mine.createOrOpen(logs, effectiveName));
  EXPECT_FALSE(mine.waitFor()) << "two processes held the lock at once";
  ASSERT_TRUE(holder.kill());
  EXPECT_TRUE(mine.waitFor()) << "the lock did not come free when its holder died";
  mine.release();

  EXPECT_EQ(readBytes(testing_support::u16(victim)), victimText);
  if (hadObject) {
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(after.st_size, before.st_size);
    }
  }
  ::shm_unlink(shmName.c_str());
}

bool writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  ::fchmod(fd, mode) == 0;
  ::close(fd);
  return ok;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedLockObjectTest,
    ::testing::Values(
        // Another user (here: anyone, mode 0666) made the object in shared
        // memory before us.
        Planted{"shared memory",
                [](const std::string&, const std::string&, const std::string& shm) {
                  const int fd = ::shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                  if (fd < 0) return false;
                  const bool ok = ::fchmod(fd, 0666) == 0;
                  ::close(fd);
                  return ok;
                },
                false},
        Planted{"symbolic link",
                [](const std::string& path, const std::string& victim, const std::string&) {
                  return ::symlink(victim.c_str(), path.c_str()) == 0;
                },
                false},
        Planted{"FIFO", [](const std::string& path, const std::string&, const std::string&) {
                  return ::mkfifo(path.c_str(), 0600) == 0;
                },
                false},
        Planted{"folder", [](const std::string& path, const std::string&, const std::string&) {
                  return ::mkdir(path.c_str(), 0700) == 0;
                },
                false},
        Planted{"writable by others",
                [](const std::string& path, const std::string&, const std::string&) {
                  return writeFile(path, std::string(), 0666);
                },
                false},
        Planted{"wrong size",
                [](const std::string& path, const std::string&, const std::string&) {
                  return writeFile(path, "junk", 0600);
                },
                false},
        Planted{"foreign content",
                [](const std::string& path, const std::string&, const std::string&) {
                  return writeFile(path, std::string(4096, '\xAB'), 0600);
                },
                false},
        Planted{"another user's",
                [](const std::string& path, const std::string&, const std::string&) {
                  return writeFile(path, std::string(), 0600) && ::chown(path.c_str(), 65534, 65534) == 0;
                },
                true}),
    [](const ::testing::TestParamInfo<Planted>& info) {
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
