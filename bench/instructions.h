// instructions.h - user-space instructions per record, counted by callgrind:
// (a run of N records - a run of 0 records) / N, for Veskin's callback path
// and, beside it, for spdlog and for the bare write of the same lines.
#pragma once

#include <string>

#include "stats.h"

namespace bench {

// False when valgrind is missing or a run failed.
bool runInstructions(const std::string& workDir, int records, Report& report);

}  // namespace bench
