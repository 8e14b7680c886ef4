/* worker.h - the interface between Veskin and the worker library
 * (Draxel.dll / libDraxel.so) that performs the installs. Plain C.
 *
 * The worker exports the eleven functions below by these exact names. Every
 * function answers 0 for success and anything else for failure (101 is read
 * as 1). Texts are null-terminated UTF-16, valid only during the call.
 *
 * After draxelCreateSession the worker may call the log callback and, during
 * install, uninstall and update checks, the event callback, from any thread
 * of its own. After draxelTerminateSession returns it calls neither again. */
#ifndef VESKIN_WORKER_H
#define VESKIN_WORKER_H

#include <stdint.h>

#include "veskin/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Worker event types. */
enum {
  DRAXEL_EVENT_PROGRESS = 2,
  DRAXEL_EVENT_PROGRESS_DETAIL = 4,
  DRAXEL_EVENT_FAILED = 8,
  DRAXEL_EVENT_SUCCEEDED = 16
};

/* The worker's result for an install blocked by running processes; its
 * error document then lists them under "//errorData/conflictingProcesses/process". */
enum { DRAXEL_RESULT_CONFLICTING_PROCESSES = 131 };

/* Control codes of draxelControlProgress. */
enum { DRAXEL_CONTROL_CANCEL = 2, DRAXEL_CONTROL_RETRY = 3 };

/* What the worker sends with each event. Fields sit at fixed offsets of the
 * 32-bit layout (type 4, result 8, value1 12, value2 24, value3 40, error
 * document 52), with reserved words between them. */
typedef struct DraxelWorkerEvent {
  int32_t reserved0;
  int32_t type;                     /* DRAXEL_EVENT_* */
  int32_t result;                   /* for types 8 and 16: the operation's result */
  float value1;                     /* progress values: the worker's own meaning */
  int32_t reserved1[2];
  float value2;
  int32_t reserved2[3];
  float value3;
  int32_t reserved3[2];
  const VeskinChar* errorDocument;  /* XML, or null */
} DraxelWorkerEvent;

/* Veskin's entry for worker events; answers 0. */
typedef int32_t (*DraxelEventCallback)(const DraxelWorkerEvent* event);

typedef int32_t (*DraxelCreateSessionFn)(void** session, VeskinLogCallback log, int32_t mode);
typedef int32_t (*DraxelInstallProductFn)(void* session, const VeskinChar* request, DraxelEventCallback events);
typedef int32_t (*DraxelDownloadProductFn)(void* session, const VeskinChar* payload, DraxelEventCallback events);
typedef int32_t (*DraxelUnInstallProductFn)(void* session, const VeskinChar* payload, DraxelEventCallback events);
typedef int32_t (*DraxelRepairProductFn)(void* session, const VeskinChar* payload, DraxelEventCallback events);
typedef int32_t (*DraxelControlProgressFn)(void* session, int32_t code, const VeskinChar* text);
typedef int32_t (*DraxelLaunchProductFn)(void* session, const VeskinChar* payload, void* reserved);
typedef int32_t (*DraxelCheckForUpdateFn)(void* session, const VeskinChar* payload, DraxelEventCallback events);
/* Stores a text allocated with malloc in *answer (the host frees it). */
typedef int32_t (*DraxelGetAvailableUpdateInfoFn)(void* session, const VeskinChar* query, void** answer);
typedef int32_t (*DraxelAreUpdatesEnabledFn)(uint8_t* enabled);
typedef int32_t (*DraxelTerminateSessionFn)(void* session);

/* The eleven functions a worker defines (each with VESKIN_EXPORT), declared
 * here so that a worker's definitions are checked against them when it
 * compiles. Veskin itself never links them: it binds them by name.
 *
 * draxelCreateSession: opens a session in *session; log stays valid until
 *   draxelTerminateSession returns; mode is the host's start mode (1 for
 *   tolv_startWorkflow).
 * draxelInstallProduct: request is the install request document ("update"
 *   sends the same document); the operation may go on on the worker's
 *   threads, reporting through events, after the call returns 0.
 * draxelDownloadProduct, draxelRepairProduct: payload as for uninstall.
 * draxelUnInstallProduct, draxelCheckForUpdate, draxelLaunchProduct: payload
 *   is the host's product text.
 * draxelControlProgress: DRAXEL_CONTROL_CANCEL or DRAXEL_CONTROL_RETRY for
 *   the operation under way; text is the host's payload, or null.
 * draxelGetAvailableUpdateInfo: stores a malloc'ed UTF-16 text in *answer,
 *   which Veskin hands to the host, who frees it with free().
 * draxelAreUpdatesEnabled: stores 1 or 0 in *enabled; needs no session.
 * draxelTerminateSession: ends the session; no callback after it returns. */
int32_t draxelCreateSession(void** session, VeskinLogCallback log, int32_t mode);
int32_t draxelInstallProduct(void* session, const VeskinChar* request, DraxelEventCallback events);
int32_t draxelDownloadProduct(void* session, const VeskinChar* payload, DraxelEventCallback events);
int32_t draxelUnInstallProduct(void* session, const VeskinChar* payload, DraxelEventCallback events);
int32_t draxelRepairProduct(void* session, const VeskinChar* payload, DraxelEventCallback events);
int32_t draxelControlProgress(void* session, int32_t code, const VeskinChar* text);
int32_t draxelLaunchProduct(void* session, const VeskinChar* payload, void* reserved);
int32_t draxelCheckForUpdate(void* session, const VeskinChar* payload, DraxelEventCallback events);
int32_t draxelGetAvailableUpdateInfo(void* session, const VeskinChar* query, void** answer);
int32_t draxelAreUpdatesEnabled(uint8_t* enabled);
int32_t draxelTerminateSession(void* session);

#ifdef __cplusplus
}
#endif

#endif /* VESKIN_WORKER_H */
