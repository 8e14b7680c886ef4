// The sanitizer stage's own footing: a process that has loaded a library
// with thread-local variables must end its leak check in peace, wherever the
// heap put the library's thread-local block. The child places the block at
// the page offset that GCC 12's __tls_get_addr interceptor misreads; under
// the options of scripts/test-hardening.sh its leak check ends cleanly.
// Only meaningful in the AddressSanitizer build: elsewhere nothing scans.
#include <gtest/gtest.h>

#include "support/child_process.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESKIN_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKIN_ASAN_BUILD 1
#endif
#endif

namespace {

TEST(SanitizerRunTest, ALeakCheckSurvivesAThreadLocalBlockAtTheMisreadPageOffset) {
#ifndef VESKIN_ASAN_BUILD
  GTEST_SKIP() << "only the AddressSanitizer build has a leak check at exit";
#else
  testing_support::ChildProcess child;
  ASSERT_TRUE(child.start(testing_support::siblingProgram(u"tls_block_child"),
                          {testing_support::siblingProgram(u"" TLS_BLOCK_LIBRARY_FILE)}));
  EXPECT_EQ(0, child.wait(120000)) << "the child's leak check failed (its report names the cause)";
#endif
}

}  // namespace
