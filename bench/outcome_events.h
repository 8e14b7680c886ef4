// outcome_events.h - what one outcome event costs the operation that ends:
// the event built from its outcome (masking included) and sent to a syslog
// socket that is missing, to one whose reader never reads (its queue full),
// and to one that reads each datagram.
#pragma once

#include <string>

#include "stats.h"

namespace bench {

bool runOutcomeEvents(const std::string& workDir, int repetitions, Report& report);

}  // namespace bench
