// bridge_host.h - the bridge suite's host: loads the built library by its
// file, calls the five exports, records the host events, and scripts the
// worker library that the bridge loads from its real path.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/install_root.h"
#include "veskin/veskin.h"

namespace bridgetest {

// The five exports of the built library, looked up as a host does.
struct Bridge {
  int32_t (*startWorkflow)(const VeskinStartRecord*);
  int32_t (*startWorkflowWithMode)(const VeskinStartRecord*, int32_t);
  int32_t (*userAction)(const VeskinRequestRecord*);
  int32_t (*getInformation)(const VeskinRequestRecord*, void**);
  int32_t (*endWorkflow)();

  // Loaded once per process from the suite's folder; never unloaded.
  static const Bridge& get();
};

// The built library's full path.
std::u16string bridgeLibraryPath();
// The folder of the running test program, with a trailing separator.
std::u16string testFolder();

// What the host callback saw, copied during the call.
struct HostEvent {
  float value1, value2, value3;
  int32_t kind, result, zero;
  uint8_t completed;
  bool hasSummaryPath = false;
  std::u16string summaryPath;
  std::string summaryFile;  // Summary.htm as it was during the callback
  bool hasDetails = false;
  std::u16string details;
  const void* detailsPointer = nullptr;
};

class HostEvents {
 public:
  static void callback(const VeskinHostEvent* event);
  static std::vector<HostEvent> take();
};

inline const VeskinChar* v(const char16_t* text) { return reinterpret_cast<const VeskinChar*>(text); }
inline const char16_t* u(const VeskinChar* text) { return reinterpret_cast<const char16_t*>(text); }

// One recorded worker call: the function and its arguments.
using Call = std::vector<std::string>;

// A test with private folders, a scripted worker in place and the bridge at
// hand. The workflow is ended after each test.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  void TearDown() override;

  // <common program files>/Corvane/Corvane Desktop Common/Orlith
  std::u16string workerFolder() const;
  std::u16string workerPath() const;
  // Copies a built worker (the full one by default) to the worker path.
  void placeWorker(const char* builtFile = nullptr);
  void script(const std::string& text);
  // A file next to the worker (error documents for events).
  void workerFile(const std::string& name, const std::string& content);
  std::vector<Call> calls() const;
  std::vector<Call> callsOf(const std::string& function) const;

  int32_t start();
  int32_t startWithMode(int32_t mode);
  int32_t action(const char16_t* name, const char16_t* payload, const char16_t* installDir = nullptr,
                 const char16_t* installLanguage = nullptr);
  int32_t query(const char16_t* name, const char16_t* payload, void** answer);
  int32_t end() { return bridge_.endWorkflow(); }
  // Ends the workflow and reads the exit code it wrote last.
  int endAndReadExitCode();

  std::u16string installLog() const;
  std::u16string summaryFolder() const;
  std::u16string summaryFile() const;
  // Install.log without its byte-order mark, as UTF-8; fails the test when
  // the mark is missing.
  std::string logText() const;
  // The records of the log (lines that begin with a time stamp), with the
  // time stamp and thread id replaced by "TS" and "TID".
  std::vector<std::string> records() const;

  testing_support::InstallRoot root_;
  const Bridge& bridge_;
};

// Whether the process has the library of that path loaded now.
bool libraryLoaded(const std::u16string& path);

size_t countOf(const std::string& text, const std::string& part);

// Summary.htm taken apart: the page without its outcome section (as the
// page reads with none), and that section's lines as label and value.
struct SummaryPage {
  std::string summary;
  std::vector<std::pair<std::string, std::string>> outcome;
};
SummaryPage splitSummaryPage(const std::string& page);
// Every random UUID in text as "UUID": the event and run ids differ from
// run to run.
std::string maskUuids(const std::string& text);
// The run id that a log's "Run id: " record names; fails the test when
// there is none or it is no UUID.
std::string runIdOf(const std::vector<std::string>& records);

}  // namespace bridgetest
