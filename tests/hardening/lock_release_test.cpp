// A log target whose step fails with an exception while it holds the log's
// cross-process lock (an allocation that fails, say) must not leave the
// lock owned: the process goes on living, and every other process would
// wait out its 2000 ms and then log without the lock for good.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "logging/log_targets.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "utils/date_time.h"

namespace {

using testing_support::ChildProcess;
using testing_support::siblingProgram;

// A file target whose line output or file opening fails by throwing, as an
// allocation inside them would.
class ThrowingTarget : public ostrel::LogTargetDefault {
 public:
  bool throwOnOpen = false;
  bool openFile(platform::File& handle) override {
    if (throwOnOpen) throw std::bad_alloc();
    return LogTargetDefault::openFile(handle);
  }
  void writeLine(std::u16string_view) override { throw std::bad_alloc(); }
  void writeLine(std::string_view) override { throw std::bad_alloc(); }
};

class LockReleaseTest : public ::testing::Test {
 protected:
  LockReleaseTest() : temp(folder.path()) {
    target.filePath = folder.file(u"Throwing.log");
    target.fileName = lockName;
  }

  // Another process takes the lock within its 2000 ms wait: it writes its
  // ready file only once it owns the lock.
  bool anotherProcessGetsTheLock() {
    const std::u16string ready = folder.file(u"ready");
    ChildProcess holder;
    if (!holder.start(siblingProgram(u"hardening_child"), {u"hold", folder.path(), lockName, ready})) return false;
    // It either owns the lock (the ready file) or gave up its wait and ended.
    testing_support::waitUntil([&] { return platform::exists(ready) || testing_support::childHasEnded(holder.id()); });
    const bool got = platform::exists(ready);
    holder.kill();
    return got;
  }

  testing_support::TempDir folder;
  testing_support::ScopedTempFolder temp;
  const std::u16string lockName =
      u"hardening-throw-" + testing_support::u16(std::to_string(Clock::nowMillis())) + u".log";
  ThrowingTarget target;
};

TEST_F(LockReleaseTest, ExceptionInALockedRecordReleasesTheLock) {
  ASSERT_TRUE(target.open());
  EXPECT_THROW(target.write(30, u"", u"", u"", u"", u"", u"", u"wide", nullptr, 0, true), std::bad_alloc);
  EXPECT_THROW(target.write(30, u"", u"", u"", u"", "", "", "narrow", nullptr, 0, true), std::bad_alloc);
  EXPECT_TRUE(anotherProcessGetsTheLock());
  target.close();
}

TEST_F(LockReleaseTest, ExceptionWhileOpeningUnderTheLockReleasesIt) {
  target.throwOnOpen = true;
  EXPECT_THROW(target.open(), std::bad_alloc);
  EXPECT_TRUE(anotherProcessGetsTheLock());
  target.close();
}

}  // namespace
