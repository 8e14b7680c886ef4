// product_store.h - the worker's own records, in "Draxel" under the maker's
// folder of the common application data folder: one manifest per installed
// product (what the install placed, so that uninstall can remove it), the
// failed operation kept for a retry, and the settings file "Draxel.ini".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "product.h"

namespace draxel {

struct Manifest {
  std::u16string name;
  std::u16string version;
  std::u16string installDir;
  std::u16string updateDescription;
  LaunchCommand launch;
  std::vector<std::u16string> blockingProcesses;
  bool createdInstallDir = false;
  // How many levels of installDir the install made (1: the folder itself,
  // 2: its parent too, ...); uninstall removes them as far as they are empty.
  uint32_t createdLevels = 0;
  // The description accepted an install folder that others may change.
  bool sharedInstallDir = false;
  // Relative to installDir, '/' between parts; folders in creation order.
  std::vector<std::u16string> folders;
  std::vector<std::u16string> files;
};

enum class Operation { Install, Uninstall };

// What a running install changes, written before it changes anything and
// removed once it has committed or undone its work. Found by a later
// operation, it tells what a killed install left: staged copies to remove
// (or, once the commit began, to move into place) and folders it made.
struct PendingInstall {
  // The product's name and install folder; once committing, the whole
  // record that the commit writes.
  Manifest manifest;
  bool committing = false;
  uint32_t createdRoot = 0;                    // levels of the install folder this install makes
  std::vector<std::u16string> createdFolders;  // made by this install, parents first
  // The files it places: the n-th is staged as "<n / 128>/<n>" in the install
  // folder's staging folder, or, in a folder this install makes (or when it
  // makes the install folder), written straight into place.
  std::vector<std::u16string> staged;
};

class ProductStore {
 public:
  // Finds or creates the state folder; false when there is none. Without
  // create, only a folder that is there already is used (readers).
  // A folder that breaks the rule of ownFolderPath is not used: open
  // answers false and problem() says which level and why.
  bool open(bool create = true);
  const std::u16string& folder() const { return folder_; }
  const std::u16string& problem() const { return problem_; }

  bool readManifest(const std::u16string& name, Manifest& out) const;
  bool writeManifest(const Manifest& manifest) const;
  void removeManifest(const std::u16string& name) const;
  std::vector<std::u16string> installedNames() const;

  // The failed operation of a product, kept until it succeeds. The newest
  // failure is also the one that a retry without a product name repeats.
  bool writeRetry(const std::u16string& name, Operation operation, const std::u16string& payload) const;
  bool readRetry(const std::u16string& name, Operation& operation, std::u16string& payload) const;
  void removeRetry(const std::u16string& name) const;
  std::u16string lastFailed() const;

  bool writePending(const PendingInstall& pending) const;
  bool readPending(const std::u16string& name, PendingInstall& out) const;
  void removePending(const std::u16string& name) const;

  // "UpdatesEnabled=" in Draxel.ini: on unless it says 0, false or no.
  bool updatesEnabled() const;
  // "InstallLockWaitSeconds=" in Draxel.ini: how long an operation waits
  // for another one to finish (0 to 3600; 30 unless set).
  uint32_t lockWaitSeconds() const;

 private:
  std::u16string file(const std::u16string& name) const;
  std::u16string setting(const std::u16string& key) const;
  std::u16string folder_;
  std::u16string problem_;
};

// Relative manifest paths: '/' between parts, each part a name the worker
// installs (no empty, "." or ".." part, no control character), not absolute.
bool isSafeRelativePath(const std::u16string& path);

}  // namespace draxel
