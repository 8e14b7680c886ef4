// Known folders through the shell.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

bool folderPath(int csidl, std::u16string& out) {
  wchar_t buffer[MAX_PATH] = {0};
  LPITEMIDLIST id = nullptr;
  if (SUCCEEDED(SHGetFolderLocation(nullptr, csidl, nullptr, 0, &id)) && id != nullptr) {
    // With an identifier in hand, its conversion decides: no second attempt.
    const BOOL converted = SHGetPathFromIDListW(id, buffer);
    CoTaskMemFree(id);
    if (!converted) return false;
    out = win32::u(buffer);
    return true;
  }
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer))) return false;
  out = win32::u(buffer);
  return true;
}

bool specialFolderPath(int csidl, std::u16string& out) {
  wchar_t buffer[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return false;
  out = win32::u(buffer);
  return true;
}

}  // namespace platform
