// bridge_client.h - the host side of the five exports: loads the bridge
// library from its file as an installer front end does, binds the exports by
// name, and collects the host events that arrive on the worker's threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "utils/native_library.h"
#include "veskin/veskin.h"

namespace host {

// The newest state of the operation as the host events tell it.
struct OperationState {
  bool progressSeen = false;
  float fraction = 0.0f;  // value 1 of the newest progress event
  float done = 0.0f;      // value 2
  float total = 0.0f;     // value 3
  // The sample worker's one event of another kind: the operation waits for
  // the install lock (value 1 the seconds at most, value 2 the holder's
  // process id).
  bool waiting = false;
  float waitSeconds = 0.0f;
  float waitHolder = 0.0f;
  bool completed = false;
  bool succeeded = false;
  int32_t result = 0;
  float completionValue = 0.0f;  // value 1 of the completion event
  std::u16string summaryPath;
  std::u16string details;
  unsigned updates = 0;  // events seen so far
};

// Where the host looks for the bridge when --library names none, in order:
// beside the program, then, in an installed tree, in the library folder
// beside its bin folder.
std::vector<std::u16string> defaultBridgePaths();
// A --library argument as the loader needs it: a relative path is taken
// against the working folder.
std::u16string fullLibraryPath(const std::u16string& path);

class BridgeClient {
 public:
  BridgeClient() = default;
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // Loads the library and binds the five exports; error says what failed,
  // with the path and the loader's own reason.
  bool load(const std::u16string& path, std::string& error);
  // Loads the first of the paths that exists; error names them all when
  // none does.
  bool loadFirstFound(const std::vector<std::u16string>& paths, std::string& error);
  int32_t start(int32_t mode);
  int32_t action(const std::u16string& name, const std::u16string& payload, const std::u16string* installDir = nullptr,
                 const std::u16string* installLanguage = nullptr);
  // A query; answer gets the text the library stored (released here), and
  // answered tells whether one was stored at all.
  int32_t query(const std::u16string& name, const std::u16string& payload, std::u16string& answer, bool& answered);
  void end();

  // Forgets the previous completion before a new operation.
  void resetOperation();
  // Waits up to timeoutMs for an event newer than seen; returns the state.
  OperationState waitForEvent(unsigned seen, unsigned timeoutMs);
  // The threads that events arrived on so far (the worker's), each once:
  // with the host's own thread they are the threads of this workflow.
  std::vector<uint32_t> eventThreads() const;

 private:
  static void onEvent(const VeskinHostEvent* event);

  NativeLibrary library_;
  bool started_ = false;
  VeskinStartWorkflowWithModeFn startWorkflowWithMode_ = nullptr;
  VeskinUserActionFn userAction_ = nullptr;
  VeskinGetInformationFn getInformation_ = nullptr;
  VeskinEndWorkflowFn endWorkflow_ = nullptr;
};

}  // namespace host
