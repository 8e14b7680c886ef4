// memory.h - the peak resident size of a host that runs a workflow of many
// records, against the same host before the workflow starts.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

bool runMemory(const std::string& workDir, int records, int repetitions, Report& report);
// "host <dir> <records>": one host process with one workflow; prints the
// peak resident size before and after it, in KiB.
int hostChild(const std::vector<std::string>& args);

}  // namespace bench
