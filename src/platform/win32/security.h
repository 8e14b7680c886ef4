// security.h - who this process is, and whom an object's owner and DACL let
// change it: the judges of the install folder and of the install lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/windows_support.h"

#include <accctrl.h>

namespace platform {
namespace win32 {

// A SID kept by value (empty when it could not be had).
class Sid {
 public:
  Sid() = default;
  static Sid wellKnown(WELL_KNOWN_SID_TYPE type);
  // S-1-... text; empty when it does not parse.
  static Sid fromText(const wchar_t* text);
  static Sid copyOf(PSID sid);

  PSID get() const { return bytes_.empty() ? nullptr : const_cast<BYTE*>(bytes_.data()); }
  bool valid() const { return !bytes_.empty(); }
  bool is(PSID other) const { return valid() && other != nullptr && IsValidSid(other) && EqualSid(get(), other); }
  std::wstring text() const;

 private:
  std::vector<BYTE> bytes_;
};

// The user of the process's token.
Sid processUser();
// True when the process acts for the machine: it runs as SYSTEM, or its
// token has the Administrators group enabled (an elevated administrator).
bool privilegedProcess();

bool isOneOf(PSID sid, const std::vector<Sid>& set);

// True when an allowed entry of dacl that applies to the object itself (an
// inherit-only entry does not) grants one of rights, generic rights mapped
// through mapping, to a SID outside trusted. A missing (null) DACL grants
// everything to everyone. Deny entries are not weighed: the judge errs
// towards refusing.
bool grantsOthers(const ACL* dacl, ACCESS_MASK rights, const GENERIC_MAPPING& mapping, const std::vector<Sid>& trusted);

// The owner and DACL of an object's handle (the handle needs READ_CONTROL).
// descriptor is freed with LocalFree by the caller.
struct ObjectSecurity {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  ObjectSecurity() = default;
  ~ObjectSecurity() {
    if (descriptor != nullptr) LocalFree(descriptor);
  }
  ObjectSecurity(const ObjectSecurity&) = delete;
  ObjectSecurity& operator=(const ObjectSecurity&) = delete;
  bool read(HANDLE h, SE_OBJECT_TYPE type);
};

}  // namespace win32
}  // namespace platform
