// information_queries.h - the host's two questions to the worker:
// "getAvailableUpdates" and "isProductUpdateEnabled".
#pragma once

#include <cstdint>

#include "veskin/veskin.h"

class ApplicationContext;

// Answers into *answer. A name that is not a query answers 0 and leaves
// *answer alone; a null name, or a null query text for "getAvailableUpdates",
// answers 1 without a worker call.
int32_t queryInformation(ApplicationContext& context, const VeskinRequestRecord& request, void** answer);
