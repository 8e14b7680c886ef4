// Dynamic libraries. LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for
// the library's own dependencies in its folder, not in the host's current
// directory; a relative path is refused outright.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

void* loadLibrary(const std::u16string& path, std::string* detail) {
  if (path.empty() || PathIsRelativeW(win32::w(path))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<void*>(LoadLibraryExW(win32::w(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* libraryFunction(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool freeLibrary(void* library) { return library != nullptr && FreeLibrary(static_cast<HMODULE>(library)); }

bool pinLibraryOf(const void* address) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            static_cast<LPCWSTR>(address), &module) != FALSE;
}

}  // namespace platform
