#include "bridge/log_session_test.h"

namespace log_session_tests {

// The shell answers the common folders from the machine's settings, not
// from the process: nothing to redirect here.
ScopedKnownFolders::ScopedKnownFolders(const std::u16string&) {}

ScopedKnownFolders::~ScopedKnownFolders() {}

}  // namespace log_session_tests
