// The version service of Windows on a library built with a real resource.
#include <gtest/gtest.h>

#include <filesystem>

#include "utils/file_utils.h"
#include "utils/utils_test_support.h"

namespace {

TEST(VersionResource, ReadsTheFileVersionOfABuiltLibrary) {
  const std::u16string path = std::filesystem::current_path().u16string() + u"\\" + utils_tests::kSampleLibraryName;
  std::u16string version;
  ASSERT_TRUE(getFileVersion(path, version));
  EXPECT_EQ(version, u"5.3.1.470") << "the file version, not the product version 9.9.9.9";
}

}  // namespace
