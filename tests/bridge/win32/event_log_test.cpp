// The outcome events on Windows: the message table in Veskin.dll that gives
// each event id its text in Event Viewer, and the Application log source
// "Veskin" registered as the installer registers it.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "bridge/application_context.h"
#include "bridge/bridge_host.h"
#include "bridge/outcome_event.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::u8;

// Below HKEY_LOCAL_MACHINE; the last part of the path is the source's name. RegisteredSource
// creates and deletes this same key, so writing it needs administrator rights.
const wchar_t* kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Veskin";


// Works because wchar_t is 16 bits wide on Windows. The pointer is borrowed from the string, so it
// must not outlive it or a change to it.
const wchar_t* w(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

Outcome sample(OutcomeKind kind) {
  Outcome o;
  o.completion = kind != OutcomeKind::Refused;
  o.result = kind == OutcomeKind::Failed ? 6 : kind == OutcomeKind::ConflictingProcesses ? 131
             : kind == OutcomeKind::Refused                                             ? 3
             : kind == OutcomeKind::Cancelled                                           ? 2
                                                                                        : 0;
  o.warnings = kind == OutcomeKind::SucceededWithWarnings ? 2 : 0;
  o.product = u"Sample";
  o.action = u"install";
  o.exitCode = o.result;
  o.firstError = u"disk <password>hunter2</password> full";
  o.installLog = u"C:\\Program Files\\Common Files\\Corvane\\Installers\\Install.log";
  o.summaryFile = u"C:\\ProgramData\\Corvane\\Installer\\Summary.htm";
  o.processId = 4242;
  o.version = kBridgeVersion;
  o.eventUuid = randomUuid();
  o.runId = randomUuid();
  o.productVersion = u"1.2.0";
  o.reason = u"the words of the result";
  const platform::UserIdentity user = platform::currentUser();
  o.userId = user.id;
  o.userName = user.name;
  o.timeZone = u"+01:00";
  return o;
}

// The text Event Viewer shows for an event: the DLL's message for its id
// with the event's strings inserted.
bool eventText(HMODULE module, const platform::SystemLogEvent& event, std::wstring& out) {
  std::vector<DWORD_PTR> arguments;
  // Taken by reference, since the array keeps bare pointers into the event's own strings; a copy
  // of the field would leave them dangling.
  for (const platform::SystemLogField& f : event.fields) arguments.push_back(reinterpret_cast<DWORD_PTR>(w(f.value)));
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in text, hence the cast
  // of &text; ARGUMENT_ARRAY makes it read the pointers as an array, not a real va_list.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module,
      event.eventId, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
      reinterpret_cast<va_list*>(arguments.data()));
  // On failure out stays as it was and there is no buffer to free; callers can still print
  // GetLastError.
  if (n == 0) return false;
  out.assign(text, n);
  LocalFree(text);
  return true;
}

std::string narrow(const std::wstring& text) {
  return u8(std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

TEST(EventLog, MessageTableGivesEveryOutcomeItsText) {
  void* library = platform::loadLibrary(bridgeLibraryPath());
  ASSERT_NE(nullptr, library);
  const HMODULE module = static_cast<HMODULE>(library);
  EXPECT_NE(nullptr, FindResourceW(module, MAKEINTRESOURCEW(1), reinterpret_cast<LPCWSTR>(RT_MESSAGETABLE)));
  // Each kind's message opens with its sentence and names every field, in
  // the table's order, under its label.
  for (size_t i = 0; i < kOutcomeKindCount; ++i) {
    const platform::SystemLogEvent event = outcomeEvent(sample(kOutcomeKinds[i].kind), 1);
    SCOPED_TRACE(event.eventId);
    std::wstring text;
    ASSERT_TRUE(eventText(module, event, text)) << GetLastError();
    const std::string shown = narrow(text);
    const std::string opening = "Veskin: install of Sample " + u8(kOutcomeKinds[i].verb) + ".";
    EXPECT_EQ(0u, shown.find(opening)) << shown;
    size_t at = 0;
    for (size_t f = 0; f < event.fields.size(); ++f) {
      const std::string line = std::string(kOutcomeFields[f].label) + ": " + u8(event.fields[f].value) + "\r\n";
      const size_t found = shown.find(line, at);
      EXPECT_NE(std::string::npos, found) << event.fields[f].name << "\n" << shown;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(std::string::npos, shown.find("hunter2"));
  }
  // Only the outcome ids have messages.
  for (DWORD id : {999u, 1006u}) {
    platform::SystemLogEvent other = outcomeEvent(sample(OutcomeKind::Succeeded), 1);
    other.eventId = id;
    std::wstring text;
    EXPECT_FALSE(eventText(module, other, text)) << id;
  }
  platform::freeLibrary(library);
}

// What the installer does: the source names Veskin.dll as its message file.
class RegisteredSource {
 public:
  // A failure at any step leaves ok() false, which the test asserts before it sends anything.
  explicit RegisteredSource(const std::u16string& messageFile) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    // The three bits 1, 2 and 4 combine to 7.
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and includes the terminating null: a path of 30 units gives 62.
    ok_ = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(w(messageFile)),
                         static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
          RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types) ==
              ERROR_SUCCESS;
    RegCloseKey(key);
  }
  // The uninstaller's part: the key goes.
  ~RegisteredSource() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey); }
  // A copy's destructor would delete the key while the other object still relies on it.
  RegisteredSource(const RegisteredSource&) = delete;
  RegisteredSource& operator=(const RegisteredSource&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST(EventLog, RegisteredSourceTakesAnEventOfEachLevel) {
  RegisteredSource source(bridgeLibraryPath());
  ASSERT_TRUE(source.ok());
  for (size_t i = 0; i < kOutcomeKindCount; ++i) {
    const platform::SystemLogEvent event = outcomeEvent(sample(kOutcomeKinds[i].kind), platform::nowUtcMillis());
    SCOPED_TRACE(event.eventId);
    EXPECT_TRUE(platform::sendSystemLogEvent(event)) << GetLastError();
  }
}

// The user of the process is its token's SID, in text form, and the
// account's name; the event names the SID as a field and as its user.
TEST(EventLog, TheUserIsTheTokensSid) {
  const platform::UserIdentity user = platform::currentUser();
  EXPECT_EQ(0u, u8(user.id).find("S-1-")) << u8(user.id);
  EXPECT_NE(std::string::npos, u8(user.name).find('\\')) << u8(user.name);
  PSID sid = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(w(user.id), &sid));
  EXPECT_TRUE(IsValidSid(sid));
  LocalFree(sid);
  const platform::SystemLogEvent event = outcomeEvent(sample(OutcomeKind::Succeeded), 1);
  EXPECT_EQ(u8(user.id), u8(event.userSid));
  RegisteredSource source(bridgeLibraryPath());
  ASSERT_TRUE(source.ok());
  EXPECT_TRUE(platform::sendSystemLogEvent(event)) << GetLastError();
}

// A failed ReportEventW answers false with the system's error, which the
// workflow counts and tells in its log as a failed send on POSIX. Wine's
// event log takes every event, so the failure here is the one that Windows
// gives every machine alike: an insertion string past 31,839 characters.
TEST(EventLog, AnEventTheLogRefusesFailsWithItsError) {
  platform::SystemLogEvent event = outcomeEvent(sample(OutcomeKind::Failed), platform::nowUtcMillis());
  EXPECT_TRUE(platform::sendSystemLogEvent(event)) << GetLastError();
  event.fields[0].value = std::u16string(31839, u'x');
  EXPECT_TRUE(platform::sendSystemLogEvent(event)) << GetLastError();
  event.fields[0].value += u'x';
  SetLastError(0);
  EXPECT_FALSE(platform::sendSystemLogEvent(event));
  const uint32_t error = platform::lastError();
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_PARAMETER), error);
  EXPECT_FALSE(platform::systemLogAbsent(error));
  const std::string words = u8(platform::systemLogFailureText(error));
  EXPECT_EQ(0u, words.find("the Application event log (source Veskin) refused it: 87")) << words;
}

}  // namespace
}  // namespace bridgetest
