#include "file_tree.h"

#include <algorithm>

#include "platform/platform.h"

namespace draxel {

namespace {

constexpr int kMaxDepth = 32;

PayloadProblem walk(const std::u16string& root, const std::u16string& relative, int depth, PayloadTree& out,
                    std::u16string& where) {
  const std::u16string folder = relative.empty() ? root : joinRelative(root, relative);
  where = folder;
  // The payload folder itself may be reached through a link (its name is
  // the product's choice); everything below it was checked to be a folder.
  if (depth > kMaxDepth || !platform::isDirectory(folder)) return PayloadProblem::Unreadable;
  // In name order: the same payload installs (and reports) the same way everywhere.
  std::vector<std::u16string> names = platform::listFolder(folder, u"");
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    if (name.empty() || name == u"." || name == u"..") continue;
    const std::u16string child = relative.empty() ? name : relative + u"/" + name;
    const std::u16string path = joinRelative(root, child);
    where = path;
    switch (platform::fileKind(path)) {
      case platform::FileKind::Directory: {
        out.folders.push_back(child);
        const PayloadProblem problem = walk(root, child, depth + 1, out, where);
        if (problem != PayloadProblem::None) return problem;
        continue;
      }
      case platform::FileKind::Regular:
        break;
      case platform::FileKind::Missing:
        return PayloadProblem::Unreadable;
      default:
        // Opening a FIFO would wait for a writer for ever, and a link may
        // point anywhere: neither is copied.
        return PayloadProblem::NotAFile;
    }
    platform::File file =
        platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
    uint64_t size = 0;
    if (!file || !file.size(size)) return PayloadProblem::Unreadable;
    out.files.push_back(PayloadEntry{child, size});
    out.totalBytes += size;
  }
  return PayloadProblem::None;
}

}  // namespace

PayloadProblem listPayload(const std::u16string& folder, PayloadTree& out, std::u16string& where) {
  PayloadTree tree;
  const PayloadProblem problem = walk(folder, std::u16string(), 0, tree, where);
  if (problem != PayloadProblem::None) return problem;
  out = tree;
  where.clear();
  return PayloadProblem::None;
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
