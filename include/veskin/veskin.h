/* veskin.h - the interface of the Veskin library for hosts (installer front
 * ends): the five exported functions and the records that cross the
 * boundary. Plain C.
 *
 * Calling order: one start function; then any number of tolv_UserAction and
 * tolv_GetInformation calls while events arrive on the host callback (on any
 * thread); then tolv_endWorkflow. The host must not overlap its calls of the
 * exports. Every result is 0 for success; 1 for a rejected call; otherwise
 * the worker's own result code (101 is always reported as 1).
 *
 * Texts are null-terminated UTF-16. The library keeps no pointer into a host
 * record; texts it hands to the host are valid during the callback only,
 * except the answers of tolv_GetInformation, which the host owns and
 * releases with free(). */
#ifndef VESKIN_VESKIN_H
#define VESKIN_VESKIN_H

#include <stdint.h>

#include "veskin/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host event kinds. Worker event types 2 and 4 (progress, progress detail)
 * arrive as VESKIN_EVENT_PROGRESS; 8 and 16 (failed, succeeded) as
 * VESKIN_EVENT_COMPLETION, after the exit code, the exit summary and
 * Summary.htm have been written. Every other type a worker sends (0, 1, 32,
 * negative values...) arrives as VESKIN_EVENT_OTHER, with null texts, and
 * changes nothing else: a host may ignore it. */
enum {
  VESKIN_EVENT_OTHER = 2,
  VESKIN_EVENT_PROGRESS = 3,
  VESKIN_EVENT_COMPLETION = 4
};

/* What the host callback receives: 44 bytes in the 32-bit layout. The
 * reserved words are not written by the library. */
typedef struct VeskinHostEvent {
  float value1;                   /* copied from the worker's event (worker-defined;
                                     the sample worker: the fraction done, 0 to 1) */
  int32_t kind;                   /* VESKIN_EVENT_* */
  int32_t reserved1;
  int32_t result;                 /* the worker's result code, 101 as 1 */
  uint8_t completed;              /* kind 4: 1 success, 0 failure */
  uint8_t padding[3];
  int32_t zero;                   /* always 0 */
  const VeskinChar* summaryPath;  /* kind 4: the Summary.htm just written */
  const VeskinChar* details;      /* kind 4: conflicting processes or the worker's error document */
  float value3;                   /* copied from the worker's event (worker-defined;
                                     the sample worker: the number of files in all) */
  int32_t reserved2;
  float value2;                   /* copied from the worker's event (worker-defined;
                                     the sample worker: the number of files done) */
} VeskinHostEvent;

typedef void (*VeskinHostCallback)(const VeskinHostEvent* event);

/* Argument of both start functions. */
typedef struct VeskinStartRecord {
  VeskinHostCallback callback;
} VeskinStartRecord;

/* Argument of tolv_UserAction and tolv_GetInformation: ten pointer-wide
 * slots (40 bytes in the 32-bit layout). */
typedef struct VeskinRequestRecord {
  void* reserved0;
  const VeskinChar* payload;         /* request XML, product text or query text */
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  const VeskinChar* installDir;      /* "install"/"update": or null */
  const VeskinChar* name;            /* the action or query name */
  const VeskinChar* installLanguage; /* "install"/"update": or null */
} VeskinRequestRecord;

/* Starts a workflow: loads the worker library, opens a session (mode 1). */
VESKIN_API int32_t tolv_startWorkflow(const VeskinStartRecord* start);
VESKIN_API int32_t tolv_startWorkflowWithMode(const VeskinStartRecord* start, int32_t mode);
/* Actions: "install", "update", "uninstall", "retry", "retryv2", "cancel",
 * "launchApp", "checkForUpdate" (exact, case-sensitive). */
VESKIN_API int32_t tolv_UserAction(const VeskinRequestRecord* request);
/* Queries; the answer is stored in *answer, which the library does not
 * clear first. An unknown query answers 0 and leaves *answer alone.
 *   "getAvailableUpdates" (payload: the query text): whatever the worker
 *     stores, as the worker allocated it (the sample worker: a UTF-16 text
 *     from malloc); the host releases it with free(). A worker answering 0
 *     without storing anything leaves a null slot null.
 *   "isProductUpdateEnabled": a new UTF-16 text "true" or "false", from
 *     malloc, owned by the host (free()); on a failure *answer is untouched.
 *     Every call gives a fresh allocation. */
VESKIN_API int32_t tolv_GetInformation(const VeskinRequestRecord* request, void** answer);
/* Ends the workflow: exit summary, worker released, session log closed. */
VESKIN_API int32_t tolv_endWorkflow(void);

/* The five exports as function-pointer types, for a host that loads the
 * library by name (dlsym / GetProcAddress) instead of linking it. */
typedef int32_t (*VeskinStartWorkflowFn)(const VeskinStartRecord* start);
typedef int32_t (*VeskinStartWorkflowWithModeFn)(const VeskinStartRecord* start, int32_t mode);
typedef int32_t (*VeskinUserActionFn)(const VeskinRequestRecord* request);
typedef int32_t (*VeskinGetInformationFn)(const VeskinRequestRecord* request, void** answer);
typedef int32_t (*VeskinEndWorkflowFn)(void);

#ifdef __cplusplus
}
#endif

#endif /* VESKIN_VESKIN_H */
