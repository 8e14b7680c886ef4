// Who may take the install lock, judge an install folder, or open a record,
// read back through the system's own calls: the owner and DACL of the
// install lock's mutex, a mutex that another user made first, folders whose
// DACL lets others write, and the DACL of a private record file.
//
// Under Wine every process is one elevated administrator and has no private
// namespaces; file DACLs are kept as the Unix mode of the file (owner and
// others; the group's bits are not shown as any SID), and an owner other than
// the Unix owner cannot be set. The cases say where that limits them.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

const wchar_t* w(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::wstring sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"";
  std::wstring out(text);
  LocalFree(text);
  return out;
}

std::wstring wellKnownText(WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  return CreateWellKnownSid(type, nullptr, sid, &size) ? sidText(sid) : L"";
}

std::wstring userText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<ULONGLONG> buffer(64);
  DWORD size = 0;
  const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size);
  CloseHandle(token);
  return ok ? sidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : L"";
}

bool elevated() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
         CheckTokenMembership(nullptr, sid, &member) && member;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The owner and the entries of a DACL as read back, and the descriptor as
// SDDL for the failure messages.
struct ReadBack {
  bool ok = false;
  std::wstring owner;
  bool hasDacl = false;
  bool isProtected = false;
  struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::wstring sid;
  };
  std::vector<Entry> entries;
  std::string sddl;

  void take(DWORD result, PSECURITY_DESCRIPTOR sd, PSID ownerSid, PACL dacl) {
    ok = result == ERROR_SUCCESS;
    if (!ok) return;
    owner = sidText(ownerSid);
    hasDacl = dacl != nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    ACL_SIZE_INFORMATION info = {};
    if (dacl != nullptr && GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
      for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                           sidText(const_cast<DWORD*>(&allowed->SidStart))});
      }
    }
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
      sddl = narrow(text);
      LocalFree(text);
    }
    LocalFree(sd);
  }
  // The rights the allowed entries for sid grant.
  ACCESS_MASK rightsOf(const std::wstring& sid) const {
    ACCESS_MASK mask = 0;
    for (const Entry& e : entries) {
      if (e.type == ACCESS_ALLOWED_ACE_TYPE && e.sid == sid) mask |= e.mask;
    }
    return mask;
  }
};

ReadBack readHandle(HANDLE h, SE_OBJECT_TYPE type) {
  ReadBack out;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const DWORD result = GetSecurityInfo(h, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                       nullptr, &dacl, nullptr, &sd);
  out.take(result, sd, owner, dacl);
  return out;
}

ReadBack readPath(const std::u16string& path) {
  ReadBack out;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  const DWORD result = GetNamedSecurityInfoW(w(path), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, &sd);
  out.take(result, sd, owner, dacl);
  return out;
}

// True where this system keeps private namespaces: there an administrator's
// lock lives in one that no other user can make, and a mutex in Global\ is
// no squatter of it.
bool privateNamespaces() {
  HANDLE boundary = CreateBoundaryDescriptorW(L"probe", 0);
  if (boundary == nullptr) return false;
  DeleteBoundaryDescriptor(boundary);
  return true;
}

// A mutex made by the test as someone else would, owned by a thread of its
// own until the object goes (a thread that owns a mutex may take it again,
// so the owner must not be the thread that tries).
class HeldMutex {
 public:
  HeldMutex(const std::u16string& name, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    made_ = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr) != FALSE;
    if (!made_) return;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, sd, FALSE};
    HANDLE mutex = CreateMutexExW(&attributes, w(name), 0, MUTEX_ALL_ACCESS);
    made_ = mutex != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    LocalFree(sd);
    if (!made_) return;
    holder_ = std::thread([this, mutex]() {
      WaitForSingleObject(mutex, INFINITE);
      std::unique_lock<std::mutex> lock(m_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this]() { return done_; });
      ReleaseMutex(mutex);
      CloseHandle(mutex);
    });
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [this]() { return held_; });
  }
  ~HeldMutex() {
    if (!holder_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    changed_.notify_all();
    holder_.join();
  }
  bool made() const { return made_; }

 private:
  bool made_ = false;
  std::thread holder_;
  std::mutex m_;
  std::condition_variable changed_;
  bool held_ = false;
  bool done_ = false;
};

// ---- The install lock ---------------------------------------------------------

// The mutex is made with an explicit owner and a protected DACL of
// SYSTEM and the Administrators only (and the user, for one who is not
// elevated); before, it had the token's default owner and a DACL that let
// Everyone wait on it, and so hold it.
TEST(InstallLockSecurity, IsMadeWithTheInstallersOwnerAndDaclOnly) {
  const std::u16string name = testing_support::uniqueName("lock");
  platform::MachineLock lock;
  ASSERT_TRUE(lock.open(name, u"")) << GetLastError();
  if (privateNamespaces() && elevated()) {
    // Only that namespace's members can open it by name.
    EXPECT_EQ(u"Corvane\\" + name, lock.objectName());
    GTEST_SKIP() << "the lock lives in the installers' private namespace; its DACL is not read back here";
  }
  const std::u16string full = u"Global\\" + name + (elevated() ? u"" : u"." + std::u16string(
                                                                             reinterpret_cast<const char16_t*>(userText().c_str())));
  EXPECT_EQ(full, lock.objectName());
  HANDLE mutex = OpenMutexW(READ_CONTROL, FALSE, w(full));
  ASSERT_NE(nullptr, mutex) << GetLastError();
  const ReadBack back = readHandle(mutex, SE_KERNEL_OBJECT);
  CloseHandle(mutex);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(elevated() ? wellKnownText(WinBuiltinAdministratorsSid) : userText(), back.owner) << back.sddl;
  EXPECT_TRUE(back.isProtected) << back.sddl;
  std::vector<std::wstring> granted;
  for (const ReadBack::Entry& e : back.entries) {
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, e.type) << back.sddl;
    EXPECT_EQ(static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS), e.mask) << back.sddl;
    granted.push_back(e.sid);
  }
  std::vector<std::wstring> expected = {wellKnownText(WinLocalSystemSid), wellKnownText(WinBuiltinAdministratorsSid)};
  if (!elevated()) expected.push_back(userText());
  EXPECT_EQ(expected, granted) << back.sddl;
  // It still works as a lock: a second holder finds it taken.
  ASSERT_EQ(platform::MachineLock::Take::Taken, lock.tryTake());
  std::thread other([&]() {
    platform::MachineLock second;
    ASSERT_TRUE(second.open(name, u""));
    EXPECT_EQ(platform::MachineLock::Take::Busy, second.tryTake());
  });
  other.join();
}

struct SquatCase {
  const char* what;
  const wchar_t* sddl;
  bool refused;
};

// A mutex of the lock's name that someone made first is used only when its
// owner and everyone its DACL lets take it are SYSTEM or the Administrators;
// any other is refused at once, never waited on (before, the lock opened
// whatever had the name and waited for its holder). Wine lets the test name
// any owner; Windows would need the restore privilege for that.
TEST(InstallLockSecurity, AMutexSomeoneElseMadeFirstIsRefusedNotWaitedOn) {
  if (!elevated()) GTEST_SKIP() << "the cases are those of an administrator's lock";
  const SquatCase cases[] = {
      {"another user's, open to everyone", L"O:S-1-5-21-1-2-3-1001D:(A;;GA;;;WD)", true},
      {"another user's, with the installers' DACL", L"O:S-1-5-21-1-2-3-1001D:P(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)",
       true},
      {"the Administrators', with a DACL that lets Everyone wait on it", L"O:BAD:(A;;0x00100001;;;WD)", true},
      {"the Administrators', with a DACL that lets Users change it", L"O:BAD:(A;;0x1F0001;;;BA)(A;;WD;;;BU)", true},
      {"the Administrators', with no DACL at all", L"O:BAD:NO_ACCESS_CONTROL", true},
      {"another installer's, as the lock makes it", L"O:BAD:P(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)", false},
  };
  const bool spaces = privateNamespaces();
  for (const SquatCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = testing_support::uniqueName("squat");
    HeldMutex squatter(u"Global\\" + name, c.sddl);
    ASSERT_TRUE(squatter.made());
    platform::MachineLock lock;
    const bool opened = lock.open(name, u"");
    const DWORD error = GetLastError();
    if (spaces) {
      // The name the squatter took is not the lock's.
      ASSERT_TRUE(opened) << error;
      EXPECT_EQ(platform::MachineLock::Take::Taken, lock.tryTake());
      continue;
    }
    if (c.refused) {
      // Refused on the owner or DACL read back; Wine already refuses a
      // mutex without a DACL at the open (access denied).
      EXPECT_FALSE(opened);
      EXPECT_TRUE(error == ERROR_INVALID_OWNER || error == ERROR_ACCESS_DENIED) << error;
    } else {
      ASSERT_TRUE(opened) << error;
      EXPECT_EQ(platform::MachineLock::Take::Busy, lock.tryTake());
    }
  }
}

// ---- Install folders ----------------------------------------------------------

struct FolderCase {
  const char* what;
  // The DACL's entries after SYSTEM's, the Administrators' and the user's
  // full control (%U stands for the user's SID).
  const wchar_t* more;
  platform::FolderTrust expected;
  // The entry that makes the difference, to see whether the system kept it.
  const wchar_t* sid;
  ACCESS_MASK right;
};

// A folder that someone besides the system and the installing user may add
// to, delete in, or whose DACL or owner they may change, is no folder of the
// installer's own (before, every folder on Windows counted as its own). The
// DACL is set with SetNamedSecurityInfoW and judged from what the system
// kept, read back from the folder's handle.
TEST(InstallFolderSecurity, AFolderWhoseDaclLetsOthersChangeItIsNotOwn) {
  const FolderCase cases[] = {
      {"others may only read", L"(A;OICI;0x1200a9;;;WD)", platform::FolderTrust::Own, L"", 0},
      {"Everyone may add files", L"(A;OICI;0x1200a9;;;WD)(A;OICI;0x2;;;WD)", platform::FolderTrust::WritableByOthers,
       L"S-1-1-0", FILE_ADD_FILE},
      {"Everyone may add folders", L"(A;OICI;0x1200a9;;;WD)(A;OICI;0x4;;;WD)",
       platform::FolderTrust::WritableByOthers, L"S-1-1-0", FILE_ADD_SUBDIRECTORY},
      {"Everyone has full control", L"(A;OICI;FA;;;WD)", platform::FolderTrust::WritableByOthers, L"S-1-1-0",
       FILE_ADD_FILE},
      {"Users may write", L"(A;OICI;0x1301bf;;;BU)", platform::FolderTrust::WritableByOthers, L"S-1-5-32-545",
       FILE_ADD_FILE},
      {"Authenticated Users may delete it", L"(A;;0x10000;;;AU)", platform::FolderTrust::WritableByOthers,
       L"S-1-5-11", DELETE},
      {"Everyone may change its DACL", L"(A;;0x40000;;;WD)", platform::FolderTrust::WritableByOthers, L"S-1-1-0",
       WRITE_DAC},
      {"Everyone may take it over", L"(A;;0x80000;;;WD)", platform::FolderTrust::WritableByOthers, L"S-1-1-0",
       WRITE_OWNER},
      {"another user may add files", L"(A;OICI;0x2;;;S-1-5-21-1-2-3-1001)", platform::FolderTrust::WritableByOthers,
       L"S-1-5-21-1-2-3-1001", FILE_ADD_FILE},
      {"Everyone's right only for what is made inside", L"(A;OICIIO;FA;;;WD)", platform::FolderTrust::Own, L"", 0},
  };
  TempDir temp;
  const std::wstring user = userText();
  int kept = 0;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string dir = temp.file(testing_support::uniqueName("app"));
    ASSERT_TRUE(CreateDirectoryW(w(dir), nullptr));
    std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + L")" + c.more;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    const DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(w(dir)), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
    LocalFree(sd);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), set);
    const ReadBack back = readPath(dir);
    ASSERT_TRUE(back.ok);
    const platform::FolderTrust trust = platform::Folder::openPath(dir).trust();
    if (c.right != 0 && (back.rightsOf(c.sid) & c.right) == 0) {
      // Not kept (Wine keeps only what the Unix mode can say): the folder
      // is then judged by what it has, which lets nobody else write.
      EXPECT_EQ(platform::FolderTrust::Own, trust) << back.sddl;
      std::printf("[ note     ] %s: the system did not keep the entry (%s)\n", c.what, back.sddl.c_str());
      continue;
    }
    ++kept;
    EXPECT_EQ(static_cast<int>(c.expected), static_cast<int>(trust)) << back.sddl;
  }
  // Wine keeps at least Everyone's write rights (as the mode's bits for
  // others); a run where nothing was kept would have shown nothing.
  EXPECT_GE(kept, 3);
}

// ---- Records --------------------------------------------------------------------

// A record file is made with a protected DACL for SYSTEM, the Administrators
// and its owner. Read back, nobody else has any entry; Wine shows SYSTEM and
// the owner only (it keeps the file's rights as its Unix mode), and no
// entry for Everyone, which a file made without that DACL has there.
TEST(RecordSecurity, APrivateFileGrantsNobodyButTheSystemTheAdministratorsAndTheOwner) {
  TempDir temp;
  const std::u16string path = temp.file(u"Sample.retry");
  {
    platform::File file = platform::File::createPrivate(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file.write("password=****\n", 14));
  }
  const ReadBack back = readPath(path);
  ASSERT_TRUE(back.ok);
  ASSERT_TRUE(back.hasDacl) << back.sddl;
  const std::vector<std::wstring> trusted = {wellKnownText(WinLocalSystemSid),
                                             wellKnownText(WinBuiltinAdministratorsSid),
                                             wellKnownText(WinCreatorOwnerRightsSid), userText()};
  bool ownerHasAll = false;
  for (const ReadBack::Entry& e : back.entries) {
    if (e.type != ACCESS_ALLOWED_ACE_TYPE) continue;
    EXPECT_NE(trusted.end(), std::find(trusted.begin(), trusted.end(), e.sid)) << back.sddl;
    if ((e.sid == userText() || e.sid == wellKnownText(WinCreatorOwnerRightsSid)) &&
        (e.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
      ownerHasAll = true;
    }
  }
  EXPECT_TRUE(ownerHasAll) << back.sddl;
  EXPECT_EQ(0u, back.rightsOf(L"S-1-1-0")) << back.sddl;
  EXPECT_EQ(0u, back.rightsOf(L"S-1-5-32-545")) << back.sddl;
  EXPECT_EQ(0u, back.rightsOf(L"S-1-5-11")) << back.sddl;
}

}  // namespace
