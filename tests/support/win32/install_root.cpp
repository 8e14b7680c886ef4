/*
 * Gives one test at a time clean maker folders and a private temporary folder. The constructor
 * takes a named mutex, empties the folders and then redirects the temporary path; the destructor
 * undoes this in reverse.
 */
#include "support/install_root.h"

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

void removeTree(const std::u16string& path) {
  if (platform::isDirectory(path)) {
    for (const std::u16string& name : platform::listFolder(path, u"")) removeTree(path + u"\\" + name);
  }
  platform::removeFile(path);
}

void clearMakerFolders(const std::u16string& commonFiles, const std::u16string& programData) {
  removeTree(commonFiles + u"\\Corvane");
  removeTree(programData + u"\\Corvane");
}

}  // namespace

struct InstallRoot::State {
  platform::NamedMutex lock;
  bool owned = false;
  TempDir temp;
  std::unique_ptr<ScopedTempFolder> tempFolder;
};

InstallRoot::InstallRoot() : state_(new State) {
  // Every test of the build shares the prefix's known folders: one at a time.
  if (state_->lock.createOrOpen(std::u16string(), u"veskin-tests-install-root")) {
    const platform::NamedMutex::Wait wait = state_->lock.wait(15 * 60 * 1000);
    // An abandoned mutex, whose holder ended without releasing it, still passes to the waiter and
    // has to be released like an owned one.
    state_->owned = wait == platform::NamedMutex::Wait::Owned || wait == platform::NamedMutex::Wait::Abandoned;
  }
  platform::folderPath(platform::kCsidlCommonProgramFiles, commonFiles_);
  platform::folderPath(platform::kCsidlCommonAppData, programData_);
  clearMakerFolders(commonFiles_, programData_);
  state_->tempFolder.reset(new ScopedTempFolder(state_->temp.path()));
}

InstallRoot::~InstallRoot() {
  // Restores the environment while the folder it pointed to still exists; state_ deletes that
  // later.
  state_->tempFolder.reset();
  clearMakerFolders(commonFiles_, programData_);
  // Released last, so the next holder cannot have its folders removed by this cleanup.
  if (state_->owned) state_->lock.release();
}

}  // namespace testing_support
