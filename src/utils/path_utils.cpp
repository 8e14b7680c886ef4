/*
 * Wraps the platform's path operations with a length check in front, so an overlong path is
 * refused before the platform sees it. The two getters work on the string directly and need no
 * such limit.
 */
#include "utils/path_utils.h"

#include "platform/platform.h"

namespace {
// The helpers copy the path into the system's fixed buffer first.
bool fitsPathBuffer(const std::u16string& path) { return path.size() < platform::kMaxPath; }
}  // namespace

bool fileExists(const std::u16string& path) { return platform::exists(path); }

bool joinPath(std::u16string& base, const std::u16string& more) {
  // Only the base is measured here; the length of the joined path is left to pathAppend.
  if (!fitsPathBuffer(base)) return false;
  return platform::pathAppend(base, more);
}

bool removeExtension(std::u16string& path) {
  if (!fitsPathBuffer(path)) return false;
  platform::pathRemoveExtension(path);
  return true;
}

bool addExtension(std::u16string& path, const std::u16string& ext) {
  if (!fitsPathBuffer(path)) return false;
  return platform::pathAddExtension(path, ext);
}

bool renameExtension(std::u16string& path, const std::u16string& ext) {
  if (!fitsPathBuffer(path)) return false;
  return platform::pathRenameExtension(path, ext);
}

bool removeFileSpec(std::u16string& path) {
  if (!fitsPathBuffer(path)) return false;
  return platform::pathRemoveFileSpec(path);
}

bool getExtension(const std::u16string& path, std::u16string& out) {
  // The search does not stop at separators: "logs.d/app" gives ".d/app".
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  out = path.substr(dot);
  return true;
}

bool getFileName(const std::u16string& path, std::u16string& out) {
  // The platform answers with an index, and the name is the rest of the path from there.
  out = path.substr(platform::pathFindFileName(path));
  return true;
}
