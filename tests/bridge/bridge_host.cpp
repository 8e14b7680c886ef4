#include "bridge_host.h"

#include <regex>
#include <sstream>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace bridgetest {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

namespace {

// Guards g_events, because the worker can raise events from its own threads while the test thread
// calls take().
std::mutex g_eventsMutex;
std::vector<HostEvent> g_events;

// Fn comes from the decltype of the field being filled, so the cast follows the declared
// signature. Nothing compares that signature with the library's: a changed export needs the field
// in Bridge changed too.
template <typename Fn>
Fn function(void* library, const char* name) {
  return reinterpret_cast<Fn>(platform::libraryFunction(library, name));
}

// Turns one field of calls.txt back into the recorded argument. A backslash before t, r or n gives
// the control character, and before any other character it gives that character, so two
// backslashes become one. The index moves past the escaped character, so two backslashes followed
// by t yield a backslash and a t, not a tab.
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash in last position has nothing to escape and is kept as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

}  // namespace

std::u16string testFolder() {
  // The name x is cut off again; only the folder matters. Without a separator npos + 1 wraps to 0
  // and the result is empty.
  std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, self.find_last_of(u"\\/") + 1);
}

// The empty u"" literal joins with the macro's narrow literal and makes the whole a UTF-16 one, so
// the macro must expand to a string literal.
std::u16string bridgeLibraryPath() { return testFolder() + u"" VESKIN_BRIDGE_FILE; }

const Bridge& Bridge::get() {
  static const Bridge bridge = [] {
    Bridge b{};
    void* library = platform::loadLibrary(bridgeLibraryPath());
    // Every pointer is still null here because b was value-initialized, which is how the fixture
    // recognizes a failed load.
    if (library == nullptr) return b;
    b.startWorkflow = function<decltype(b.startWorkflow)>(library, "tolv_startWorkflow");
    b.startWorkflowWithMode = function<decltype(b.startWorkflowWithMode)>(library, "tolv_startWorkflowWithMode");
    b.userAction = function<decltype(b.userAction)>(library, "tolv_UserAction");
    b.getInformation = function<decltype(b.getInformation)>(library, "tolv_GetInformation");
    b.endWorkflow = function<decltype(b.endWorkflow)>(library, "tolv_endWorkflow");
    return b;
  }();
  return bridge;
}

void HostEvents::callback(const VeskinHostEvent* event) {
  HostEvent copy;
  copy.value1 = event->value1;
  copy.value2 = event->value2;
  copy.value3 = event->value3;
  copy.kind = event->kind;
  copy.result = event->result;
  copy.zero = event->zero;
  copy.completed = event->completed;
  if (event->summaryPath != nullptr) {
    copy.hasSummaryPath = true;
    copy.summaryPath = u(event->summaryPath);
    // Read now rather than in the test, since a later completion may write the file again.
    copy.summaryFile = readBytes(copy.summaryPath);
  }
  copy.detailsPointer = event->details;
  if (event->details != nullptr) {
    copy.hasDetails = true;
    copy.details = u(event->details);
  }
  // Locked only after the copying and the file read, so other threads wait just for the append.
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  g_events.push_back(copy);
}

std::vector<HostEvent> HostEvents::take() {
  std::lock_guard<std::mutex> lock(g_eventsMutex);
  std::vector<HostEvent> out;
  out.swap(g_events);
  return out;
}

// Drops events left over from an earlier test. ASSERT macros cannot be used in a constructor,
// hence ADD_FAILURE.
BridgeTest::BridgeTest() : bridge_(Bridge::get()) {
  HostEvents::take();
  if (bridge_.endWorkflow == nullptr) ADD_FAILURE() << "the bridge library did not load: " << u8(bridgeLibraryPath());
}

// Also runs after a test that ended the workflow itself, so endWorkflow can be called twice. It
// comes before root_ is destroyed, while the folders still exist.
void BridgeTest::TearDown() {
  if (bridge_.endWorkflow != nullptr) bridge_.endWorkflow();
}

std::u16string BridgeTest::workerFolder() const {
  const char16_t sep = platform::pathSeparator();
  return root_.commonFiles() + sep + u"Corvane" + sep + u"Corvane Desktop Common" + sep + u"Orlith";
}

std::u16string BridgeTest::workerPath() const {
  return workerFolder() + platform::pathSeparator() + u"" WORKER_FILE;
}

void BridgeTest::placeWorker(const char* builtFile) {
  const std::string built = builtFile != nullptr ? builtFile : SCRIPTED_WORKER_FILE;
  platform::createDirectoryTree(workerFolder());
  const std::string image = readBytes(testFolder() + u16(built));
  ASSERT_FALSE(image.empty()) << built;
  // A new file, never the old one rewritten in place: a library still
  // loaded must not change under its mappings. Windows refuses to remove a
  // loaded library.
  const std::u16string target = workerPath();
  if (platform::exists(target)) {
    ASSERT_TRUE(platform::removeFile(target)) << "the worker is still loaded";
  }
  ASSERT_TRUE(writeBytes(target, image));
}

void BridgeTest::script(const std::string& text) {
  platform::createDirectoryTree(workerFolder());
  ASSERT_TRUE(writeBytes(workerFolder() + platform::pathSeparator() + u"script.txt", text));
}

void BridgeTest::workerFile(const std::string& name, const std::string& content) {
  platform::createDirectoryTree(workerFolder());
  ASSERT_TRUE(writeBytes(workerFolder() + platform::pathSeparator() + u16(name), content));
}

std::vector<Call> BridgeTest::calls() const {
  const std::string text = readBytes(workerFolder() + platform::pathSeparator() + u"calls.txt");
  std::vector<Call> out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t endOfLine = text.find('\n', begin);
    if (endOfLine == std::string::npos) endOfLine = text.size();
    const std::string line = text.substr(begin, endOfLine - begin);
    Call call;
    size_t from = 0;
    for (;;) {
      const size_t tab = line.find('\t', from);
      // Split at tabs first, then unescape: a tab inside an argument is stored as backslash and t,
      // and would otherwise be taken for a field boundary.
      call.push_back(unescape(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from)));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    out.push_back(call);
    begin = endOfLine + 1;
  }
  return out;
}

std::vector<Call> BridgeTest::callsOf(const std::string& function) const {
  std::vector<Call> out;
  for (const Call& call : calls()) {
    if (!call.empty() && call[0] == function) out.push_back(call);
  }
  return out;
}

// The record is a local that ends with this call, so the bridge may keep the callback but not the
// record's address.
int32_t BridgeTest::start() {
  VeskinStartRecord record{HostEvents::callback};
  return bridge_.startWorkflow(&record);
}

int32_t BridgeTest::startWithMode(int32_t mode) {
  VeskinStartRecord record{HostEvents::callback};
  return bridge_.startWorkflowWithMode(&record, mode);
}

int32_t BridgeTest::action(const char16_t* name, const char16_t* payload, const char16_t* installDir,
                           const char16_t* installLanguage) {
  VeskinRequestRecord record{};
  record.name = v(name);
  record.payload = v(payload);
  record.installDir = v(installDir);
  record.installLanguage = v(installLanguage);
  return bridge_.userAction(&record);
}

// The two install fields stay null through the value initialization.
int32_t BridgeTest::query(const char16_t* name, const char16_t* payload, void** answer) {
  VeskinRequestRecord record{};
  record.name = v(name);
  record.payload = v(payload);
  return bridge_.getInformation(&record, answer);
}

int BridgeTest::endAndReadExitCode() {
  end();
  const std::string text = logText();
  // Searches from the end because a completion writes its own exit code line before the final one.
  // The offset 11 is the length of the searched text, and stoi stops at the line end, so "Exit
  // Code: 131" yields 131.
  const size_t at = text.rfind("Exit Code: ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no exit code in the log";
    return -1000;
  }
  return std::stoi(text.substr(at + 11));
}

std::u16string BridgeTest::installLog() const {
  const char16_t sep = platform::pathSeparator();
  return root_.commonFiles() + sep + u"Corvane" + sep + u"Installers" + sep + u"Install.log";
}

std::u16string BridgeTest::summaryFolder() const {
  const char16_t sep = platform::pathSeparator();
  return root_.programData() + sep + u"Corvane" + sep + u"Installer";
}

std::u16string BridgeTest::summaryFile() const { return summaryFolder() + platform::pathSeparator() + u"Summary.htm"; }

std::string BridgeTest::logText() const {
  const std::string bytes = readBytes(installLog());
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
    ADD_FAILURE() << "Install.log has no byte-order mark";
    return std::string();
  }
  std::u16string wide;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // Little-endian pairs: bytes 41 00 give 0x0041. The unsigned casts keep a byte above 0x7F from
    // being sign-extended over the other half. An odd last byte is ignored.
    wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return u8(wide);
}

// Splits the log at CRLF and masks what changes from run to run. After the time stamp, " | [INFO]
// | a | b | c | d | e | f | 77 | text" becomes "TS | [INFO] | a | b | c | d | e | f | TID | text".
// Lines before the first stamped one are dropped.
std::vector<std::string> BridgeTest::records() const {
  static const std::regex stamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d\d\d( \| \[[A-Z]+\] \|(?: [^|]* \|){6}) \d+ \| )");
  const std::string text = logText();
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t endOfLine = text.find("\r\n", begin);
    if (endOfLine == std::string::npos) endOfLine = text.size();
    const std::string line = text.substr(begin, endOfLine - begin);
    std::smatch m;
    if (std::regex_search(line, m, stamp)) {
      out.push_back("TS" + m[1].str() + " TID | " + m.suffix().str());
    } else if (!out.empty()) {
      out.back() += "\r\n" + line;  // a message of several lines
    }
    begin = endOfLine + 2;
  }
  return out;
}

// Counts without overlap: "aa" occurs once in "aaa". The part must not be empty, or the search
// would never advance.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace bridgetest

namespace bridgetest {

namespace {
const char kOutcomeRule[] = "-------------------------------------- Outcome --------------------------------------\r\n";
const char kRule[] = "-------------------------------------------------------------------------------------\r\n";
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
}  // namespace

SummaryPage splitSummaryPage(const std::string& page) {
  SummaryPage out;
  const size_t at = page.find(kOutcomeRule);
  if (at == std::string::npos) {
    out.summary = page;
    return out;
  }
  out.summary = page.substr(0, at) + "</PRE>";
  const size_t end = page.rfind(std::string(kRule) + "</PRE>");
  EXPECT_NE(std::string::npos, end) << page;
  const size_t from = at + sizeof kOutcomeRule - 1;
  std::istringstream lines(page.substr(from, end == std::string::npos || end < from ? 0 : end - from));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    EXPECT_NE(std::string::npos, colon) << line;
    if (colon == std::string::npos) continue;
    out.outcome.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return out;
}

std::string maskUuids(const std::string& text) { return std::regex_replace(text, kUuid, "UUID"); }

std::string runIdOf(const std::vector<std::string>& records) {
  for (const std::string& record : records) {
    const size_t at = record.find("| Run id: ");
    if (at == std::string::npos) continue;
    const std::string id = record.substr(at + 10);
    EXPECT_TRUE(std::regex_match(id, kUuid)) << record;
    return id;
  }
  ADD_FAILURE() << "no Run id record";
  return std::string();
}

}  // namespace bridgetest
