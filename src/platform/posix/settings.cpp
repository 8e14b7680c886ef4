// The per-user settings store: one small file per value under
// $XDG_CONFIG_HOME (default ~/.config), in place of HKEY_CURRENT_USER.
#include <pwd.h>
#include <unistd.h>

#include <fstream>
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::u16string();
  std::string text;
  char c;
  // Up to the first NUL or line ending, as a registry string ends at its first zero.
  while (text.size() < 4096 && in.get(c) && c != '\0' && c != '\n' && c != '\r') text += c;
  return posix::widen(text);
}

}  // namespace platform
