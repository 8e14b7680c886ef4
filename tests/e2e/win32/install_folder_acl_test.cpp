// An install folder whose DACL lets others add to it is refused on Windows
// as a group- or world-writable one is on POSIX: result 12 with the same
// words, before anything is placed, unless the description says
// SharedInstallDir. The DACL is set with SetNamedSecurityInfoW; the worker
// judges what the system kept (under Wine: Everyone's rights, kept as the
// Unix mode's bits for others).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_harness.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u8;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Full control for SYSTEM, the Administrators and the user, and more.
bool setDacl(const std::u16string& folder, const wchar_t* more) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<ULONGLONG> buffer(64);
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size);
  CloseHandle(token);
  LPWSTR user = nullptr;
  if (!ok || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user)) return false;
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") + user + L")" + more;
  LocalFree(user);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  DWORD result = ERROR_INVALID_PARAMETER;
  if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    result = SetNamedSecurityInfoW(const_cast<LPWSTR>(reinterpret_cast<const wchar_t*>(folder.c_str())),
                                   SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, dacl, nullptr);
  }
  LocalFree(sd);
  return result == ERROR_SUCCESS;
}

class InstallFolderAcl : public EndToEnd {
 protected:
  ProductFile product() const {
    ProductFile p;
    p.payload = path("payload");
    writeTree(p.payload, {{"a.txt", "payload"}});
    return p;
  }
  HostRun install(const ProductFile& p, const std::u16string& dir) const {
    return host({u"install", u"--product", writeProduct(p), u"--install-dir", dir});
  }
};

TEST_F(InstallFolderAcl, AFolderEveryoneMayAddToIsRefusedUnlessTheDescriptionSharesIt) {
  struct Case {
    const char* what;
    const wchar_t* more;
  } cases[] = {
      {"Everyone may add files", L"(A;OICI;0x1200a9;;;WD)(A;OICI;0x2;;;WD)"},
      {"Everyone has full control", L"(A;OICI;FA;;;WD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string dir = path(std::string("app-") + std::to_string(&c - cases));
    writeTree(dir, {{"notes.txt", "theirs"}});
    ASSERT_TRUE(setDacl(dir, c.more));
    const HostRun run = install(product(), dir);
    EXPECT_EQ(12, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, u8(dir))) << run.output;
    EXPECT_TRUE(contains(logText(), "may be changed by other users")) << run.output;
    EXPECT_EQ((Tree{{"notes.txt", "theirs"}}), readTree(dir));

    ProductFile shared = product();
    shared.extraXml = "<SharedInstallDir>true</SharedInstallDir>";
    const HostRun accepted = install(shared, dir);
    EXPECT_EQ(0, accepted.status) << accepted.output;
    EXPECT_EQ("payload", readBytes(dir + u"\\a.txt"));
    EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
    EXPECT_EQ((Tree{{"notes.txt", "theirs"}}), readTree(dir));
  }
  // A folder that others may only read is the installer's own.
  const std::u16string own = path("app-own");
  writeTree(own, {{"notes.txt", "mine"}});
  ASSERT_TRUE(setDacl(own, L"(A;OICI;0x1200a9;;;WD)"));
  const HostRun run = install(product(), own);
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_EQ("payload", readBytes(own + u"\\a.txt"));
}

}  // namespace
}  // namespace e2etest
