// On POSIX the known folders are configured roots.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.h"
#include "utils/file_utils.h"

namespace {

class KnownFolders : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv("VESKIN_COMMON_FILES_DIR");
    unsetenv("VESKIN_PROGRAM_FILES_DIR");
    unsetenv("VESKIN_PROGRAM_DATA_DIR");
  }
};

TEST_F(KnownFolders, RootsComeFromTheEnvironmentOrTheDefaults) {
  std::u16string path;
  ASSERT_TRUE(getCommonFilesMakerFolder(path));
  EXPECT_EQ(path, u"/opt/common/Corvane");
  ASSERT_TRUE(getAppInstallFolder(path));
  EXPECT_EQ(path, u"/opt/Corvane/Corvane Fennick");
  ASSERT_TRUE(getProgramDataMakerFolder(path));
  EXPECT_EQ(path, u"/var/opt/Corvane");

  setenv("VESKIN_COMMON_FILES_DIR", "/srv/common", 1);
  setenv("VESKIN_PROGRAM_DATA_DIR", "/srv/data/", 1);
  ASSERT_TRUE(getCommonFilesMakerFolder(path));
  EXPECT_EQ(path, u"/srv/common/Corvane");
  ASSERT_TRUE(getFolderPath(35, path));
  EXPECT_EQ(path, u"/srv/data") << "one trailing separator is dropped";
}

// A root is a folder like any other: the install log's folder joins onto
// it ("/Corvane/Installers", as "R:\\" gives "R:\\Corvane\\Installers" on
// Windows), instead of a root that comes back empty and refuses every join.
TEST_F(KnownFolders, TheRootJoinsLikeAnyFolder) {
  setenv("VESKIN_COMMON_FILES_DIR", "/", 1);
  setenv("VESKIN_PROGRAM_DATA_DIR", "/", 1);
  std::u16string path;
  ASSERT_TRUE(getFolderPath(43, path));
  EXPECT_EQ(path, u"/");
  ASSERT_TRUE(appendPath(path, u"/Corvane/Installers"));
  EXPECT_EQ(path, u"/Corvane/Installers");
  ASSERT_TRUE(getCommonFilesMakerFolder(path));
  EXPECT_EQ(path, u"/Corvane");
  ASSERT_TRUE(getProgramDataMakerFolder(path));
  EXPECT_EQ(path, u"/Corvane");
}

TEST_F(KnownFolders, TooLongARootFailsAndLeavesTheOutputAlone) {
  const std::string root = "/" + std::string(255, 'r');
  setenv("VESKIN_COMMON_FILES_DIR", root.c_str(), 1);
  std::u16string path = u"unchanged";
  EXPECT_FALSE(getCommonFilesMakerFolder(path)) << "root plus /Corvane passes 260 characters";
  EXPECT_EQ(path, u"unchanged");
  EXPECT_FALSE(getFolderPath(99, path));
  EXPECT_EQ(path, u"unchanged");
}

}  // namespace
