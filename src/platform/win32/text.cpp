// Code-page conversion with code page UTF-8 and no flags: the system then
// replaces invalid input with U+FFFD instead of failing.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

uint32_t lastError() { return GetLastError(); }
void setLastError(uint32_t code) { SetLastError(code); }

int utf16ToUtf8(const char16_t* in, int inLength, char* out, int outCapacity) {
  return WideCharToMultiByte(CP_UTF8, 0, win32::w(in), inLength, out, outCapacity, nullptr, nullptr);
}

int utf8ToUtf16(const char* in, int inLength, char16_t* out, int outCapacity) {
  return MultiByteToWideChar(CP_UTF8, 0, in, inLength, reinterpret_cast<wchar_t*>(out), outCapacity);
}

}  // namespace platform
