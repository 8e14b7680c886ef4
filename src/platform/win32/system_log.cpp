// The system log on Windows: the Application event log, source "Veskin".
// The texts Event Viewer shows come from the message table compiled into
// Veskin.dll (veskin_events.mc); what installs Veskin registers the DLL as
// the source's EventMessageFile. An unregistered source still logs (the
// viewer then shows the insertion strings without their text).
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

#include <sddl.h>

namespace platform {

std::u16string environmentVariable(const std::u16string& name) {
  const DWORD needed = GetEnvironmentVariableW(win32::w(name), nullptr, 0);
  if (needed == 0) return std::u16string();
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(win32::w(name), &value[0], needed);
  if (length == 0 || length >= needed) return std::u16string();
  value.resize(length);
  return std::u16string(reinterpret_cast<const char16_t*>(value.data()), value.size());
}

namespace {

WORD eventType(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::Error: return EVENTLOG_ERROR_TYPE;
    case SystemLogLevel::Warning: return EVENTLOG_WARNING_TYPE;
    default: return EVENTLOG_INFORMATION_TYPE;
  }
}

// An event source handle owned for one event.
class EventSource {
 public:
  EventSource() : handle_(RegisterEventSourceW(nullptr, L"Veskin")) {}
  ~EventSource() {
    if (handle_ != nullptr) DeregisterEventSource(handle_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

// ReportEventW refuses an insertion string of more than 31,839 characters
// (ERROR_INVALID_PARAMETER). Refused here the same way before the call, so
// that the answer does not depend on the log service (Wine's, which keeps
// no log, takes everything).
constexpr size_t kMaxInsertionString = 31839;

bool sendSystemLogEvent(const SystemLogEvent& event) {
  for (const SystemLogField& field : event.fields) {
    if (field.value.size() > kMaxInsertionString) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  // The event log service takes the event into its own queue; the call does
  // not wait for a reader. A failure (the service stopped, the source
  // refused) is told by the call's result and GetLastError, kept past the
  // source's deregistration, which may set an error of its own.
  DWORD error = ERROR_SUCCESS;
  bool reported = false;
  {
    EventSource source;
    if (source.get() == nullptr) {
      error = GetLastError();
    } else {
      std::vector<LPCWSTR> strings;
      strings.reserve(event.fields.size());
      for (const SystemLogField& field : event.fields) strings.push_back(win32::w(field.value));
      // The event's user, as Event Viewer shows it: the SID the outcome names.
      PSID user = nullptr;
      if (!event.userSid.empty()) ConvertStringSidToSidW(win32::w(event.userSid), &user);
      struct SidFree {
        PSID sid;
        ~SidFree() {
          if (sid != nullptr) LocalFree(sid);
        }
      } userFree{user};
      reported = ReportEventW(source.get(), eventType(event.level), 0, event.eventId, user,
                              static_cast<WORD>(strings.size()), 0, strings.empty() ? nullptr : strings.data(),
                              nullptr) != FALSE;
      if (!reported) error = GetLastError();
    }
  }
  if (!reported) SetLastError(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
  return reported;
}

bool systemLogAbsent(uint32_t) { return false; }

std::u16string systemLogFailureText(uint32_t error) {
  return u"the Application event log (source Veskin) refused it: " + errorText(error);
}

}  // namespace platform
