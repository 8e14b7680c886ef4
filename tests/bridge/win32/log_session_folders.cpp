#include "bridge/log_session_test.h"

namespace log_session_tests {

// The shell answers the common folders from the machine's settings, not
// from the process: nothing to redirect, only to share in turn with the
// other tests of the build.
ScopedKnownFolders::ScopedKnownFolders(const std::u16string&)
    : machineFolders_(std::make_unique<testing_support::InstallRoot>()) {}

ScopedKnownFolders::~ScopedKnownFolders() {}

}  // namespace log_session_tests
