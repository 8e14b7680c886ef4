// outcome_burst.h - many processes ending operations at once against a real
// syslog daemon: 50 host processes of 20 operations each, released together,
// send their outcome events to a private rsyslogd (its own socket,
// configuration and pid file; never /dev/log). Each round counts the events
// sent, those the daemon wrote, those lost (sent - written) and those the
// workflows told lost in Install.log: lost must equal told. With a healthy
// daemon the target is none lost, which depends on the daemon getting a CPU
// within the 50 ms that an event waits for a full queue (a matter for a
// benchmark, not a test); a second series stops the daemon (SIGSTOP) for the
// first 2 s of the burst, where events are lost and each must be told.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

bool runOutcomeBurst(const std::string& workDir, int rounds, int pausedRounds, Report& report);
// "burst-host <dir> <socket> <operations> <ready> <gate>": one host process
// of the burst. It loads the library, starts a workflow, writes <ready>,
// waits for <gate>, runs the launches and ends the workflow.
int burstHostChild(const std::vector<std::string>& args);

}  // namespace bench
