// The header's "OS Version" on POSIX: the kernel release's own major and
// minor numbers, not what a probe of version 3 to 13 and minor 0 to 8 finds
// (kernel 6.18 is not "6.0.0").
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "utils/string_utils.h"
#include "utils/system_info.h"

namespace {

TEST(PosixOsVersion, IsTheKernelReleasesMajorAndMinor) {
  utsname name;
  ASSERT_EQ(uname(&name), 0);
  int major = -1, minor = -1;
  ASSERT_EQ(std::sscanf(name.release, "%d.%d", &major, &minor), 2) << name.release;
  OSVersion v;
  ASSERT_TRUE(getOSVersion(v));
  EXPECT_EQ(v.major, major);
  EXPECT_EQ(v.minor, minor);
  EXPECT_EQ(v.servicePack, 0);
  std::u16string text;
  ASSERT_TRUE(getOSVersionString(v, text));
  EXPECT_EQ(text, intToWString(major) + u"." + intToWString(minor) + u".0");
}

}  // namespace
