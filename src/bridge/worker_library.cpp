#include "bridge/worker_library.h"

#include <cstdarg>

#include "bridge/log_session.h"
#include "platform/platform.h"
#include "utils/file_utils.h"

#ifndef VESKIN_WORKER_FILE
#error "the build names the worker library's file (VESKIN_WORKER_FILE)"
#endif

namespace {

template <typename Fn>
bool bindOne(const NativeLibrary& library, Fn& slot, const char* name, const char*& missing) {
  if (slot == nullptr) slot = reinterpret_cast<Fn>(library.getFunction(name));
  if (slot == nullptr) missing = name;
  return slot != nullptr;
}

}  // namespace

const char16_t* const kWorkerLibraryVariable = u"VESKIN_WORKER_LIBRARY";

bool workerLibraryPath(std::u16string& out) {
  const std::u16string named = platform::environmentVariable(kWorkerLibraryVariable);
  if (!named.empty()) {
    out = named;
    return true;
  }
  return defaultWorkerLibraryPath(out);
}

bool defaultWorkerLibraryPath(std::u16string& out) {
  std::u16string path;
  if (!getCommonFilesMakerFolder(path)) return false;
  // Appended as it stands: the maker folder never ends with a separator.
  path += platform::pathSeparator();
  path += u"Corvane Desktop Common";
  // A path too long for its last parts is no path to the worker (it would
  // name one of its folders).
  if (!appendPath(path, u"Orlith") || !appendPath(path, u"" VESKIN_WORKER_FILE)) return false;
  out = path;
  return true;
}

bool WorkerLibrary::bind(const std::u16string& path) {
  missing_ = nullptr;
  if (!library_.load(path)) return false;
  WorkerFunctions& f = functions_;
  bound_ = bindOne(library_, f.createSession, "draxelCreateSession", missing_) &&
           bindOne(library_, f.installProduct, "draxelInstallProduct", missing_) &&
           bindOne(library_, f.downloadProduct, "draxelDownloadProduct", missing_) &&
           bindOne(library_, f.uninstallProduct, "draxelUnInstallProduct", missing_) &&
           bindOne(library_, f.repairProduct, "draxelRepairProduct", missing_) &&
           bindOne(library_, f.controlProgress, "draxelControlProgress", missing_) &&
           bindOne(library_, f.launchProduct, "draxelLaunchProduct", missing_) &&
           bindOne(library_, f.checkForUpdate, "draxelCheckForUpdate", missing_) &&
           bindOne(library_, f.getAvailableUpdateInfo, "draxelGetAvailableUpdateInfo", missing_) &&
           bindOne(library_, f.areUpdatesEnabled, "draxelAreUpdatesEnabled", missing_) &&
           bindOne(library_, f.terminateSession, "draxelTerminateSession", missing_);
  return bound_;
}

int32_t WorkerLibrary::createSession(VeskinLogCallback log, int32_t mode) {
  if (!bound_) return 1;
  return functions_.createSession(&session_, log, mode);
}

void WorkerLibrary::release(bool keepLoaded) {
  void* session = session_;
  session_ = nullptr;
  if (session != nullptr && functions_.terminateSession != nullptr) functions_.terminateSession(session);
  // Kept loaded, the handle is forgotten as well: whatever releases the
  // library later (the context's destruction) must not pull the code out
  // from under the thread that is still inside it.
  if (keepLoaded) {
    library_.abandon();
  } else {
    library_.unload();
  }
  functions_ = WorkerFunctions{};
  bound_ = false;
}
