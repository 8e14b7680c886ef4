/* One workflow through the five exports, whichever way the host got them. */
#ifndef CONSUMER_WORKFLOW_H
#define CONSUMER_WORKFLOW_H

#include "veskin/veskin.h"

typedef struct ConsumerExports {
  VeskinStartWorkflowFn startWorkflow;
  VeskinUserActionFn userAction;
  VeskinGetInformationFn getInformation;
  VeskinEndWorkflowFn endWorkflow;
} ConsumerExports;

/* Start, install into installDir, ask whether updates are enabled, end.
 * Prints what happened; answers 0 when every step did what it should. */
int runWorkflow(const ConsumerExports* exports, const char* installDir);

#endif
