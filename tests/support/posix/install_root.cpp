#include "support/install_root.h"

#include <sys/stat.h>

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
  // The bridge loads its worker, and the worker keeps its records, only in
  // folders that nobody else may change (every level owned by root or this
  // user, writable by no one else; the system's sticky temporary folder may
  // lie above): whatever the umask, the root is made so. 0755, not 0700: a
  // test may have a second user look into it.
  for (const std::u16string& folder : {root, commonFiles_, programData_, root + u"/temp"}) {
    ::chmod(u8(folder).c_str(), 0755);
  }
  setEnvironment("VESKIN_COMMON_FILES_DIR", commonFiles_);
  setEnvironment("VESKIN_PROGRAM_DATA_DIR", programData_);
  setEnvironment("VESKIN_PROGRAM_FILES_DIR", state_->dir.file(u"programs"));
  // The outcome events of a test go to a socket in its root, never to the
  // machine's own syslog; and they are off unless the test switches them
  // on (VESKIN_SYSLOG empty) with a listener there: a workflow tells each
  // event that no one took in its log, which no test but those of the
  // events expects.
  setEnvironment("VESKIN_SYSLOG_SOCKET", state_->dir.file(u"syslog.sock"));
  setEnvironment("VESKIN_SYSLOG", u"off");
  state_->temp.reset(new ScopedTempFolder(root + u"/temp"));
}

InstallRoot::~InstallRoot() {
  state_->temp.reset();
  for (const char* name : {"VESKIN_COMMON_FILES_DIR", "VESKIN_PROGRAM_DATA_DIR", "VESKIN_PROGRAM_FILES_DIR",
                           "VESKIN_SYSLOG_SOCKET", "VESKIN_SYSLOG"}) {
    ::unsetenv(name);
  }
}

}  // namespace testing_support
