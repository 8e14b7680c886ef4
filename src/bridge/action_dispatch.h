// action_dispatch.h - a host action ("install", "retry", ...) turned into one
// worker call.
#pragma once

#include <cstdint>

#include "veskin/veskin.h"

class ApplicationContext;

// The action named in the record, matched exactly (case and length). Answers
// the worker call's folded result, or 1 for a name that is not an action, a
// missing payload the action needs, or a worker function that is not bound.
int32_t dispatchAction(ApplicationContext& context, const VeskinRequestRecord& request);

// The answer to an action that cannot run (no worker library is bound): 1,
// and for an action that stands for an operation its refused outcome goes
// to the system log.
int32_t refuseAction(ApplicationContext& context, const VeskinRequestRecord& request);
