// session_cycle.h - what ending a workflow's session log and starting the
// next costs the host thread while other threads log without pause.
//
// One cycle is the session log's part of tolv_endWorkflow and
// tolv_startWorkflow: the exit summary record, the session withdrawn
// (which waits for a record in progress), the session and its targets
// closed, a new one made on the same folder (Install.log opened, its
// header), published, and its first record. Every step that takes the
// session lock takes it here as it does there; the worker library's
// loading and unloading, which take no session lock, are left out.
// Built on both platforms: into veskin_bench (POSIX) and as the program
// veskin_session_cycle (also for Windows, to run under Wine).
#pragma once

#include <string>

namespace bench {

struct CycleFigures {
  double meanMs = 0;   // per cycle
  double worstMs = 0;  // the longest cycle
  long flooded = 0;    // records the flooding threads sent meanwhile
};

// cycles cycles on a session logging into folder, with flooders threads
// sending records through the session's callback without pause from
// before the first cycle to after the last.
CycleFigures measureSessionCycles(const std::u16string& folder, int cycles, int flooders);

}  // namespace bench
