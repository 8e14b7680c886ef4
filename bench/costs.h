// costs.h - the costs that grow with the work: clean-up of a crowded folder
// (beside the bare listing and deletions), masking of a long message with many elements, and the
// install request builder on a large request (beside pugixml alone).
#pragma once

#include <string>

#include "stats.h"

namespace bench {

bool runCosts(const std::string& workDir, int repetitions, Report& report);

}  // namespace bench
