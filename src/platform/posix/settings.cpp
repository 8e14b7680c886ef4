// The per-user settings store: one small file per value under
// $XDG_CONFIG_HOME (default ~/.config), in place of HKEY_CURRENT_USER.
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {
namespace {

std::string configHome() {
  std::string dir = posix::envOr("XDG_CONFIG_HOME", "");
  if (!dir.empty()) return dir;
  std::string home = posix::envOr("HOME", "");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid())) home = pw->pw_dir ? pw->pw_dir : "";
  }
  return home.empty() ? std::string() : home + "/.config";
}

}  // namespace

std::u16string readUserSetting(const std::u16string& key, const std::u16string& value) {
  const std::string home = configHome();
  if (home.empty()) return std::u16string();
  // "Software\Corvane\Lorvic" lives in ~/.config/Corvane/Lorvic: the
  // registry's "Software" root has no meaning under the config folder.
  std::string subkey = posix::narrow(key);
  if (subkey.compare(0, 9, "Software\\") == 0) subkey.erase(0, 9);
  std::string path = home + "/" + subkey + "/" + posix::narrow(value);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // Only a regular file, opened without waiting: root may run with a
  // user's HOME or XDG_CONFIG_HOME, and a FIFO that nobody writes would
  // hold the caller for good.
  File file = File::openRegularTarget(posix::widen(path));
  if (!file) return std::u16string();
  char buffer[4096];
  const long long got = file.read(buffer, sizeof buffer);
  if (got <= 0) return std::u16string();
  std::string text(buffer, static_cast<size_t>(got));
  // Up to the first NUL or line ending, as a registry string ends at its first zero.
  text = text.substr(0, text.find_first_of(std::string("\0\n\r", 3)));
  return posix::widen(text);
}

}  // namespace platform
