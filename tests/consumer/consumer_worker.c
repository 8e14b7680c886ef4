/* A worker library written against the installed headers only: it checks
 * that the bridge hands it the request document with the install folder,
 * logs through the bridge's callback, and reports progress and completion
 * on the caller's thread. */
#include <stddef.h>

#include "veskin/worker.h"

static VeskinLogCallback logToBridge = NULL;
static int sessionToken = 0;

/* Whether the UTF-16 text holds the ASCII part. */
static int holds(const VeskinChar* text, const char* part) {
  for (; text != NULL && *text != 0; ++text) {
    size_t i = 0;
    while (part[i] != 0 && text[i] == (VeskinChar)part[i]) ++i;
    if (part[i] == 0) return 1;
  }
  return 0;
}

VESKIN_EXPORT int32_t draxelCreateSession(void** session, VeskinLogCallback log, int32_t mode) {
  if (session == NULL || log == NULL) return 1;
  logToBridge = log;
  *session = &sessionToken;
  log(VESKIN_LOG_INFO, VESKIN_TEXT("Consumer"), VESKIN_TEXT("Worker"), VESKIN_TEXT(""), VESKIN_TEXT(""),
      VESKIN_TEXT("consumer worker session opened in mode %d"), mode);
  return 0;
}

VESKIN_EXPORT int32_t draxelInstallProduct(void* session, const VeskinChar* request, DraxelEventCallback events) {
  DraxelWorkerEvent event = {0};
  if (session != &sessionToken || events == NULL) return 1;
  /* The bridge adds the host's install folder to the request document. */
  if (!holds(request, "<InstallDir>") || !holds(request, "<RequestInfo")) return 5;
  event.type = DRAXEL_EVENT_PROGRESS;
  event.value1 = 0.5f;
  events(&event);
  event.type = DRAXEL_EVENT_SUCCEEDED;
  event.result = 0;
  event.value1 = 1.0f;
  events(&event);
  logToBridge(VESKIN_LOG_INFO, VESKIN_TEXT("Consumer"), VESKIN_TEXT("Worker"), VESKIN_TEXT(""), VESKIN_TEXT(""),
              VESKIN_TEXT("consumer worker installed %s"), VESKIN_TEXT("the product"));
  return 0;
}

VESKIN_EXPORT int32_t draxelDownloadProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  return 1;
}
VESKIN_EXPORT int32_t draxelUnInstallProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  return 1;
}
VESKIN_EXPORT int32_t draxelRepairProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  return 1;
}
VESKIN_EXPORT int32_t draxelControlProgress(void* session, int32_t code, const VeskinChar* text) { return 0; }
VESKIN_EXPORT int32_t draxelLaunchProduct(void* session, const VeskinChar* payload, void* reserved) { return 1; }
VESKIN_EXPORT int32_t draxelCheckForUpdate(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  return 1;
}
VESKIN_EXPORT int32_t draxelGetAvailableUpdateInfo(void* session, const VeskinChar* query, void** answer) { return 0; }
VESKIN_EXPORT int32_t draxelAreUpdatesEnabled(uint8_t* enabled) {
  *enabled = 1;
  return 0;
}
VESKIN_EXPORT int32_t draxelTerminateSession(void* session) { return session == &sessionToken ? 0 : 1; }
