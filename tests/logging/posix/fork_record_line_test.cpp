// A forked child writing through the target its parent used: the fields
// kept from the parent's last record hold the parent's thread id, and the
// child's record must carry its own. POSIX only: Windows has no fork.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "logging/log_targets.h"
#include "logging/logging_test_support.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

namespace {

constexpr uint64_t kPinned = 1797584707042ull;

using ForkRecordLineTest = logging_tests::LogFolderTest;

void writeRecord(ostrel::LogTargetDefault& target, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(ostrel::kInfo, u"", u"Brennet", u"Brennet", u"Setup", u"", u"", format, &args, kPinned, true);
  va_end(args);
}

std::u16string expectedLine(const std::u16string& thread, const std::u16string& message) {
  const std::u16string cells[6] = {u"", u"Brennet", u"Brennet", u"Setup", u"", u""};
  return record_reference::line(kPinned, ostrel::kInfo, cells, u" | ", message, ostrel::MessageCut::Units, thread);
}

TEST_F(ForkRecordLineTest, AForkedChildsRecordCarriesItsOwnThreadId) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  const size_t offset = testing_support::readBytes(logPath()).size();
  writeRecord(*target, u"parent %d", 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The test process has one thread, so the child may write a record.
    writeRecord(*target, u"child %d", 2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  writeRecord(*target, u"parent %d", 3);

  const std::u16string parent = record_reference::threadText();
  const std::u16string childThread = record_reference::ascii(std::to_string(child).c_str());
  const std::u16string expected =
      expectedLine(parent, u"parent 1") + expectedLine(childThread, u"child 2") + expectedLine(parent, u"parent 3");
  const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
  EXPECT_EQ(record_reference::show(written, 2000), record_reference::show(expected, 2000));
}

}  // namespace
