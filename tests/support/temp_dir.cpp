/*
 * Gives a test its own folder and moves whole files and text in and out of it. The constructor
 * builds a unique path and creates it, file() names entries inside, and the destructor deletes the
 * tree.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <vector>

#include "utils/string_utils.h"

namespace testing_support {
namespace {

std::atomic<int> g_counter{0};

void removeTree(const std::u16string& path) {
  if (platform::isDirectory(path)) {
    // Children go first, so the folder is empty by the time it is removed itself.
    for (const std::u16string& name : platform::listFolder(path, u"")) {
      removeTree(path + platform::pathSeparator() + name);
    }
    platform::removeFile(path);  // folders too: see the platform layer
  } else {
    platform::removeFile(path);
  }
}

}  // namespace

TempDir::TempDir() {
  std::u16string base;
  platform::tempFolder(base);
  // The counter separates folders made by one thread within the same millisecond: they end in -0
  // and -1.
  std::u16string name = u"veskin-test-" + u16(std::to_string(platform::currentThreadId())) + u"-" +
                        u16(std::to_string(platform::nowUtcMillis())) + u"-" + u16(std::to_string(g_counter++));
  // No separator is added here, so tempFolder has to supply a path that ends in one.
  path_ = base + name;
  platform::createDirectoryTree(path_);
}

TempDir::~TempDir() { removeTree(path_); }

std::u16string TempDir::file(const std::u16string& name) const { return path_ + platform::pathSeparator() + name; }

std::string readBytes(const std::u16string& path) {
  platform::File f = platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite,
                                          platform::Disposition::OpenExisting);
  std::string out;
  if (!f) return out;
  char buffer[65536];
  for (;;) {
    long long n = f.read(buffer, sizeof buffer);
    // A read error ends the loop like end of file, and the bytes read so far are returned.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool writeBytes(const std::u16string& path, const std::string& bytes) {
  platform::File f = platform::File::open(path, platform::Access::Write, platform::Share::ReadWrite,
                                          platform::Disposition::CreateAlways);
  return f && f.write(bytes.data(), bytes.size());
}

std::u16string u16(const std::string& utf8) {
  std::u16string out;
  utf8ToWide(utf8, out);
  return out;
}

std::string u8(const std::u16string& text) {
  std::string out;
  wideToUTF8(text, out);
  return out;
}

}  // namespace testing_support
