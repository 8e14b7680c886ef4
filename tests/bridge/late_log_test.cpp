// A workflow whose Install.log cannot be opened when it starts (a folder
// stands at the log's path, removed a moment later): the log is taken as
// soon as the path is free, and it holds the whole workflow, from the START
// banner to the END banner. The same on both platforms; a log held without
// write sharing is a Windows case (win32/held_log_test.cpp).
#include <gtest/gtest.h>

#include "bridge_host.h"
#include "late_log_check.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

TEST_F(LateLogTest, AFolderAtTheLogPathAtTheStartCostsNoRecordOfTheWorkflow) {
  placeWorker();
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(installLog()));
  ASSERT_EQ(0, start());
  ASSERT_EQ(platform::FileKind::Directory, platform::fileKind(installLog()));
  ASSERT_TRUE(platform::removeFile(installLog()));
  const int last = logUntilInTheLog();
  ASSERT_EQ(0, end());
  const std::vector<std::string> r = records();
  // A new file: a new segment, which begins with its header.
  ASSERT_FALSE(r.empty());
  EXPECT_NE(std::string::npos, r.front().find(" | " + std::string(78, '*'))) << r.front();
  expectWholeWorkflow(r, last);
}

}  // namespace
}  // namespace bridgetest
