// results.h - the worker's result codes (0 is success). All stay below 256
// so that a host can pass them on as a process exit status.
#pragma once

#include <cstdint>

namespace draxel {

enum Result : int32_t {
  kSuccess = 0,
  kCancelled = 2,          // the user cancelled; nothing of the operation stays
  kBadRequest = 3,         // the request or payload is not usable
  kNotInstalled = 4,       // no record of the product
  kBusy = 5,               // another operation of the session is running
  kFileFailed = 6,         // a file or folder could not be copied or removed
  kLaunchFailed = 7,
  kNothingToDo = 8,        // no running operation to cancel, no failure to retry
  kNotSupported = 9,       // download and repair
  kNoStateFolder = 10,     // the worker's records cannot be kept
  kInstallInProgress = 11,  // another operation on the machine holds the install lock
  kUnsafeInstallDir = 12,   // the install folder is another user's or writable by others
  kNewerInstalled = 13,     // a higher version is installed and the request allows no downgrade
  kConflictingProcesses = 131,
};

}  // namespace draxel
