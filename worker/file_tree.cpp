#include "file_tree.h"

#include <algorithm>

#include "platform/platform.h"

namespace draxel {

namespace {

constexpr int kMaxDepth = 32;

bool walk(const std::u16string& root, const std::u16string& relative, int depth, PayloadTree& out) {
  if (depth > kMaxDepth) return false;
  const std::u16string folder = relative.empty() ? root : joinRelative(root, relative);
  if (!platform::isDirectory(folder)) return false;
  // In name order: the same payload installs (and reports) the same way everywhere.
  std::vector<std::u16string> names = platform::listFolder(folder, u"");
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    if (name.empty() || name == u"." || name == u"..") continue;
    const std::u16string child = relative.empty() ? name : relative + u"/" + name;
    const std::u16string path = joinRelative(root, child);
    if (platform::isDirectory(path)) {
      out.folders.push_back(child);
      if (!walk(root, child, depth + 1, out)) return false;
      continue;
    }
    platform::File file =
        platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
    uint64_t size = 0;
    if (!file || !file.size(size)) return false;
    out.files.push_back(PayloadEntry{child, size});
    out.totalBytes += size;
  }
  return true;
}

}  // namespace

bool listPayload(const std::u16string& folder, PayloadTree& out) {
  PayloadTree tree;
  if (!walk(folder, std::u16string(), 0, tree)) return false;
  out = tree;
  return true;
}

std::u16string joinRelative(const std::u16string& folder, const std::u16string& relative) {
  std::u16string path = folder;
  if (path.empty() || (path.back() != u'/' && path.back() != platform::pathSeparator())) {
    path += platform::pathSeparator();
  }
  for (char16_t c : relative) path += c == u'/' ? platform::pathSeparator() : c;
  return path;
}

}  // namespace draxel
