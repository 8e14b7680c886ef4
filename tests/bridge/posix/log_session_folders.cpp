/*
 * Points two folder variables of the environment at the subfolders common and data of a given root
 * while the object lives, and sets both to empty text afterwards.
 */
#include "bridge/log_session_test.h"

namespace log_session_tests {

ScopedKnownFolders::ScopedKnownFolders(const std::u16string& root) {
  const std::u16string sep(1, platform::pathSeparator());
  testing_support::setEnvironment("VESKIN_COMMON_FILES_DIR", root + sep + u"common");
  testing_support::setEnvironment("VESKIN_PROGRAM_DATA_DIR", root + sep + u"data");
}

ScopedKnownFolders::~ScopedKnownFolders() {
  testing_support::setEnvironment("VESKIN_COMMON_FILES_DIR", u"");
  testing_support::setEnvironment("VESKIN_PROGRAM_DATA_DIR", u"");
}

}  // namespace log_session_tests
