#include "bridge_client.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"

namespace host {

namespace {

// The host callback is a plain function: its state is the process's.
std::mutex g_mutex;
std::condition_variable g_changed;
OperationState g_state;
std::vector<uint32_t> g_threads;

const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

std::u16string copyOf(const VeskinChar* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (const VeskinChar* p = text; *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

}  // namespace

BridgeClient::~BridgeClient() { end(); }

bool BridgeClient::load(const std::u16string& path, std::string& error) {
  if (!library_.load(path)) {
    error = "the bridge library cannot be loaded";
    return false;
  }
  startWorkflowWithMode_ =
      reinterpret_cast<int32_t (*)(const VeskinStartRecord*, int32_t)>(library_.getFunction("tolv_startWorkflowWithMode"));
  userAction_ = reinterpret_cast<int32_t (*)(const VeskinRequestRecord*)>(library_.getFunction("tolv_UserAction"));
  getInformation_ =
      reinterpret_cast<int32_t (*)(const VeskinRequestRecord*, void**)>(library_.getFunction("tolv_GetInformation"));
  endWorkflow_ = reinterpret_cast<int32_t (*)()>(library_.getFunction("tolv_endWorkflow"));
  if (startWorkflowWithMode_ == nullptr || userAction_ == nullptr || getInformation_ == nullptr ||
      endWorkflow_ == nullptr) {
    error = "the bridge library lacks one of its exports";
    return false;
  }
  return true;
}

int32_t BridgeClient::start(int32_t mode) {
  VeskinStartRecord record{};
  record.callback = &BridgeClient::onEvent;
  started_ = true;
  return startWorkflowWithMode_(&record, mode);
}

int32_t BridgeClient::action(const std::u16string& name, const std::u16string& payload,
                             const std::u16string* installDir, const std::u16string* installLanguage) {
  VeskinRequestRecord record{};
  record.name = v(name);
  record.payload = v(payload);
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
  started_ = false;
}

void BridgeClient::resetOperation() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const unsigned updates = g_state.updates;
  g_state = OperationState();
  g_state.updates = updates;
}

OperationState BridgeClient::waitForEvent(unsigned seen, unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(g_mutex);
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
    } else if (event->kind == VESKIN_EVENT_COMPLETION) {
      g_state.completed = true;
      g_state.succeeded = event->completed != 0;
      g_state.result = event->result;
      g_state.completionValue = event->value1;
      // The texts live only during this call.
      g_state.summaryPath = copyOf(event->summaryPath);
      g_state.details = copyOf(event->details);
    }
    ++g_state.updates;
    const uint32_t thread = platform::currentThreadId();
    if (std::find(g_threads.begin(), g_threads.end(), thread) == g_threads.end()) g_threads.push_back(thread);
  }
  g_changed.notify_all();
}

}  // namespace host
