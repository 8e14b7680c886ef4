#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"
#include "utils/utils_test_support.h"

namespace utils_tests {

const char16_t* const kSampleLibraryName = u"libsample_library.so";

void storeLanguagePreference(const char16_t* value) {
  // The settings store lives under $XDG_CONFIG_HOME; point it at a folder of
  // this test process so the real user's settings are never touched.
  static testing_support::TempDir home;
  setenv("XDG_CONFIG_HOME", testing_support::u8(home.path()).c_str(), 1);
  const std::u16string folder = home.path() + u"/Corvane/Lorvic";
  platform::createDirectoryTree(folder);
  const std::u16string file = folder + u"/FennickLangPref";
  if (value == nullptr) {
    platform::removeFile(file);
  } else {
    testing_support::writeBytes(file, testing_support::u8(value));
  }
}

}  // namespace utils_tests
