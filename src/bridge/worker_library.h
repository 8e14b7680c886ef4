// worker_library.h - the worker library (Draxel.dll / libDraxel.so): loading,
// binding its eleven functions by name, and its session handle.
#pragma once

#include <cstdint>
#include <string>

#include "utils/native_library.h"
#include "veskin/worker.h"

// The worker's "not quite success" code; every result is reported with it
// folded into 1.
constexpr int32_t kWorkerResultRetryable = 101;

inline int32_t foldResult(int32_t result) { return result == kWorkerResultRetryable ? 1 : result; }

// Texts cross the boundaries as VeskinChar (wchar_t on Windows, char16_t
// elsewhere); both are UTF-16 code units.
inline const char16_t* fromBoundary(const VeskinChar* text) { return reinterpret_cast<const char16_t*>(text); }
inline const VeskinChar* toBoundary(const char16_t* text) { return reinterpret_cast<const VeskinChar*>(text); }

// The addresses of the worker's functions, in binding order.
struct WorkerFunctions {
  DraxelCreateSessionFn createSession = nullptr;
  DraxelInstallProductFn installProduct = nullptr;
  DraxelDownloadProductFn downloadProduct = nullptr;
  DraxelUnInstallProductFn uninstallProduct = nullptr;
  DraxelRepairProductFn repairProduct = nullptr;
  DraxelControlProgressFn controlProgress = nullptr;
  DraxelLaunchProductFn launchProduct = nullptr;
  DraxelCheckForUpdateFn checkForUpdate = nullptr;
  DraxelGetAvailableUpdateInfoFn getAvailableUpdateInfo = nullptr;
  DraxelAreUpdatesEnabledFn areUpdatesEnabled = nullptr;
  DraxelTerminateSessionFn terminateSession = nullptr;
};

// The path the worker is loaded from:
// <common program files>\Corvane\Corvane Desktop Common\Orlith\Draxel.dll,
// unless the process environment names the worker file in
// VESKIN_WORKER_LIBRARY (a full path; veskin-host sets it for a worker
// installed beside it). Either path passes the same ownership checks.
bool workerLibraryPath(std::u16string& out);
// The same default place, whatever the environment says.
bool defaultWorkerLibraryPath(std::u16string& out);
// The variable that names the worker library instead.
extern const char16_t* const kWorkerLibraryVariable;

class WorkerLibrary {
 public:
  WorkerLibrary() = default;
  WorkerLibrary(const WorkerLibrary&) = delete;
  WorkerLibrary& operator=(const WorkerLibrary&) = delete;

  // Loads the library (nothing happens when one is held) and looks up every
  // function still unbound, in order. The first missing name ends the
  // binding with false; what was found before it stays bound.
  bool bind(const std::u16string& path);
  bool isLoaded() const { return library_.isLoaded(); }
  // All eleven functions are bound. Until then the worker is never called:
  // a function found before the missing one has no session to work on.
  bool isBound() const { return bound_; }
  // After a failed bind: the loader's reason when the load failed (empty
  // when it loaded), else the first export the library lacks.
  const std::string& loadFailure() const { return library_.loadFailure(); }
  const char* missingExport() const { return missing_; }

  // Creates a session; the worker writes its handle. Answers the worker's
  // own result, unfolded; 1 when the binding is not complete.
  int32_t createSession(VeskinLogCallback log, int32_t mode);

  // Terminates a session when one is held, forgets it, releases the library
  // (keeping the handle only when the release fails) and forgets every
  // function address. With keepLoaded the library is not released: its
  // reference is given up for good, so it stays mapped.
  void release(bool keepLoaded = false);
  // Releases a library still held after release() failed to.
  void unload() { library_.unload(); }

  void* session() const { return session_; }
  const WorkerFunctions& functions() const { return functions_; }

 private:
  NativeLibrary library_;
  void* session_ = nullptr;
  const char* missing_ = nullptr;
  WorkerFunctions functions_;
  bool bound_ = false;
};
