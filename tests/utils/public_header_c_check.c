/* The public headers must compile as plain C; this file is built as C. */
#include "veskin/common.h"
#include "veskin/veskin.h"
#include "veskin/worker.h"

static int32_t sampleCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                              const VeskinChar* text4, const VeskinChar* text5, const VeskinChar* format, ...) {
  (void)module; (void)component; (void)text4; (void)text5; (void)format;
  return level == VESKIN_LOG_WARN ? 0 : 1;
}

static int32_t sampleEnd(void) { return 7; }
static int32_t sampleAction(const VeskinRequestRecord* request) { return request->name != 0 ? 0 : 1; }

/* Referenced from C++ so that the file is really linked and run. */
int veskinPublicHeaderIsC(void) {
  VeskinLogCallback callback = sampleCallback;
  /* A host that loads the library by name holds the exports in these types. */
  VeskinEndWorkflowFn end = sampleEnd;
  VeskinUserActionFn action = sampleAction;
  VeskinRequestRecord record = {0};
  const VeskinChar* name = VESKIN_TEXT("install");
  return sizeof(VeskinChar) == 2 && callback(VESKIN_LOG_WARN, 0, 0, 0, 0, 0) == 0 && end() == 7 &&
         action(&record) == 1 && name[0] == 'i' && name[7] == 0;
}
