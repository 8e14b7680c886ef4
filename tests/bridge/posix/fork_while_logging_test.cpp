// A process that forks while other threads are inside the session log: one
// holds its lock (its record waits for the log's named lock), others sleep
// on it. The child has only the forking thread; whatever lock state the
// parent's other threads left behind must not shut the child out of its own
// log. POSIX only: Windows has no fork.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/log_session.h"
#include "bridge/log_session_test.h"
#include "logging/named_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using log_session_tests::logVia;

struct ForkCase {
  const char* name;
  int sleepers;  // threads asleep on the session lock behind the holder
};

class ForkWhileLoggingTest : public log_session_tests::LogSessionTest,
                             public ::testing::WithParamInterface<ForkCase> {};

// The child's exit status, or -1 when it has not ended within the bound
// (then it is killed): a child that hangs on a lock its parent's threads
// held fails the case instead of the run.
int waitForChild(pid_t child, int boundSeconds) {
  for (int waited = 0; waited < boundSeconds * 20; ++waited) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return -1;
}

int childLogs() { return logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"child record %d", 1) != 0 ? 1 : 0; }

std::string readSmall(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer, file);
    text.assign(buffer, n);
    std::fclose(file);
  }
  return text;
}

// Whether the thread of this process with that system id sleeps in the
// kernel on a futex: the way a thread waits for a lock here (the named
// lock's robust mutex, the session lock's sleep). Where the kernel does not
// tell what a thread waits in, sleeping is taken for it.
bool asleepOnALock(uint32_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  const std::string stat = readSmall(task + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  const std::string channel = readSmall(task + "/wchan");
  return channel.empty() || channel == "0" || channel.find("futex") != std::string::npos;
}

TEST_P(ForkWhileLoggingTest, TheChildLogsWhateverTheParentsThreadsHeld) {
  const ForkCase& c = GetParam();
  start();
  ASSERT_EQ(logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"before %d", 0), 0);

  // This thread holds the log's named lock, so that the holder's record
  // waits for it (up to the lock's wait) while it holds the session lock.
  NamedLock named;
  ASSERT_TRUE(named.createOrOpen(logs, u"Install.log"));
  ASSERT_TRUE(named.waitFor());

  std::vector<std::thread> loggers;
  std::vector<std::atomic<uint32_t>> ids(1 + static_cast<size_t>(c.sleepers));
  for (auto& id : ids) id = 0;
  const auto logger = [&](const char16_t* format, int n) {
    const size_t index = loggers.size();
    loggers.emplace_back([&ids, index, format, n] {
      ids[index] = platform::currentThreadId();
      logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", format, n);
    });
    return index;
  };
  const auto asleep = [&](size_t index) {
    return testing_support::waitUntil([&] { return ids[index] != 0 && asleepOnALock(ids[index]); });
  };
  // The holder is inside once it sleeps: nothing but the named lock can
  // keep it waiting. The fork is asked for while it waits there (within the
  // lock's two seconds) and the sleepers sleep behind it.
  EXPECT_TRUE(asleep(logger(u"holder %d", 1))) << "the holder never waited for the named lock";
  for (int s = 0; s < c.sleepers; ++s) {
    EXPECT_TRUE(asleep(logger(u"sleeper %d", s))) << "sleeper " << s << " never slept on the session lock";
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends at once, by the system call: ThreadSanitizer's _exit would count
    // the parent's threads, which the child never had, as leaked.
    const int status = childLogs();
    ::syscall(SYS_exit_group, status);
  }
  named.release();
  for (std::thread& thread : loggers) thread.join();

  // The holder's record waits up to two seconds for the named lock, the
  // child's perhaps as long again: half a minute is generous.
  EXPECT_EQ(waitForChild(child, 30), 0) << "the child did not log and end (-1: it hung)";
  const std::u16string text = log_session_tests::readLogText(logPath());
  EXPECT_EQ(log_session_tests::countOf(text, u"child record 1"), 1u);
  EXPECT_EQ(log_session_tests::countOf(text, u"holder 1"), 1u);
  for (int s = 0; s < c.sleepers; ++s) {
    EXPECT_EQ(log_session_tests::countOf(text, u"sleeper " + std::u16string(1, char16_t(u'0' + s))), 1u);
  }
  // The parent's own log goes on.
  ASSERT_EQ(logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"after %d", 2), 0);
  EXPECT_EQ(log_session_tests::countOf(log_session_tests::readLogText(logPath()), u"after 2"), 1u);
}

const ForkCase kForkCases[] = {
    {"HolderOnly", 0},
    {"HolderAndSleepers", 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForkWhileLoggingTest, ::testing::ValuesIn(kForkCases),
                         [](const ::testing::TestParamInfo<ForkCase>& info) { return std::string(info.param.name); });

}  // namespace
