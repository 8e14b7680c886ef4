// Who runs the process, and the system's random source, on Windows.
#include "platform/platform.h"
#include "platform/win32/windows_support.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

namespace platform {

UserIdentity currentUser() {
  UserIdentity user;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return user;
  win32::ScopedHandle token(raw);
  DWORD needed = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return user;
  std::vector<unsigned char> buffer(needed);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return user;
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  LPWSTR text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    user.id = win32::u(text);
    LocalFree(text);
  }
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
    user.name = domainSize > 0 ? win32::u(domain) + u"\\" + win32::u(name) : win32::u(name);
  }
  return user;
}

bool randomBytes(void* bytes, size_t count) {
  // RtlGenRandom (advapi32's SystemFunction036): the source rand_s uses.
  if (count > 0xFFFFFFFFu || !RtlGenRandom(bytes, static_cast<ULONG>(count))) {
    std::memset(bytes, 0, count);
    return false;
  }
  return true;
}

}  // namespace platform
