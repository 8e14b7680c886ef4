/*
 * Drives one start, install, query and end sequence through a table of function pointers and turns
 * what it sees into a process exit status. The callback passed at the start only updates the
 * static counters and flags, which runWorkflow reads once the install call has returned. A failed
 * step adds to a tally but does not stop the later steps, so the end call is still made.
 */
#include "consumer_workflow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the host callback saw; the sample worker reports on the caller's
 * thread, so no lock is needed here. */
static int progressEvents = 0;
static int completions = 0;
static int succeeded = 0;
static int summaryGiven = 0;

static void onEvent(const VeskinHostEvent* event) {
  if (event->kind == VESKIN_EVENT_PROGRESS) ++progressEvents;
  if (event->kind == VESKIN_EVENT_COMPLETION) {
    ++completions;
    /* Both flags describe the latest completion, while the counter above exposes a duplicate. */
    succeeded = event->completed == 1 && event->result == 0;
    summaryGiven = event->summaryPath != NULL && event->summaryPath[0] != 0;
  }
}

/* An ASCII text as VeskinChar units (freed by the caller). */
static VeskinChar* text(const char* ascii) {
  const size_t n = strlen(ascii);
  VeskinChar* out = malloc((n + 1) * sizeof(VeskinChar));
  /* Running to i <= n copies the terminating zero too. The unsigned char cast keeps a byte such as
     0xE9 at 0x00E9 instead of sign-extending it. */
  for (size_t i = 0; out != NULL && i <= n; ++i) out[i] = (VeskinChar)(unsigned char)ascii[i];
  return out;
}

int runWorkflow(const ConsumerExports* exports, const char* installDir) {
  VeskinStartRecord start = {onEvent};
  VeskinRequestRecord request = {0};
  VeskinChar* dir = text(installDir);
  void* answer = NULL;
  int failures = 0;
  int32_t result = exports->startWorkflow(&start);
  printf("  start: %d\n", (int)result);
  failures += result != 0;

  request.name = VESKIN_TEXT("install");
  request.payload = VESKIN_TEXT("<DriverInfo><RequestInfo/></DriverInfo>");
  request.installDir = dir;
  result = exports->userAction(&request);
  printf("  install: %d, %d progress events, %d completion (%s), summary %s\n", (int)result, progressEvents,
         completions, succeeded ? "succeeded" : "failed", summaryGiven ? "given" : "missing");
  /* Reading the counters here relies on the events having arrived before the call returned. */
  failures += result != 0 || progressEvents < 1 || completions != 1 || !succeeded || !summaryGiven;

  /* Clears the install's payload and folder so that the query carries its name alone. */
  memset(&request, 0, sizeof request);
  request.name = VESKIN_TEXT("isProductUpdateEnabled");
  result = exports->getInformation(&request, &answer);
  printf("  isProductUpdateEnabled: %d, answer %s\n", (int)result,
         answer != NULL && ((VeskinChar*)answer)[0] == 't' ? "true" : "not true");
  failures += result != 0 || answer == NULL || ((VeskinChar*)answer)[0] != 't';
  /* The answer is the caller's to release; free accepts NULL when none came. */
  free(answer);

  result = exports->endWorkflow();
  printf("  end: %d\n", (int)result);
  failures += result != 0;
  free(dir);
  printf("  %s\n", failures == 0 ? "workflow: ok" : "workflow: FAILED");
  return failures == 0 ? 0 : 1;
}
