// The probe's arguments on Windows: the wide command line split by the
// system's own rules (argv would be in the ANSI code page).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "utils/string_utils.h"

std::vector<std::string> probeArguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    std::string text;
    wideToUTF8(std::u16string(reinterpret_cast<const char16_t*>(wide[i])), text);
    out.push_back(text);
  }
  LocalFree(wide);
  return out;
}
