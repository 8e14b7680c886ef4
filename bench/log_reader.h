// log_reader.h - `veskin-host log` on about 190 MB of logs (Install.log and
// nine dated backups of about 20 MB), each filter beside the tools it
// replaces on the same files, iconv and grep in one pipeline, and the
// reader's peak resident size.
#pragma once

#include <string>

#include "stats.h"

namespace bench {

bool runLogReader(const std::string& workDir, int repetitions, bool quick, Report& report);

}  // namespace bench
