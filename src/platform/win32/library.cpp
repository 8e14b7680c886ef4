// Dynamic libraries. LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for
// the library's own dependencies in its folder, not in the host's current
// directory; a relative path is refused outright.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {
namespace {

// The system's own words for a loader error, as UTF-8 on one line.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      out.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &out[0], size, nullptr, nullptr);
    }
  }
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  if (out.empty()) out = "system error " + std::to_string(code);
  return out;
}

}  // namespace

void* loadLibrary(const std::u16string& path, std::string* detail) {
  if (path.empty() || PathIsRelativeW(win32::w(path))) {
    if (detail) *detail = "not a full path";
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = LoadLibraryExW(win32::w(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    if (detail) *detail = systemMessage(error);
    SetLastError(error);
  }
  return reinterpret_cast<void*>(module);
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
