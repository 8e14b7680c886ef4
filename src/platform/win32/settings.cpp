// The per-user settings store: text values under HKEY_CURRENT_USER.
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

std::u16string readUserSetting(const std::u16string& key, const std::u16string& value) {
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::w(key), 0, KEY_READ, &hkey) != ERROR_SUCCESS) return std::u16string();
  std::u16string text;
  DWORD size = 0;
  if (RegQueryValueExW(hkey, win32::w(value), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(hkey, win32::w(value), nullptr, nullptr, data.data(), &size) == ERROR_SUCCESS) {
      // The data need not be terminated: stop at the first zero unit or the end.
      const char16_t* units = reinterpret_cast<const char16_t*>(data.data());
      const size_t count = size / sizeof(char16_t);
      size_t n = 0;
      while (n < count && units[n] != u'\0') ++n;
      text.assign(units, n);
    }
  }
  RegCloseKey(hkey);
  return text;
}

}  // namespace platform
