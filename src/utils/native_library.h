// native_library.h - holds at most one dynamically loaded library.
#pragma once

#include <string>

class NativeLibrary {
 public:
  NativeLibrary() = default;
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // Loads the library from its full path; true at once when one is held.
  bool load(const std::u16string& path);
  // The export's address, or null (also when no library is held).
  void* getFunction(const char* name) const;
  // Releases the library; false when none is held or the release failed.
  bool unload();
  // Forgets the handle without releasing it: the library stays loaded for
  // the rest of the process (a thread still has to return through its code).
  void abandon() { module_ = nullptr; }
  bool isLoaded() const { return module_ != nullptr; }
  // The loader's own words for the last failed load (dlerror's text, the
  // system's message for the error code); empty after a successful one.
  const std::string& loadFailure() const { return loadFailure_; }

 private:
  void* module_ = nullptr;
  std::string loadFailure_;
};
