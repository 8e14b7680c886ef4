// The shell's path rules, rebuilt with '/' as the separator. They follow
// PathAppendW and friends case for case, so that one table of path cases
// holds on both platforms; the drive-letter rules have no POSIX meaning and
// are left out.
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

constexpr char16_t kSep = u'/';

// PathFindExtensionW: the last dot of the final component; a blank or a
// separator after it means there is none. Answers the offset of the dot, or
// the length of the path.
size_t findExtension(const std::u16string& path) {
  size_t dot = std::u16string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == kSep || path[i] == u' ') {
      dot = std::u16string::npos;
    } else if (path[i] == u'.') {
      dot = i;
    }
  }
  return dot == std::u16string::npos ? path.size() : dot;
}

// PathCanonicalizeW: drops "." segments and lets ".." take the previous
// segment back; a trailing separator stays.
std::u16string canonicalize(const std::u16string& path) {
  const bool rooted = !path.empty() && path[0] == kSep;
  const bool trailing = path.size() > 1 && path.back() == kSep;
  std::vector<std::u16string> parts;
  size_t start = rooted ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find(kSep, start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(start, end - start);
    if (part == u".") {
      // skipped
    } else if (part == u"..") {
      if (!parts.empty() && parts.back() != u"..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty()) {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out = rooted ? std::u16string(1, kSep) : std::u16string();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSep;
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += kSep;
  return out;
}

}  // namespace

char16_t pathSeparator() { return kSep; }

bool pathAppend(std::u16string& path, const std::u16string& more) {
  size_t skip = 0;
  while (skip < more.size() && more[skip] == kSep) ++skip;
  const std::u16string tail = more.substr(skip);
  std::u16string joined;
  if (tail.empty()) {
    joined = path;
  } else if (path.empty()) {
    joined = tail;
  } else {
    joined = path;
    if (joined.back() != kSep) joined += kSep;
    joined += tail;
  }
  if (joined.size() >= kMaxPath) return false;
  std::u16string result = canonicalize(joined);
  if (result.size() >= kMaxPath) return false;
  path = result;
  return true;
}

void pathRemoveExtension(std::u16string& path) { path.erase(findExtension(path)); }

bool pathAddExtension(std::u16string& path, const std::u16string& ext) {
  if (findExtension(path) != path.size()) return false;
  if (path.size() + ext.size() >= kMaxPath) return false;
  path += ext;
  return true;
}

bool pathRenameExtension(std::u16string& path, const std::u16string& ext) {
  const size_t dot = findExtension(path);
  if (dot + ext.size() >= kMaxPath) return false;
  path = path.substr(0, dot) + ext;
  return true;
}

bool pathRemoveFileSpec(std::u16string& path) {
  // A leading separator (or two) is the root and is never removed.
  size_t spec = 0;
  size_t i = 0;
  if (i < path.size() && path[i] == kSep) spec = ++i;
  if (i < path.size() && path[i] == kSep) spec = ++i;
  for (; i < path.size(); ++i) {
    if (path[i] == kSep) spec = i;
  }
  if (spec >= path.size()) return false;
  path.erase(spec);
  return true;
}

size_t pathFindFileName(const std::u16string& path) {
  size_t name = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == kSep && i + 1 < path.size() && path[i + 1] != kSep) name = i + 1;
  }
  return name;
}

bool pathIsFileSpec(const std::u16string& path) { return path.find(kSep) == std::u16string::npos; }

bool pathIsRelative(const std::u16string& path) { return path.empty() || path[0] != kSep; }

}  // namespace platform
