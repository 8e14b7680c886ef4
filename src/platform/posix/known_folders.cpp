// The three known folders map to configured roots (see docs/DESIGN.md).
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {
namespace {

// Resolves a folder id to an environment variable and a default path and takes the variable's
// value when it is set; the two functions at the end share this lookup, and an unknown id fails
// with EINVAL.
bool knownFolder(int csidl, std::u16string& out) {
  const char* variable;
  const char* fallback;
  switch (csidl) {
    case kCsidlCommonAppData: variable = "VESKIN_PROGRAM_DATA_DIR"; fallback = "/var/opt"; break;
    case kCsidlProgramFiles: variable = "VESKIN_PROGRAM_FILES_DIR"; fallback = "/opt"; break;
    case kCsidlCommonProgramFiles: variable = "VESKIN_COMMON_FILES_DIR"; fallback = "/opt/common"; break;
    default: errno = EINVAL; return false;
  }
  std::u16string path = posix::widen(posix::envOr(variable, fallback));
  // The limit is exclusive: a path of exactly kMaxPath units is refused, and out keeps its old
  // value.
  if (path.size() >= kMaxPath) {
    errno = ENAMETOOLONG;
    return false;
  }
  out = path;
  return true;
}

}  // namespace

bool folderPath(int csidl, std::u16string& out) { return knownFolder(csidl, out); }

bool specialFolderPath(int csidl, std::u16string& out) { return knownFolder(csidl, out); }

}  // namespace platform
