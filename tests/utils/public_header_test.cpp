#include <gtest/gtest.h>

extern "C" int veskinPublicHeaderIsC(void);

TEST(PublicHeader, CompilesAsPlainC) { EXPECT_EQ(veskinPublicHeaderIsC(), 1); }
