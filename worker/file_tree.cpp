#include "file_tree.h"

#include <algorithm>

namespace draxel {

const char16_t* const kStageFolder = u".draxel-new";
const char16_t* const kSetAsideFolder = u".draxel-old";

namespace {

constexpr int kMaxDepth = 32;

std::vector<std::u16string> parts(const std::u16string& relative) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find(u'/', start);
    if (end == std::u16string::npos) end = relative.size();
    out.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

PayloadProblem walk(const platform::Folder& folder, const std::u16string& relative, int depth, PayloadTree& out,
                    std::u16string& where) {
  where = relative.empty() ? folder.path() : joinRelative(out.root.path(), relative);
  if (depth > kMaxDepth) return PayloadProblem::Unreadable;
  std::vector<std::u16string> names;
  std::vector<std::u16string> undecodable;
  // A folder that cannot be listed is no empty folder: its files would be
  // missing from the product without a word.
  if (!folder.list(names, undecodable)) return PayloadProblem::Unreadable;
  if (!undecodable.empty()) {
    where = joinRelative(folder.path(), undecodable.front());
    return PayloadProblem::BadName;
  }
  // In name order: the same payload installs (and reports) the same way everywhere.
  std::sort(names.begin(), names.end());
  for (const std::u16string& name : names) {
    const std::u16string child = relative.empty() ? name : relative + u"/" + name;
    where = joinRelative(out.root.path(), child);
    if (!isInstallableName(name) || (relative.empty() && (name == kStageFolder || name == kSetAsideFolder))) {
      return PayloadProblem::BadName;
    }
    platform::EntryStatus status;
    if (!folder.status(name, status)) return PayloadProblem::Unreadable;
    switch (status.kind) {
      case platform::FileKind::Directory: {
        platform::Folder sub = folder.openFolder(name);
        platform::FileIdentity id;
        if (!sub || !sub.identity(id)) return PayloadProblem::Unreadable;
        if (id != status.identity) return PayloadProblem::NotAFile;  // changed while looked at
        out.folders.push_back(child);
        out.folderIds[child] = id;
        const PayloadProblem problem = walk(sub, child, depth + 1, out, where);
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
    // Not opened here: the copy opens it (never through a link) and checks
    // on that handle that it is still this file, which is the check that
    // counts. A file that cannot be read then ends the install, undone.
    out.files.push_back(PayloadEntry{child, status.size, status.mode, status.identity});
    out.totalBytes += status.size;
  }
  return PayloadProblem::None;
}

}  // namespace

bool isInstallableName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  const bool backslashSeparates = platform::pathSeparator() == u'\\';
  for (char16_t c : name) {
    // A control character would let a name read back as more than one line
    // (or as another key) of the worker's records, and shows as nothing.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'/') return false;
    if (backslashSeparates && (c == u'\\' || c == u':')) return false;
  }
  return true;
}

PayloadProblem listPayload(const std::u16string& folder, PayloadTree& out, std::u16string& where) {
  PayloadTree tree;
  // The payload folder itself may be reached through a link (its name is
  // the product's choice); nothing below it is.
  tree.root = platform::Folder::openTarget(folder);
  where = folder;
  if (!tree.root) return PayloadProblem::Unreadable;
  const PayloadProblem problem = walk(tree.root, std::u16string(), 0, tree, where);
  if (problem != PayloadProblem::None) return problem;
  out = std::move(tree);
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

const platform::Folder* FolderWalk::folder(const std::u16string& relative) {
  const std::vector<std::u16string> wanted = parts(relative);
  size_t common = 0;
  while (common < wanted.size() && common < names_.size() && wanted[common] == names_[common]) ++common;
  chain_.resize(common);
  names_.resize(common);
  std::u16string path;
  for (size_t i = 0; i < common; ++i) path += (i == 0 ? u"" : u"/") + wanted[i];
  for (size_t i = common; i < wanted.size(); ++i) {
    path += (i == 0 ? u"" : u"/") + wanted[i];
    const platform::Folder& parent = chain_.empty() ? root_ : chain_.back();
    platform::Folder next = parent.openFolder(wanted[i]);
    bool ok = next.valid();
    if (ok && expected_ != nullptr) {
      const auto it = expected_->find(path);
      platform::FileIdentity id;
      ok = it != expected_->end() && next.identity(id) && id == it->second;
    }
    if (!ok) {
      failedAt_ = path;
      return nullptr;
    }
    chain_.push_back(std::move(next));
    names_.push_back(wanted[i]);
  }
  return chain_.empty() ? &root_ : &chain_.back();
}

const platform::Folder* FolderWalk::parentOf(const std::u16string& relative, std::u16string& leaf) {
  const size_t slash = relative.rfind(u'/');
  leaf = slash == std::u16string::npos ? relative : relative.substr(slash + 1);
  return folder(slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash));
}

}  // namespace draxel
