// Appends that fail and then work again (a full disk, a file size limit):
// a new segment still begins with its mark and then its header, whole and
// once, before the first record that gets through. POSIX only: the failures
// come from a file size limit set in a forked child.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::u8;

namespace {

using FailingAppendTest = LogFolderTest;

// The log goes away under a writer, and the file it makes afresh has room
// for nothing, for its mark only, or for part of its header (but for no
// record) for a few seconds of records; then the limit is lifted.
TEST_F(FailingAppendTest, ASegmentBegunWhileAppendsFailGetsItsMarkAndWholeHeaderFirst) {
  const struct {
    const char* name;
    rlim_t room;  // bytes the new file may hold while appends fail
  } cases[] = {{"no room at all", 0}, {"room for the mark", 2}, {"room for part of the header", 600}};
  // Records longer than that room.
  const std::u16string pad(600, u'p');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : platform::listFolder(logs, u"")) platform::removeFile(logs + u"/" + name);
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    const uint64_t t = clock.millis();
    logging_tests::writeAt(*target, t, 30, u"record %d %s", 0, pad.c_str());
    ASSERT_TRUE(platform::removeFile(logPath()));
    constexpr int kLimited = 30;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past the limit a write fails (EFBIG) instead of ending the process.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit normal;
      ::getrlimit(RLIMIT_FSIZE, &normal);
      struct rlimit limited = normal;
      limited.rlim_cur = c.room;
      if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ::_exit(2);
      // A new second: the writer finds its log gone and makes it afresh.
      int n = 1;
      for (; n <= kLimited; ++n) {
        const uint64_t at = t + 1000u + 100u * static_cast<uint64_t>(n);
        logging_tests::writeAt(*target, at, 30, u"record %d %s", n, pad.c_str());
      }
      if (::setrlimit(RLIMIT_FSIZE, &normal) != 0) ::_exit(3);
      for (; n <= 2 * kLimited; ++n) {
        const uint64_t at = t + 1000u + 100u * static_cast<uint64_t>(n);
        logging_tests::writeAt(*target, at, 30, u"record %d %s", n, pad.c_str());
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto log = readLog(logPath());
    EXPECT_TRUE(log.startsWithMark);
    EXPECT_EQ(log.marks, 1u);
    EXPECT_TRUE(log.tail.empty());
    std::vector<std::u16string> header{target->header.firstLine};
    for (const auto& entry : target->header.entries) header.push_back(entry.first + entry.second);
    header.push_back(target->header.lastLine);
    ASSERT_GE(log.lines.size(), header.size());
    for (size_t i = 0; i < header.size(); ++i) EXPECT_EQ(recordFields(log.lines[i]).back(), header[i]) << i;
    // Then every record from the first after the limit went, once each.
    int expected = kLimited + 1;
    for (size_t i = header.size(); i < log.lines.size(); ++i) {
      int n = -1;
      ASSERT_EQ(std::sscanf(u8(recordFields(log.lines[i]).back()).c_str(), "record %d", &n), 1)
          << u8(log.lines[i]);
      EXPECT_EQ(n, expected++);
    }
    EXPECT_EQ(expected, 2 * kLimited + 1) << "the records did not resume";
    target->close();
  }
}

// A record that cannot be appended (a file size limit) answers true like
// every record, and the target keeps the system's error for its owner.
TEST_F(FailingAppendTest, AFailedAppendIsKeptAsTheLastError) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  ASSERT_EQ(target->lastError(), 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited;
    ::getrlimit(RLIMIT_FSIZE, &limited);
    limited.rlim_cur = 2;  // the mark, nothing more
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ::_exit(2);
    const bool answered = target->write(30, u"", u"", u"", u"", u"", u"", u"lost", nullptr, 0, true);
    ::_exit(answered && target->lastError() == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
