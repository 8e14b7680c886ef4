#include "support/install_root.h"

#include <cstdlib>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testing_support {

struct InstallRoot::State {
  TempDir dir;
  std::unique_ptr<ScopedTempFolder> temp;
};

InstallRoot::InstallRoot() : state_(new State) {
  const std::u16string& root = state_->dir.path();
  commonFiles_ = state_->dir.file(u"common");
  programData_ = state_->dir.file(u"data");
  platform::createDirectoryTree(commonFiles_);
  platform::createDirectoryTree(programData_);
  platform::createDirectoryTree(root + u"/temp");
  setEnvironment("VESKIN_COMMON_FILES_DIR", commonFiles_);
  setEnvironment("VESKIN_PROGRAM_DATA_DIR", programData_);
  setEnvironment("VESKIN_PROGRAM_FILES_DIR", state_->dir.file(u"programs"));
  // The outcome events of a test go to a socket in its root where nothing
  // listens, never to the machine's own syslog.
  setEnvironment("VESKIN_SYSLOG_SOCKET", state_->dir.file(u"syslog.sock"));
  state_->temp.reset(new ScopedTempFolder(root + u"/temp"));
}

InstallRoot::~InstallRoot() {
  state_->temp.reset();
  for (const char* name : {"VESKIN_COMMON_FILES_DIR", "VESKIN_PROGRAM_DATA_DIR", "VESKIN_PROGRAM_FILES_DIR",
                           "VESKIN_SYSLOG_SOCKET"}) {
    ::unsetenv(name);
  }
}

}  // namespace testing_support
