// POSIX stand-ins that have no Windows counterpart to compare with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"

using testing_support::TempDir;

namespace {

// Opens the link once to append and once with CreateAlways. Had the second open followed the link
// it would have emptied the target, so the target's content is checked last, after both refusals.
TEST(PosixPlatform, WritesRefuseASymbolicLink) {
  TempDir dir;
  const std::u16string target = dir.file(u"target.txt");
  const std::u16string link = dir.file(u"Install.log");
  ASSERT_TRUE(testing_support::writeBytes(target, "precious"));
  ASSERT_EQ(symlink(testing_support::u8(target).c_str(), testing_support::u8(link).c_str()), 0);
  EXPECT_FALSE(platform::File::open(link, platform::Access::Append, platform::Share::ReadWrite,
                                    platform::Disposition::OpenAlways));
  EXPECT_FALSE(platform::File::open(link, platform::Access::Write, platform::Share::ReadWrite,
                                    platform::Disposition::CreateAlways));
  EXPECT_EQ(testing_support::readBytes(target), "precious");
}

TEST(PosixPlatform, KernelVersionFeedsTheProbe) {
  // The probe's comparisons answer like VerifyVersionInfo for the kernel
  // release: at least the running version, not more.
  int major = 0, minor = 0;
  // The loops below count up from 3.0 and are only right if the kernel is at least that.
  ASSERT_TRUE(platform::osVersionAtLeast(3, 0, 0));
  // Raises major until the next one is out of reach, then does the same for minor under that
  // major. Kernel 6.18 stops at major 6, since 7.0 is refused, and then at minor 18.
  for (major = 3; platform::osVersionAtLeast(major + 1, 0, 0);) ++major;
  for (minor = 0; platform::osVersionAtLeast(major, minor + 1, 0);) ++minor;
  EXPECT_FALSE(platform::osVersionAtLeast(major, minor, 1)) << "a kernel has no service packs";
  std::u16string name;
  ASSERT_TRUE(platform::osProductName(name));
  EXPECT_EQ(name.find(u"Windows"), std::u16string::npos);
}

// LC_ALL decides both values. Without it, LC_MESSAGES decides only the UI language and LANG the
// rest: the second row gives 0x0809 (en-GB) for the UI but 0x0407 (de-DE) for the user. The C
// locale and no setting at all both give 0x0409 (en-US).
TEST(PosixPlatform, LocaleVariablesMapToLanguageIdentifiers) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    uint16_t ui, user;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407, 0x0407},
      {nullptr, "en_GB.UTF-8", "de_DE.UTF-8", 0x0809, 0x0407},
      {"fr_CA.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", 0x0C0C, 0x0C0C},
      {nullptr, nullptr, "C.UTF-8", 0x0409, 0x0409},
      {nullptr, nullptr, nullptr, 0x0409, 0x0409},
      {nullptr, nullptr, "zh_TW", 0x0404, 0x0404},
      {nullptr, nullptr, "ca_ES.UTF-8", 0x0403, 0x0403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    // A null column unsets its variable, so neither the caller's environment nor the row before
    // shows through.
    c.all ? setenv("LC_ALL", c.all, 1) : unsetenv("LC_ALL");
    c.messages ? setenv("LC_MESSAGES", c.messages, 1) : unsetenv("LC_MESSAGES");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    EXPECT_EQ(platform::userUILanguage(), c.ui);
    EXPECT_EQ(platform::userDefaultLanguage(), c.user);
  }
}

}  // namespace
