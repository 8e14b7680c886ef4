// The names and error texts of the utilities' reports on Windows: the
// Windows function and the system's error code, as the Windows texts have
// them.
#include <string>

#include "platform/platform.h"

namespace platform {

const char16_t* systemCallName(SystemCall call) {
  switch (call) {
    case SystemCall::CreateFolderTree:
      return u"SHCreateDirectoryEx";
  }
  return u"";
}

std::u16string errorText(uint32_t code) {
  const std::string digits = std::to_string(code);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace platform
