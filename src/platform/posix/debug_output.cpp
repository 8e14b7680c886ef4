// The debugger-output channel. POSIX has no OutputDebugString: the channel
// is stderr while a debugger is attached, or whatever VESKIN_DEBUG_OUTPUT
// names ("stderr" or a file to append to). Decided once per process, so the
// per-record test costs nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {
namespace {

bool debuggerAttached() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      attached = std::atoi(line + 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

int channel() {
  static int fd = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* setting = std::getenv("VESKIN_DEBUG_OUTPUT");
    if (setting != nullptr && std::strcmp(setting, "stderr") == 0) {
      fd = STDERR_FILENO;
    } else if (setting != nullptr && *setting != '\0') {
      fd = ::open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } else if (debuggerAttached()) {
      fd = STDERR_FILENO;
    }
  });
  return fd;
}

}  // namespace

bool debugOutputEnabled() { return channel() >= 0; }

void debugOutputLine(const char16_t* line, size_t length) {
  const int fd = channel();
  if (fd < 0) return;
  std::string text = posix::narrow(std::u16string(line, length));
  text += '\n';
  // One write per line keeps lines of several threads apart.
  const ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
}

}  // namespace platform
