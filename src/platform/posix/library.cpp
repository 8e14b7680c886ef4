// Dynamic libraries through dlopen. RTLD_LOCAL keeps the worker's symbols
// out of the global namespace; RTLD_NOW makes a missing dependency fail the
// load instead of a later call.
#include <dlfcn.h>

#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

void* loadLibrary(const std::u16string& path, std::string* detail) {
  const std::string name = posix::narrow(path);
  // Only a full path is loaded: a bare name would be searched for along the
  // library path, and a relative one would depend on the current directory.
  if (name.empty() || name[0] != '/') {
    errno = EINVAL;
    if (detail) *detail = "not a full path: " + name;
    return nullptr;
  }
  errno = 0;
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlopen does not promise errno, and what it leaves there may be a stale
    // "No such file or directory" of a search: the file itself tells
    // whether it is missing (stat's error) or there but not loadable.
    struct stat status;
    const int error = ::stat(name.c_str(), &status) != 0 ? errno : ENOEXEC;
    if (detail) {
      const char* text = ::dlerror();
      *detail = text ? text : "";
    }
    errno = error;
  }
  return handle;
}

void* libraryFunction(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

bool freeLibrary(void* library) { return library != nullptr && ::dlclose(library) == 0; }

bool pinLibraryOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // Loaded already (RTLD_NOLOAD): this only marks it never to be unmapped.
  // The extra reference is the pin; it is never given back.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace platform
