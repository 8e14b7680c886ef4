// rotation.h - the rotation of a log at its limit (10 MiB at INFO, 50 MiB at
// TRACE) beside the system's cp of the same file, on the work folder's file
// system and on a scratch XFS with shared extents; how long the rotation
// keeps another process waiting for the named lock; and whether the backup's
// copy shares the log's blocks.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

bool runRotation(const std::string& workDir, int repetitions, Report& report);

// "lock-peer <folder> <threshold> <ready> <gate> <times>": another writer of
// the log in folder. Opens its own target there, announces itself in <ready>,
// waits for the gate, marks <times>.waiting, then waits for the named lock;
// writes "<wait start> <lock got> <1 if got>" (monotonic seconds) to <times>.
int lockPeerChild(const std::vector<std::string>& args);

}  // namespace bench
