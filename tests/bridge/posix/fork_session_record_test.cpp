// A forked child calling the session callback that its parent used: the
// record fields kept from the parent's last call hold the parent's thread
// id, and the child's record must carry its own. POSIX only: Windows has
// no fork.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "bridge/log_session.h"
#include "bridge/log_session_test.h"
#include "logging/log_record.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kPinned = 1797584707042ull;  // the fixture's moment

using ForkSessionRecordTest = log_session_tests::LogSessionTest;

std::u16string expectedLine(const std::u16string& thread, const std::u16string& message) {
  const std::u16string cells[6] = {u"", u"Brennet", u"Draxel", u"Engine", u"", u"Draxel"};
  return record_reference::line(kPinned, ostrel::kInfo, cells, u" | ", message, ostrel::MessageCut::Units, thread);
}

TEST_F(ForkSessionRecordTest, AForkedChildsRecordCarriesItsOwnThreadId) {
  start();
  const size_t offset = testing_support::readBytes(logPath()).size();
  using log_session_tests::logVia;
  ASSERT_EQ(logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"parent %d", 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The test process has one thread, so the child may log.
    ::_exit(logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"child %d", 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(logVia(ostrel::kInfo, u"Draxel", u"Engine", u"", u"parent %d", 3), 0);

  const std::u16string parent = record_reference::threadText();
  const std::u16string childThread = record_reference::ascii(std::to_string(child).c_str());
  const std::u16string expected =
      expectedLine(parent, u"parent 1") + expectedLine(childThread, u"child 2") + expectedLine(parent, u"parent 3");
  const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
  EXPECT_EQ(record_reference::show(written, 2000), record_reference::show(expected, 2000));
}

}  // namespace
