// worker_harness.h - the worker suite's host: the built worker library
// loaded by the project's native library loader, its eleven functions, and
// recorders for the events and log records it sends from its threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/install_root.h"
#include "support/temp_dir.h"
#include "veskin/worker.h"

namespace workertest {

struct Event {
  int32_t type = 0;
  int32_t result = 0;
  float value1 = 0, value2 = 0, value3 = 0;
  bool hasDocument = false;
  std::u16string document;
  uint32_t thread = 0;
};

struct LogRecord {
  int32_t level = 0;
  std::u16string module, component, message;
  uint32_t thread = 0;
};

struct Worker {
  DraxelCreateSessionFn createSession;
  DraxelInstallProductFn installProduct;
  DraxelDownloadProductFn downloadProduct;
  DraxelUnInstallProductFn uninstallProduct;
  DraxelRepairProductFn repairProduct;
  DraxelControlProgressFn controlProgress;
  DraxelLaunchProductFn launchProduct;
  DraxelCheckForUpdateFn checkForUpdate;
  DraxelGetAvailableUpdateInfoFn getAvailableUpdateInfo;
  DraxelAreUpdatesEnabledFn areUpdatesEnabled;
  DraxelTerminateSessionFn terminateSession;
  // Loaded once from the suite's folder, never unloaded.
  static const Worker& get();
};

// The event callback and log callback handed to the worker.
int32_t recordEvent(const DraxelWorkerEvent* event);
int32_t recordLog(int32_t level, const VeskinChar* module, const VeskinChar* component, const VeskinChar* text4,
                  const VeskinChar* text5, const VeskinChar* format, ...);
std::vector<Event> events();
std::vector<LogRecord> logRecords();
void clearRecords();
// Waits (up to kEventBoundMs) for the next completion event (type 8 or 16) after
// the first `after` events; fails the test when none comes.
Event waitForCompletion(size_t after = 0);
// Waits for a progress event with value 1 of at least fraction.
bool waitForProgress(float fraction);
// Holds the worker's thread inside its next progress event with value 1 of
// at least fraction until resumeWorker(), so that a case acts (a cancel from
// its own thread) while the operation surely still runs, however slow the
// machine. waitUntilHeld() waits for the worker to be held there.
void holdAtProgress(float fraction);
bool waitUntilHeld();
void resumeWorker();

struct Product {
  std::u16string name = u"Sample";
  std::u16string version = u"1.0";
  std::u16string payload;
  std::u16string installDir;
  std::vector<std::u16string> blocking;
  std::u16string launchProgram;
  std::vector<std::u16string> launchArguments;
  std::u16string updateDescription;
  int paceMs = 0;
};

// The install request document for the product (XML-escaped texts).
std::u16string requestFor(const Product& product);

// A folder tree: relative path ('/' between parts) -> content.
using testing_support::Tree;
void writeTree(const std::u16string& folder, const Tree& tree);
// Every file under the folder with its content; folders as "path/" with an
// empty content.
using testing_support::readTree;

using testing_support::probeProgram;
using testing_support::programFileName;
using testing_support::uniqueName;

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest();
  ~WorkerTest() override;

  const Worker& worker_;
  testing_support::InstallRoot root_;
  testing_support::TempDir temp_;
  void* session_ = nullptr;

  std::u16string path(const std::string& relative) const;
  // A product over a payload of the given files, into <temp>/app.
  Product product(const Tree& files, const std::u16string& name = u"Sample");
  int32_t install(const Product& product);
  int32_t uninstall(const std::u16string& payload);
  // Opens a second session (a later host process, as it were).
  void* openSession();
};

}  // namespace workertest
