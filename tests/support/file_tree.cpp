/*
 * Copies folder trees between disk and a map, so that tests can compare whole trees as values. Map
 * keys keep "/" throughout, and joinRelative turns them into native paths for both directions.
 */
#include "support/file_tree.h"

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

// Recurses with the path relative to root, not the subfolder, so keys at any depth start from the
// same root.
void readInto(const std::u16string& root, const std::string& relative, Tree& out) {
  const std::u16string folder = relative.empty() ? root : joinRelative(root, relative);
  for (const std::u16string& name : platform::listFolder(folder, u"")) {
    const std::string child = relative.empty() ? u8(name) : relative + "/" + u8(name);
    const std::u16string path = joinRelative(root, child);
    if (platform::isDirectory(path)) {
      // The folder gets an entry of its own, without which an empty one would leave no trace.
      out[child + "/"] = "";
      readInto(root, child, out);
    } else {
      out[child] = readBytes(path);
    }
  }
}

}  // namespace

std::u16string joinRelative(const std::u16string& folder, const std::string& relative) {
  std::u16string path = folder;
  path += platform::pathSeparator();
  for (char16_t c : u16(relative)) path += c == u'/' ? platform::pathSeparator() : c;
  return path;
}

bool writeTree(const std::u16string& folder, const Tree& tree, std::string& failed) {
  platform::createDirectoryTree(folder);
  for (const auto& entry : tree) {
    const std::u16string target = joinRelative(folder, entry.first);
    std::u16string parent = target;
    platform::pathRemoveFileSpec(parent);
    platform::createDirectoryTree(parent);
    // Stops at the first failure; files written before it stay on disk.
    if (!writeBytes(target, entry.second)) {
      failed = entry.first;
      return false;
    }
  }
  return true;
}

Tree readTree(const std::u16string& folder) {
  Tree tree;
  // A missing folder and an empty one both give an empty tree.
  if (platform::isDirectory(folder)) readInto(folder, "", tree);
  return tree;
}

}  // namespace testing_support
