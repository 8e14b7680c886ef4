/*
 * Sets or deletes one value under the current user's registry key, giving up silently when the key
 * cannot be opened or created.
 */
#include <windows.h>

#include <string>

#include "utils/utils_test_support.h"

namespace utils_tests {

const char16_t* const kSampleLibraryName = u"sample_library.dll";

void storeLanguagePreference(const char16_t* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Corvane\\Lorvic", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (value == nullptr) {
    RegDeleteValueW(key, L"FennickLangPref");
  } else {
    const std::u16string text(value);
    // The size of a REG_SZ value is in bytes and includes the terminator: "en" takes (2 + 1) * 2 =
    // 6.
    RegSetValueExW(key, L"FennickLangPref", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  }
  RegCloseKey(key);
}

}  // namespace utils_tests
