// temp_dir.h - a fresh folder per test, removed with everything in it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing separator.
  const std::u16string& path() const { return path_; }
  // path() + separator + name.
  std::u16string file(const std::u16string& name) const;

 private:
  std::u16string path_;
};

// Whole-file helpers for assertions.
std::string readBytes(const std::u16string& path);
bool writeBytes(const std::u16string& path, const std::string& bytes);
std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

}  // namespace testing_support
