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

// "lock-peer <folder> <threshold> <ready> <gate> <times> <stop>": another
// writer of the log in folder. Opens its own target there, announces itself
// in <ready>, waits for the gate, marks <times>.waiting, then writes records
// until <stop> exists, the first of them waiting for the named lock that
// the bench holds; writes "<wait start> <first record done> <1 if every
// record had the lock> <longest later record>" (monotonic seconds) to
// <times>.
int lockPeerChild(const std::vector<std::string>& args);

}  // namespace bench
