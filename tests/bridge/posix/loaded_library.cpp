/*
 * Asks the dynamic loader whether a library is already mapped into this process, without loading
 * it.
 */
#include <dlfcn.h>

#include "bridge/bridge_host.h"
#include "support/temp_dir.h"

namespace bridgetest {

bool libraryLoaded(const std::u16string& path) {
  // RTLD_NOLOAD yields a handle only for a resident library, and that handle holds a reference of
  // its own.
  void* handle = ::dlopen(testing_support::u8(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace bridgetest
