// A forked child's records carry the child's own thread id, not the one its
// parent's thread had cached before the fork. POSIX only: Windows has no fork.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "logging/log_record.h"
#include "logging/log_targets.h"

namespace {

std::u16string decimal(long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

TEST(ForkThreadId, AForkedChildWritesItsOwnThreadId) {
  const std::u16string parent(ostrel::threadIdText());
  ASSERT_EQ(parent, decimal(::syscall(SYS_gettid)));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe work would be strictly allowed here; the test
    // process has one thread, so the child may build a record.
    const std::u16string own = decimal(::syscall(SYS_gettid));
    int code = 0;
    if (std::u16string(ostrel::threadIdText()) != own) code |= 1;
    ostrel::LogTargetDefault target;
    std::u16string record;
    target.buildRecord(1, 30, u"", u"", u"", u"", u"", u"", u"m", record);
    if (record.find(u" | " + own + u" | m") == std::u16string::npos) code |= 2;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the cached id, 2: the record's id is the parent's";
  EXPECT_EQ(std::u16string(ostrel::threadIdText()), parent);
}

}  // namespace
