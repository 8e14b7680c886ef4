// file_tree.h - folder trees as maps from relative path ("a/b.txt", with
// "/" on every platform) to content, for tests that install and remove
// whole payloads. A folder appears as "path/" with an empty content.
#pragma once

#include <map>
#include <string>

namespace testing_support {

using Tree = std::map<std::string, std::string>;

// folder followed by relative, its "/" turned into the platform separator.
std::u16string joinRelative(const std::u16string& folder, const std::string& relative);
// Writes every file of the tree below folder, making the folders on the way.
// False names the first file that could not be written, in failed.
bool writeTree(const std::u16string& folder, const Tree& tree, std::string& failed);
// Every file and folder below folder; empty when there is no such folder.
Tree readTree(const std::u16string& folder);

}  // namespace testing_support
