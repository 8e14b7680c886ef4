#include "utils/file_utils.h"

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "utils/log_sink.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"

namespace {

constexpr const char16_t* kComponent = u"FileUtils";
constexpr int32_t kError = 50;

std::u16string sep() { return std::u16string(1, platform::pathSeparator()); }

}  // namespace

// ---- Known folders ----------------------------------------------------------

bool getFolderPath(int csidl, std::u16string& out) {
  // The separator is stripped here so that callers can join with one of their own without doubling
  // it.
  std::u16string path;
  if (!platform::folderPath(csidl, path)) return false;
  // A drive root comes back as "C:\"; folder paths here never end with one.
  // A root that is nothing but the separator ("/") keeps it: without it the
  // root would be empty, and no folder could be joined onto it.
  if (path.size() > 1 && path.back() == platform::pathSeparator()) path.pop_back();
  out = path;
  return true;
}

bool getCommonFilesMakerFolder(std::u16string& out) {
  std::u16string path;
  if (!platform::specialFolderPath(platform::kCsidlCommonProgramFiles, path)) return false;
  // A root ("/", "R:\") already ends with the separator.
  if (path.empty() || path.back() != platform::pathSeparator()) path += sep();
  path += u"Corvane";
  // The limit counts the terminating zero, so a result of exactly kMaxPath units is refused too.
  if (path.size() >= platform::kMaxPath) return false;
  out = path;
  return true;
}

// Unlike the common files folder, this one goes through getFolderPath, so the path arrives without
// a trailing separator unless it is the bare root: "/" becomes "/Corvane".
bool getProgramDataMakerFolder(std::u16string& out) {
  std::u16string path;
  if (!getFolderPath(platform::kCsidlCommonAppData, path)) return false;
  // The root "/" keeps its separator (see getFolderPath).
  out = path + (path == sep() ? u"" : sep()) + u"Corvane";
  return true;
}

bool getAppInstallFolder(std::u16string& out) {
  std::u16string path;
  if (!platform::specialFolderPath(platform::kCsidlProgramFiles, path)) return false;
  out = path + sep() + u"Corvane" + sep() + u"Corvane Fennick";
  return true;
}

// ---- Paths and folders --------------------------------------------------------

bool appendPath(std::u16string& base, const std::u16string& more) {
  // An empty base would turn the component into a path of its own, and an empty component would
  // add nothing; both are refused before the platform call.
  if (base.empty() || more.empty()) return false;
  return platform::pathAppend(base, more);
}

bool createDirectoryTree(const std::u16string& path) {
  // An existing path is settled without a create attempt: a folder gives true, and a file of that
  // name gives false with no report.
  if (platform::exists(path)) return platform::isDirectory(path);
  const uint32_t result = platform::createDirectoryTree(path);
  if (result == platform::kErrorSuccess) return true;
  // The error code comes from the call's own result, not from lastError. The temporary error text
  // lives until the report returns, so its pointer stays valid for the formatting.
  logsink::report(kError, kComponent, u"%s failed. Error: %s",
                  platform::systemCallName(platform::SystemCall::CreateFolderTree), platform::errorText(result).c_str());
  return false;
}

const char16_t* const kOwnFolderRule =
    u"every level of its path must be a folder, not a link, owned by root or the running user and writable by no "
    u"one else";

bool ownFolderPath(const std::u16string& folder, std::u16string& offending, bool missingTail) {
  std::u16string path = folder;
  const auto separator = [](char16_t c) { return c == platform::pathSeparator() || c == u'/'; };
  while (path.size() > 1 && separator(path.back()) && path[path.size() - 2] != u':') path.pop_back();
  if (path.empty() || platform::pathIsRelative(path)) {
    offending = folder;
    return false;
  }
  // The levels from the root ("/", "C:\") down to the folder itself.
  std::vector<std::u16string> levels;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !separator(path[i])) continue;
    std::u16string level = path.substr(0, i);
    if (level.empty() || level.back() == u':') level = path.substr(0, i + 1);
    if (level.empty() || (!levels.empty() && level.size() <= levels.back().size())) continue;
    levels.push_back(level);
  }
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::u16string& level = levels[i];
    if (missingTail && platform::fileKind(level) == platform::FileKind::Missing) return true;
    const bool last = i + 1 == levels.size();
    if (platform::ownFolder(level) || (!last && platform::stickySystemFolder(level))) continue;
    offending = level;
    return false;
  }
  return true;
}

// ---- Files --------------------------------------------------------------------

bool writeTextFile(const std::u16string& path, const std::u16string& text) {
  // Only a regular file is replaced: Summary.htm lies in a folder that every
  // installer of the machine shares, and a FIFO there would hold the
  // completion event up in the open for good (a link is refused as well).
  platform::File file = platform::File::openRegular(path, platform::Access::Write, platform::Share::Read,
                                                    platform::Disposition::CreateAlways);
  if (!file) {
    const std::u16string error = platform::errorText(platform::lastError());
    logsink::report(kError, kComponent, u"Failed to create file at path :%s Error:%s", path.c_str(), error.c_str());
    return false;
  }
  std::string bytes;
  if (!nativeToUTF8(text.c_str(), bytes)) return false;
  if (!file.write(bytes.data(), bytes.size())) {
    const std::u16string error = platform::errorText(platform::lastError());
    logsink::report(kError, kComponent, u"Failed to write in file ERROR_VAL:%s\n", error.c_str());
    return false;
  }
  file.flush();
  return true;
}

bool getFileVersion(const std::u16string& path, std::u16string& out) {
  uint32_t ms = 0, ls = 0;
  if (!platform::fileVersion(path, ms, ls)) return false;
  char16_t buffer[platform::kMaxPath];
  formatWide(buffer, platform::kMaxPath, u"%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
             static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
  out = buffer;
  return true;
}
