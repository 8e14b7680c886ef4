#include "logging/log_locations.h"

#include <cstring>

#include "logging/log_targets.h"
#include "utils/path_utils.h"

namespace ostrel {

namespace {
// A switch is a file or a folder of its name. A link or a FIFO there is no
// switch: nobody who may only plant a link sets the threshold through it.
bool switchPresent(const std::u16string& path) {
  const platform::FileKind kind = platform::fileKind(path);
  return kind == platform::FileKind::Regular || kind == platform::FileKind::Directory;
}
}  // namespace

LogLevel thresholdFromSwitchFiles(const std::u16string& fileName) {
  std::u16string path;
  if (!platform::tempFolder(path)) return kInfo;
  std::u16string name = fileName;
  if (!renameExtension(name, u".trace") || !joinPath(path, name)) return kInfo;
  // Tested for existence only; a folder of that name counts too.
  if (switchPresent(path)) return kTrace;
  if (renameExtension(path, u".debug") && switchPresent(path)) return kDebug;
  if (!removeFileSpec(path) || !joinPath(path, u"pym.trace")) return kInfo;
  if (switchPresent(path)) return kTrace;
  if (!removeFileSpec(path)) return kInfo;
  if (joinPath(path, u"pym.debug") && switchPresent(path)) return kDebug;
  return kInfo;
}

std::u16string keepLogsSwitchPath(const std::u16string& logPath) {
  const size_t cut = logPath.rfind(platform::pathSeparator());
  std::u16string path = cut == std::u16string::npos ? std::u16string() : logPath.substr(0, cut);
  path += platform::pathSeparator();
  path += u"pym.trace";
  return path;
}

bool keepLogsSwitchSet(const std::u16string& logPath) {
  // Read without blocking and never through a link: a FIFO or a link there
  // counts as no switch.
  platform::File file = platform::File::openRegular(keepLogsSwitchPath(logPath), platform::Access::Read,
                                                    platform::Share::ReadWrite, platform::Disposition::OpenExisting);
  if (!file) return false;
  // Exactly "keeplogs", optionally followed by a zero byte; a line ending
  // after it does not count.
  char buffer[16] = {};
  const long long got = file.read(buffer, 9);
  if (got <= 0) return false;
  return std::strcmp(buffer, "keeplogs") == 0;
}

bool defaultLogFolder(std::u16string& out) {
  std::u16string folder;
  if (!platform::tempFolder(folder)) return false;
  folder += u"Fennick";
  folder += platform::pathSeparator();
  folder += u"Quen";
  out = folder;
  return true;
}

namespace {
// Makes the stand-in folder (Fennick, then Quen, in the temporary folder)
// one level at a time, each checked to be this user's own before the next
// is made in it.
bool makeOwnFolders(const std::u16string& folder) {
  const size_t quen = folder.rfind(platform::pathSeparator());
  if (quen == std::u16string::npos) return false;
  for (const std::u16string& level : {folder.substr(0, quen), folder}) {
    if (platform::fileKind(level) == platform::FileKind::Missing) platform::createDirectoryTree(level);
    if (!platform::ownFolder(level)) return false;
  }
  return true;
}
}  // namespace

bool LogTargetDefault::setLogFolder(const char16_t* folder) {
  if (debugChannelOutput_) {
    // The debugger target writes no file: it takes the log's path and name
    // and makes no folder, log or lock.
    std::u16string path = filePath;
    if (folder != nullptr && *folder != u'\0') {
      path = folder;
    } else {
      defaultLogFolder(path);
    }
    enabled = joinPath(path, kInstallLogName);
    if (!enabled) return false;
    filePath = path;
    fileName = kInstallLogName;
    return true;
  }
  if (folder != nullptr && *folder != u'\0') {
    filePath = folder;
  } else {
    std::u16string fallback;
    if (defaultLogFolder(fallback) && !makeOwnFolders(fallback)) {
      // The temporary folder is shared by every user of the machine (/tmp
      // on POSIX): what another user made or linked there first would take
      // this user's log, and its clean-up, wherever that user likes.
      fileHandle.close();
      enabled = false;
      return false;
    }
    if (!fallback.empty()) filePath = fallback;
    if (!platform::isDirectory(filePath)) platform::createDirectoryTree(filePath);
  }
  if (!joinPath(filePath, kInstallLogName)) {
    enabled = false;
    return false;
  }
  // What follows may fail for a moment only (the log held, a folder at its
  // path): no reason to stay closed for good. The records try again.
  enabled = true;
  fileHandle.close();
  std::u16string newName;
  getFileName(filePath, newName);
  fileName = newName;
  // An open target goes on writing at the new place; one not yet open
  // makes its log there (or finds it) and closes it again.
  return isOpen ? file_.moveOpenLog() : file_.probe();
}

}  // namespace ostrel
