// install.h - an ordinary install through veskin-host, the bridge and the
// sample worker, beside `cp -a` of the same payload in the same run,
// alternating: a tree of many small files in nested folders, and a few
// large files.
#pragma once

#include <string>

#include "stats.h"

namespace bench {

bool runInstall(const std::string& workDir, int repetitions, bool quick, Report& report);

}  // namespace bench
