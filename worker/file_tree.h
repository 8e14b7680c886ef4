// file_tree.h - the files and folders of a payload, as relative paths with
// '/' between parts, and the walk down such paths from a folder held open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace draxel {

struct PayloadEntry {
  std::u16string relative;
  uint64_t size = 0;
  uint32_t mode = 0;                // permission bits as listed
  platform::FileIdentity identity;  // which file was listed
};

struct PayloadTree {
  // The payload folder, held from the listing to the end of the copy: what
  // its name (or a link on its way) names later does not matter.
  platform::Folder root;
  std::vector<std::u16string> folders;  // parents before children
  std::map<std::u16string, platform::FileIdentity> folderIds;
  std::vector<PayloadEntry> files;
  uint64_t totalBytes = 0;
};

// Why a payload cannot be listed.
enum class PayloadProblem { None, Unreadable, NotAFile, BadName };

// The top-level names of an install folder where the worker keeps the
// copies it stages and the files it sets aside; no payload may use them.
extern const char16_t* const kStageFolder;
extern const char16_t* const kSetAsideFolder;

// Whether the worker can install, record and remove an entry of this name:
// no control character (C0, DEL, C1), no '/', and on a system whose
// separator is '\\' neither '\\' nor ':'.
bool isInstallableName(const std::u16string& name);

// Walks the folder (at most 32 levels deep), following no symbolic link
// below it (the folder itself may be reached through one). Only regular
// files and folders can be installed: any other entry (a link, FIFO, socket
// or device) ends the walk with NotAFile and its path in where; a name the
// worker cannot handle (see isInstallableName; no valid UTF-8; a reserved
// name at the top) with BadName; a folder that cannot be listed or a file
// that cannot be read with Unreadable.
PayloadProblem listPayload(const std::u16string& folder, PayloadTree& out, std::u16string& where);

// folder + separator + relative, with the platform's separator.
std::u16string joinRelative(const std::u16string& folder, const std::u16string& relative);

// Opens the folders of relative paths below a root, one part at a time and
// never through a link, and keeps the chain of the last one open: files
// that follow in the same folder cost no further opens.
class FolderWalk {
 public:
  // expected, when given, holds the identity each folder must still have.
  explicit FolderWalk(const platform::Folder& root,
                      const std::map<std::u16string, platform::FileIdentity>* expected = nullptr)
      : root_(root), expected_(expected) {}

  // The folder relative names (empty: the root); null when a part on the
  // way is no folder (a link included), cannot be opened or is not the one
  // expected; failedAt then names that part's path.
  const platform::Folder* folder(const std::u16string& relative);
  // The folder that holds the last part of relative, that part in leaf.
  const platform::Folder* parentOf(const std::u16string& relative, std::u16string& leaf);
  // Forgets the chain (after folders of it were removed).
  void reset() {
    chain_.clear();
    names_.clear();
  }
  const std::u16string& failedAt() const { return failedAt_; }

 private:
  const platform::Folder& root_;
  const std::map<std::u16string, platform::FileIdentity>* expected_;
  std::vector<std::u16string> names_;
  std::vector<platform::Folder> chain_;
  std::u16string failedAt_;
};

}  // namespace draxel
