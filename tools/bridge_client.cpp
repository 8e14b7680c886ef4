/*
 * Loads the bridge library, sends it requests as records of borrowed text pointers, and gathers
 * the events it sends back. load or loadFirstFound must succeed before start, action or query,
 * since these call the bound pointers unchecked. Events reach a static callback that updates
 * process-wide state under one mutex, and waitForEvent hands out copies of that state. All clients
 * in a process therefore share one operation state and one thread list.
 */
#include "bridge_client.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "utils/string_utils.h"

namespace host {

namespace {

// The host callback is a plain function: its state is the process's.
std::mutex g_mutex;
std::condition_variable g_changed;
OperationState g_state;
std::vector<uint32_t> g_threads;

// Borrows the string's buffer: the pointer holds only while the string lives unchanged.
const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

// Null and an empty text both come back empty, so a caller that must tell them apart tests the
// pointer itself, as query does.
std::u16string copyOf(const VeskinChar* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (const VeskinChar* p = text; *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

std::u16string u16(const char* text) {
  std::u16string out;
  utf8ToWide(text, out);
  return out;
}

std::string u8(const std::u16string& text) {
  std::string out;
  wideToUTF8(text, out);
  return out;
}

std::u16string joined(std::u16string folder, const std::u16string& name) {
  // The empty test comes first because back() needs at least one character. An empty folder yields
  // the separator followed by the name.
  if (folder.empty() || folder.back() != platform::pathSeparator()) folder += platform::pathSeparator();
  return folder + name;
}

// One loader call stands between an export's address and its type.
template <typename Function>
Function bound(const NativeLibrary& library, const char* name) {
  // The cast checks nothing, so Function must match the export's real signature and calling
  // convention.
  return reinterpret_cast<Function>(library.getFunction(name));
}

}  // namespace

std::vector<std::u16string> defaultBridgePaths() {
  const std::u16string file = u16(VESKIN_BRIDGE_FILE);
  std::u16string folder;
  // Without the program's folder the bare file name is the one candidate, so the list is never
  // empty.
  if (!platform::executablePath(folder) || !platform::pathRemoveFileSpec(folder)) return {file};
  std::vector<std::u16string> paths = {joined(folder, file)};
  // The library folder relative to the program's folder ("../lib" in the
  // GNU layout); none where libraries sit beside the programs.
  std::u16string libraryFolder = u16(VESKIN_BRIDGE_LIBRARY_FOLDER);
  if (!libraryFolder.empty()) {
    for (char16_t& c : libraryFolder)
      if (c == u'/') c = platform::pathSeparator();
    // The ".." is not resolved here: folder /opt/bin with "../lib" gives /opt/bin/../lib/ and the
    // file name.
    paths.push_back(joined(joined(folder, libraryFolder), file));
  }
  return paths;
}

std::u16string fullLibraryPath(const std::u16string& path) {
  std::u16string folder;
  // A relative path is also returned unchanged when the working folder cannot be read.
  if (!platform::pathIsRelative(path) || !platform::currentDirectory(folder)) return path;
  return joined(folder, path);
}

// The body runs before library_ is destroyed, so the end export is called while its library is
// still held.
BridgeClient::~BridgeClient() { end(); }

bool BridgeClient::load(const std::u16string& path, std::string& error) {
  if (!library_.load(path)) {
    error = "the bridge library cannot be loaded: " + u8(path);
    if (!library_.loadFailure().empty()) error += ": " + library_.loadFailure();
    return false;
  }
  startWorkflowWithMode_ = bound<VeskinStartWorkflowWithModeFn>(library_, "tolv_startWorkflowWithMode");
  userAction_ = bound<VeskinUserActionFn>(library_, "tolv_UserAction");
  getInformation_ = bound<VeskinGetInformationFn>(library_, "tolv_GetInformation");
  endWorkflow_ = bound<VeskinEndWorkflowFn>(library_, "tolv_endWorkflow");
  if (startWorkflowWithMode_ == nullptr || userAction_ == nullptr || getInformation_ == nullptr ||
      endWorkflow_ == nullptr) {
    error = "the bridge library lacks one of its exports: " + u8(path);
    return false;
  }
  return true;
}

bool BridgeClient::loadFirstFound(const std::vector<std::u16string>& paths, std::string& error) {
  for (const std::u16string& path : paths) {
    // The first existing file decides: if it fails to load, that error is returned and later paths
    // are not tried.
    if (platform::exists(path)) return load(path, error);
  }
  error = "the bridge library is not in any of the places looked in:";
  for (const std::u16string& path : paths) error += " " + u8(path);
  return false;
}

int32_t BridgeClient::start(int32_t mode) {
  VeskinStartRecord record{};
  record.callback = &BridgeClient::onEvent;
  // Set before the call and kept whatever it returns, so end() also calls the end export after a
  // start that gave a nonzero result.
  started_ = true;
  return startWorkflowWithMode_(&record, mode);
}

int32_t BridgeClient::action(const std::u16string& name, const std::u16string& payload,
                             const std::u16string* installDir, const std::u16string* installLanguage) {
  VeskinRequestRecord record{};
  record.name = v(name);
  record.payload = v(payload);
  // A null pointer means the option was not given; an empty string would still be passed as a
  // pointer to a terminator.
  record.installDir = installDir != nullptr ? v(*installDir) : nullptr;
  record.installLanguage = installLanguage != nullptr ? v(*installLanguage) : nullptr;
  return userAction_(&record);
}

int32_t BridgeClient::query(const std::u16string& name, const std::u16string& payload, std::u16string& answer,
                            bool& answered) {
  VeskinRequestRecord record{};
  record.name = v(name);
  record.payload = v(payload);
  void* slot = nullptr;
  const int32_t result = getInformation_(&record, &slot);
  // Whether text was stored is judged by the slot, apart from the result code. With no text,
  // answer keeps its old content.
  answered = slot != nullptr;
  if (slot != nullptr) {
    answer = copyOf(static_cast<const VeskinChar*>(slot));
    // The answer is the host's: allocated by the library or the worker with malloc.
    std::free(slot);
  }
  return result;
}

void BridgeClient::end() {
  if (started_ && endWorkflow_ != nullptr) endWorkflow_();
  // Clearing the flag makes a second end(), such as the destructor's, do nothing.
  started_ = false;
}

void BridgeClient::resetOperation() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The count survives the reset, so a number a caller saw earlier cannot match a fresh event by
  // restarting from zero.
  const unsigned updates = g_state.updates;
  g_state = OperationState();
  g_state.updates = updates;
}

OperationState BridgeClient::waitForEvent(unsigned seen, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(g_mutex);
  // The predicate absorbs spurious wakeups and returns at once if the count already differs.
  // Events can merge: with seen at 3 and two arriving before the wakeup, one call returns updates
  // 5. After a timeout the returned count still equals seen.
  g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&]() { return g_state.updates != seen; });
  return g_state;
}

std::vector<uint32_t> BridgeClient::eventThreads() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_threads;
}

void BridgeClient::onEvent(const VeskinHostEvent* event) {
  if (event == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (event->kind == VESKIN_EVENT_PROGRESS) {
      g_state.progressSeen = true;
      g_state.fraction = event->value1;
      g_state.done = event->value2;
      g_state.total = event->value3;
    } else if (event->kind == VESKIN_EVENT_OTHER) {
      g_state.waiting = true;
      g_state.waitSeconds = event->value1;
      g_state.waitHolder = event->value2;
    } else if (event->kind == VESKIN_EVENT_COMPLETION) {
      g_state.completed = true;
      g_state.succeeded = event->completed != 0;
      g_state.result = event->result;
      g_state.completionValue = event->value1;
      // The texts live only during this call.
      g_state.summaryPath = copyOf(event->summaryPath);
      g_state.details = copyOf(event->details);
    }
    // Counted for events of every kind, even one that changes no other field, so each wakes a
    // waiter.
    ++g_state.updates;
    const uint32_t thread = platform::currentThreadId();
    // resetOperation leaves this list alone, so it spans all operations of the process.
    if (std::find(g_threads.begin(), g_threads.end(), thread) == g_threads.end()) g_threads.push_back(thread);
  }
  g_changed.notify_all();
}

}  // namespace host
