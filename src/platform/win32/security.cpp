// Token and ACL questions for the judges of folders and of the install lock.
#include "platform/win32/security.h"

#include <aclapi.h>
#include <sddl.h>

namespace platform {
namespace win32 {

Sid Sid::wellKnown(WELL_KNOWN_SID_TYPE type) {
  Sid sid;
  DWORD size = SECURITY_MAX_SID_SIZE;
  sid.bytes_.resize(size);
  if (!CreateWellKnownSid(type, nullptr, sid.bytes_.data(), &size)) {
    sid.bytes_.clear();
  } else {
    sid.bytes_.resize(size);
  }
  return sid;
}

Sid Sid::fromText(const wchar_t* text) {
  PSID parsed = nullptr;
  if (!ConvertStringSidToSidW(text, &parsed)) return Sid();
  Sid sid = copyOf(parsed);
  LocalFree(parsed);
  return sid;
}

Sid Sid::copyOf(PSID sid) {
  Sid copy;
  if (sid == nullptr || !IsValidSid(sid)) return copy;
  const DWORD size = GetLengthSid(sid);
  copy.bytes_.resize(size);
  if (!CopySid(size, copy.bytes_.data(), sid)) copy.bytes_.clear();
  return copy;
}

std::wstring Sid::text() const {
  LPWSTR text = nullptr;
  if (!valid() || !ConvertSidToStringSidW(get(), &text)) return std::wstring();
  std::wstring out(text);
  LocalFree(text);
  return out;
}

Sid processUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return Sid();
  ScopedHandle held(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return Sid();
  std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)),
                           &size)) {
    return Sid();
  }
  return Sid::copyOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

bool privilegedProcess() {
  if (Sid::wellKnown(WinLocalSystemSid).is(processUser().get())) return true;
  const Sid admins = Sid::wellKnown(WinBuiltinAdministratorsSid);
  BOOL member = FALSE;
  return admins.valid() && CheckTokenMembership(nullptr, admins.get(), &member) && member;
}

bool isOneOf(PSID sid, const std::vector<Sid>& set) {
  for (const Sid& s : set) {
    if (s.is(sid)) return true;
  }
  return false;
}

bool grantsOthers(const ACL* dacl, ACCESS_MASK rights, const GENERIC_MAPPING& mapping, const std::vector<Sid>& trusted) {
  if (dacl == nullptr) return true;
  ACL_SIZE_INFORMATION size = {};
  if (!GetAclInformation(const_cast<ACL*>(dacl), &size, sizeof size, AclSizeInformation)) return true;
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const bool allowed = header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                         header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    const bool allowedObject = header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
                               header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    if (!allowed && !allowedObject) continue;
    // Both kinds begin with the mask; the plain ones (and their callback
    // form) have the SID right after it. An object entry, which no file or
    // mutex carries, counts as granting to someone else.
    ACCESS_MASK mask = static_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask;
    MapGenericMask(&mask, const_cast<GENERIC_MAPPING*>(&mapping));
    if ((mask & rights) == 0) continue;
    if (allowedObject) return true;
    PSID sid = const_cast<DWORD*>(&static_cast<const ACCESS_ALLOWED_ACE*>(entry)->SidStart);
    if (!isOneOf(sid, trusted)) return true;
  }
  return false;
}

bool ObjectSecurity::read(HANDLE h, SE_OBJECT_TYPE type) {
  return GetSecurityInfo(h, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                         nullptr, &descriptor) == ERROR_SUCCESS;
}

}  // namespace win32
}  // namespace platform
