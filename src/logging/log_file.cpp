#include "logging/log_file.h"

#include <cstring>
#include <new>
#include <vector>

#include "utils/file_utils.h"
#include "platform/platform.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"
#include "utils/system_info.h"

namespace ostrel {

const char16_t kHeaderRule[] = u"******************************************************************************";
static_assert(sizeof(kHeaderRule) / sizeof(kHeaderRule[0]) == 79, "78 asterisks");

LogHeader systemInformationHeader() {
  LogHeader header;
  header.firstLine = kHeaderRule;
  header.lastLine = kHeaderRule;
  header.entries[u"Bit: "] = intToWString(getOSBitness());
  std::u16string text;
  if (getOSBuildNumber(text)) header.entries[u"OS Build Version: "] = text;
  text.clear();
  if (getLocaleCode(text)) header.entries[u"OS Locale: "] = text;
  OSVersion version;
  const bool haveVersion = getOSVersion(version);
  text.clear();
  if (getOSName(version, text)) header.entries[u"OS Name: "] = text;
  text.clear();
  if (haveVersion && getOSVersionString(version, text)) header.entries[u"OS Version: "] = text;

  std::u16string quen;
  if (getAppInstallFolder(quen)) {
    std::u16string relative = u"Quen";
    relative += platform::pathSeparator();
    relative += u"Fennick.exe";
    std::u16string fileVersion;
    if (appendPath(quen, relative) && fileExists(quen) && getFileVersion(quen, fileVersion)) {
      header.entries[u"Quen Version: "] = fileVersion;
    }
  }
  return header;
}


}  // namespace ostrel
