// The log folder that stands in when none is given lies in the temporary
// folder, which on POSIX all users of the machine share (/tmp). Another
// user may have made its folders first, or planted links there; a log of
// this user's never goes into what another user controls. POSIX only: the
// temporary folder of a Windows user is that user's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using testing_support::u8;

namespace {

constexpr uid_t kNobody = 65534;

class SharedTempFolderTest : public LogFolderTest {
 protected:
  std::u16string inTemp(const std::u16string& name) const { return temp + platform::pathSeparator() + name; }
};

TEST_F(SharedTempFolderTest, TheStandInFolderIsNeverOneAnotherUserControls) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  ASSERT_EQ(::chmod(u8(temp).c_str(), 01777), 0);
  // Where the planted links lead: a folder of this user's.
  const std::u16string victim = root.file(u"victim");
  ASSERT_EQ(platform::createDirectoryTree(victim), platform::kErrorSuccess);
  const std::string fennick = u8(inTemp(u"Fennick"));
  const std::string quen = fennick + "/Quen";
  const struct {
    const char* name;
    void (*plant)(const std::string& fennick, const std::string& quen, const std::string& victim);
  } cases[] = {
      {"Fennick a link", [](const std::string& f, const std::string&, const std::string& v) {
         ASSERT_EQ(::symlink(v.c_str(), f.c_str()), 0);
         ASSERT_EQ(::lchown(f.c_str(), kNobody, kNobody), 0);
       }},
      {"Fennick another user's, Quen a link", [](const std::string& f, const std::string& q, const std::string& v) {
         ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
         ASSERT_EQ(::symlink(v.c_str(), q.c_str()), 0);
         ASSERT_EQ(::lchown(q.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
       }},
      {"both folders another user's", [](const std::string& f, const std::string& q, const std::string&) {
         ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
         ASSERT_EQ(::mkdir(q.c_str(), 0755), 0);
         ASSERT_EQ(::chown(q.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
       }},
      {"Quen writable by all", [](const std::string& f, const std::string& q, const std::string&) {
         ASSERT_EQ(::mkdir(f.c_str(), 0755), 0);
         ASSERT_EQ(::mkdir(q.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(q.c_str(), 0777), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(quen.c_str());
    ::rmdir(quen.c_str());
    ::unlink(fennick.c_str());
    ::rmdir(fennick.c_str());
    std::filesystem::remove_all(u8(victim));
    std::filesystem::create_directory(u8(victim));
    c.plant(fennick, quen, u8(victim));
    ostrel::LogTargetDefault target;
    EXPECT_FALSE(target.setLogFolder(u""));
    EXPECT_FALSE(target.open());
    target.write(30, u"", u"", u"", u"", u"", u"", u"a record", nullptr, 0, true);
    target.close();
    EXPECT_EQ(platform::listFolder(victim, u""), std::vector<std::u16string>{});
    struct stat st;
    if (::lstat(quen.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_EQ(platform::listFolder(testing_support::u16(quen), u""), std::vector<std::u16string>{});
    }
  }
  // A folder of this user's own, as this user makes it, serves.
  ::rmdir(quen.c_str());
  ::rmdir(fennick.c_str());
  ostrel::LogTargetDefault target;
  EXPECT_TRUE(target.setLogFolder(u""));
  EXPECT_TRUE(platform::exists(testing_support::u16(quen + "/Install.log")));
}

}  // namespace
