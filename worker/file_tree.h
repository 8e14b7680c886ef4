// file_tree.h - the files and folders of a payload, as relative paths with
// '/' between parts, and the joining of such a path onto a folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace draxel {

struct PayloadEntry {
  std::u16string relative;
  uint64_t size = 0;
};

struct PayloadTree {
  std::vector<std::u16string> folders;  // parents before children
  std::vector<PayloadEntry> files;
  uint64_t totalBytes = 0;
};

// Why a payload cannot be listed.
enum class PayloadProblem { None, Unreadable, NotAFile };

// Walks the folder (at most 32 levels deep), following no symbolic link.
// Only regular files and folders can be installed: any other entry (a
// link, FIFO, socket or device) ends the walk with NotAFile and its path in
// where; a folder or file that cannot be read with Unreadable.
PayloadProblem listPayload(const std::u16string& folder, PayloadTree& out, std::u16string& where);

// folder + separator + relative, with the platform's separator.
std::u16string joinRelative(const std::u16string& folder, const std::u16string& relative);

}  // namespace draxel
