// The machine-wide lock on Windows: a named mutex that only installers may
// open. A holder that dies leaves the mutex abandoned, which the next waiter
// receives as ownership.
//
// Anyone who may open a mutex may wait on it, and so hold it for as long as
// they like; anyone who creates the name first decides its DACL. So:
// - A process that acts for the machine (SYSTEM, an elevated administrator)
//   keeps the mutex in a private namespace whose boundary is the
//   Administrators group: only a token in that group may create the
//   namespace, so no other user can make an object of that name first.
// - Where the system offers no private namespaces (Wine), and for a process
//   of an ordinary user, the mutex lives in Global\ (an ordinary user's
//   under a name of its own, ending in its SID: it orders that user's own
//   per-user installs).
// Wherever it lives, the mutex is made with an explicit owner and a
// protected DACL (SYSTEM and the Administrators; an ordinary user's also
// that user), and an existing one is used only when the owner and the DACL
// read back from it are of that same set: one that another user made first
// is refused, never waited on (open fails with ERROR_INVALID_OWNER).
#include "platform/platform.h"
#include "platform/win32/security.h"
#include "platform/win32/windows_support.h"

#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

const wchar_t kSpaceName[] = L"Corvane";
constexpr DWORD kLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL;
// What lets a holder of a handle take the mutex or hand that power on.
constexpr ACCESS_MASK kLockRights = SYNCHRONIZE | MUTEX_MODIFY_STATE | WRITE_DAC | WRITE_OWNER | DELETE;
GENERIC_MAPPING kMutexMapping = {STANDARD_RIGHTS_READ | MUTEX_MODIFY_STATE, STANDARD_RIGHTS_WRITE,
                                 STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};

// A security descriptor made from SDDL, freed at the end of the scope.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  explicit Descriptor(const std::wstring& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) sd = nullptr;
  }
  ~Descriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The private namespace of the machine's installers, or null where the
// system has none (or the caller may not have it).
HANDLE openInstallersSpace() {
  HANDLE boundary = CreateBoundaryDescriptorW(kSpaceName, 0);
  if (boundary == nullptr) return nullptr;
  win32::Sid admins = win32::Sid::wellKnown(WinBuiltinAdministratorsSid);
  HANDLE space = nullptr;
  if (admins.valid() && AddSIDToBoundaryDescriptor(&boundary, admins.get())) {
    Descriptor descriptor(L"D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.sd, FALSE};
    space = CreatePrivateNamespaceW(descriptor.sd != nullptr ? &attributes : nullptr, boundary, kSpaceName);
    if (space == nullptr && GetLastError() == ERROR_ALREADY_EXISTS) space = OpenPrivateNamespaceW(boundary, kSpaceName);
  }
  DeleteBoundaryDescriptor(boundary);
  return space;
}

}  // namespace

MachineLock::~MachineLock() { close(); }

bool MachineLock::open(const std::u16string& name, const std::u16string&) {
  close();
  const bool privileged = win32::privilegedProcess();
  const win32::Sid user = win32::processUser();
  std::vector<win32::Sid> trusted = {win32::Sid::wellKnown(WinLocalSystemSid),
                                     win32::Sid::wellKnown(WinBuiltinAdministratorsSid)};
  std::wstring owner = L"BA";
  std::wstring dacl = L"D:P(A;;0x1F0001;;;SY)(A;;0x1F0001;;;BA)";
  if (!privileged) {
    if (!user.valid()) return false;
    trusted.push_back(user);
    owner = user.text();
    dacl += L"(A;;0x1F0001;;;" + owner + L")";
  }
  HANDLE space = privileged ? openInstallersSpace() : nullptr;
  std::u16string full;
  if (space != nullptr) {
    full = std::u16string(reinterpret_cast<const char16_t*>(kSpaceName)) + u"\\" + name;
  } else {
    full = u"Global\\" + name;
    if (!privileged) full += u"." + std::u16string(reinterpret_cast<const char16_t*>(owner.c_str()));
  }
  HANDLE mutex = nullptr;
  {
    Descriptor descriptor(L"O:" + owner + dacl);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.sd, FALSE};
    mutex = CreateMutexExW(descriptor.sd != nullptr ? &attributes : nullptr, win32::w(full), 0, kLockAccess);
  }
  if (mutex == nullptr && GetLastError() == ERROR_INVALID_OWNER) {
    // A token that may not name that owner: its default owner, which the
    // check below still has to accept.
    Descriptor descriptor(dacl);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.sd, FALSE};
    mutex = CreateMutexExW(descriptor.sd != nullptr ? &attributes : nullptr, win32::w(full), 0, kLockAccess);
  }
  // Made already, by someone who let this process open but not create it.
  if (mutex == nullptr && GetLastError() == ERROR_ACCESS_DENIED) mutex = OpenMutexW(kLockAccess, FALSE, win32::w(full));
  if (mutex == nullptr) {
    const DWORD error = GetLastError();
    if (space != nullptr) ClosePrivateNamespace(space, 0);
    SetLastError(error);
    return false;
  }
  // Whoever made it (this call or an earlier one), it counts only while its
  // owner and everyone its DACL lets take it are of the trusted set.
  win32::ObjectSecurity security;
  if (!security.read(mutex, SE_KERNEL_OBJECT) || !win32::isOneOf(security.owner, trusted) ||
      win32::grantsOthers(security.dacl, kLockRights, kMutexMapping, trusted)) {
    CloseHandle(mutex);
    if (space != nullptr) ClosePrivateNamespace(space, 0);
    path_ = full;  // named in the caller's report
    SetLastError(ERROR_INVALID_OWNER);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  space_ = space != nullptr ? reinterpret_cast<intptr_t>(space) : -1;
  path_ = full;
  return true;
}

MachineLock::Take MachineLock::tryTake() {
  if (handle_ == -1) return Take::Failed;
  if (held_) return Take::Taken;
  switch (WaitForSingleObject(toHandle(handle_), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder died: the lock is ours now
      held_ = true;
      return Take::Taken;
    case WAIT_TIMEOUT:
      return Take::Busy;
    default:
      return Take::Failed;
  }
}

void MachineLock::release() {
  if (handle_ != -1 && held_) ReleaseMutex(toHandle(handle_));
  held_ = false;
}

void MachineLock::close() {
  release();
  if (handle_ != -1) CloseHandle(toHandle(handle_));
  handle_ = -1;
  if (space_ != -1) ClosePrivateNamespace(toHandle(space_), 0);
  space_ = -1;
  path_.clear();
}

}  // namespace platform
