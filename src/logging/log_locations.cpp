#include "logging/log_locations.h"

#include <cstring>

#include "platform/platform.h"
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

}  // namespace ostrel
