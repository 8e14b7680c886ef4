// A workflow whose Install.log another process holds without write sharing
// when it starts (a virus scanner, a backup agent, a log viewer): once the
// holder lets go, the log takes the whole workflow, from its START banner to
// its END banner, behind everything the file held.
#include <windows.h>

#include <gtest/gtest.h>

#include "bridge/bridge_host.h"
#include "bridge/late_log_check.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

TEST_F(LateLogTest, ALogHeldWithoutWriteSharingAtTheStartCostsNoRecordOfTheWorkflow) {
  placeWorker();
  const std::u16string folder = installLog().substr(0, installLog().rfind(platform::pathSeparator()));
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(folder));
  const std::string earlier("\xFF\xFE" "a\0 \0l\0i\0n\0e\0\r\0\n\0", 18);
  ASSERT_TRUE(testing_support::writeBytes(installLog(), earlier));
  HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(installLog().c_str()), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_EQ(0, start());
  ASSERT_TRUE(CloseHandle(held));
  const int last = logUntilInTheLog();
  ASSERT_EQ(0, end());
  const std::string bytes = testing_support::readBytes(installLog());
  EXPECT_EQ(0, bytes.compare(0, earlier.size(), earlier)) << "what the log held is gone";
  expectWholeWorkflow(records(), last);
}

}  // namespace
}  // namespace bridgetest
