// The debugger-output channel.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

// Any debugger or monitor may be listening; Windows does not tell cheaply.
bool debugOutputEnabled() { return true; }

void debugOutputLine(const char16_t* line, size_t length) {
  if (line[length] == u'\0') {
    OutputDebugStringW(win32::w(line));
  } else {
    OutputDebugStringW(std::wstring(reinterpret_cast<const wchar_t*>(line), length).c_str());
  }
  OutputDebugStringW(L"\n");
}

}  // namespace platform
