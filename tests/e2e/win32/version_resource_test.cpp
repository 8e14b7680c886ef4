// The built Windows binaries carry their version resource: the library's own
// reader (getFileVersion) gives the project's version back from each file,
// and the system's version service finds the product and company names.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "utils/file_utils.h"

namespace {

std::u16string besideTheSuite(const std::u16string& name) {
  const std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, platform::pathFindFileName(self)) + name;
}

// A text of the StringFileInfo block of the US English, UTF-16 translation.
std::u16string versionText(const std::vector<char>& info, const wchar_t* name) {
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || value == nullptr || length == 0) return u"";
  return std::u16string(static_cast<const char16_t*>(value));
}

TEST(VersionResource, EachBuiltBinaryCarriesTheProjectVersion) {
  const std::u16string expected = u"" VESKIN_PROJECT_VERSION;
  for (const std::u16string& name : {std::u16string(u"" VESKIN_BRIDGE_FILE), std::u16string(u"" DRAXEL_FILE),
                                     testing_support::programFileName(u"veskin-host")}) {
    const std::u16string path = besideTheSuite(name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    std::u16string version;
    ASSERT_TRUE(getFileVersion(path, version));
    EXPECT_EQ(version, expected);

    const wchar_t* file = reinterpret_cast<const wchar_t*>(path.c_str());
    const DWORD size = GetFileVersionInfoSizeW(file, nullptr);
    ASSERT_NE(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(file, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(versionText(info, L"ProductVersion"), expected);
    EXPECT_EQ(versionText(info, L"ProductName"), u"Corvane Setup");
    EXPECT_EQ(versionText(info, L"CompanyName"), u"Corvane");
    EXPECT_EQ(versionText(info, L"OriginalFilename"), name);
  }
}

}  // namespace
