/*
 * Holds one library handle and keeps the loader's explanation of the last failed load beside it.
 */
#include "utils/native_library.h"

#include <string>

#include "platform/platform.h"
#include "utils/log_sink.h"

bool NativeLibrary::load(const std::u16string& path) {
  // While a library is held the path is not looked at, so a different one needs unload first.
  if (module_ != nullptr) return true;
  std::string detail;
  module_ = platform::loadLibrary(path, &detail);
  loadFailure_ = module_ == nullptr ? detail : std::string();
  if (module_ == nullptr) {
    const std::u16string error = platform::errorText(platform::lastError());
    logsink::report(40, u"NativeLibrary", u"Unable to load library at path: %s. Error: %s", path.c_str(), error.c_str());
    if (!detail.empty()) logsink::report(20, u"NativeLibrary", u"%hs", detail.c_str());
    return false;
  }
  return true;
}

void* NativeLibrary::getFunction(const char* name) const {
  if (module_ == nullptr) return nullptr;
  return platform::libraryFunction(module_, name);
}

bool NativeLibrary::unload() {
  if (module_ == nullptr) return false;
  // A failed release keeps the handle: isLoaded stays true and unload can be called again.
  if (!platform::freeLibrary(module_)) return false;
  module_ = nullptr;
  return true;
}
