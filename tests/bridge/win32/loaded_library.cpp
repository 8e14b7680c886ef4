/*
 * Answers whether the process holds a library, taking no reference to it.
 */
#include <windows.h>

#include "bridge/bridge_host.h"

namespace bridgetest {

bool libraryLoaded(const std::u16string& path) {
  return GetModuleHandleW(reinterpret_cast<const wchar_t*>(path.c_str())) != nullptr;
}

}  // namespace bridgetest
