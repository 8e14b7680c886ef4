// The POSIX reader of version resources on real Windows binaries: a DLL
// cross-built with Veskin.dll's own version resource, and the cross-built
// Veskin.dll, Draxel.dll and veskin-host.exe themselves when the environment
// names them (VESKIN_WINDOWS_BINARIES, paths separated by ':'; the packaging
// stage sets it once the Windows build exists).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "utils/file_utils.h"

namespace {

std::vector<std::string> windowsBinaries() {
  std::vector<std::string> paths;
  const char* listed = std::getenv("VESKIN_WINDOWS_BINARIES");
  if (listed == nullptr) return paths;
  const std::string text = listed;
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

TEST(WindowsVersionResource, ThePosixReaderReadsTheVersionOfBuiltWindowsBinaries) {
  std::vector<std::string> paths = windowsBinaries();
  const std::string probe = VESKIN_VERSION_PROBE;
  if (!probe.empty()) paths.push_back(probe);
  if (paths.empty()) GTEST_SKIP() << "no mingw-w64 tools to build a Windows DLL with";
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::u16string version = u"unchanged";
    ASSERT_TRUE(getFileVersion(testing_support::u16(path), version));
    EXPECT_EQ(version, u"" VESKIN_PROJECT_VERSION);
  }
}

}  // namespace
