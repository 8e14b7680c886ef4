// memory.h - the peak resident size of a host that runs a workflow of many
// records, against the same host before the workflow starts.
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace bench {

bool runMemory(const std::string& workDir, int records, int repetitions, Report& report);
// "memory <dir> <records>": prints "before tenth full" in KiB.
int memoryChild(const std::vector<std::string>& args);

}  // namespace bench
