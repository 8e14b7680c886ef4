/* The public headers must compile as plain C; this file is built as C. */
#include "veskin/common.h"

static int32_t sampleCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                              const VeskinChar* text4, const VeskinChar* text5, const VeskinChar* format, ...) {
  (void)module; (void)component; (void)text4; (void)text5; (void)format;
  return level == VESKIN_LOG_WARN ? 0 : 1;
}

/* Referenced from C++ so that the file is really linked and run. */
int veskinPublicHeaderIsC(void) {
  VeskinLogCallback callback = sampleCallback;
  return sizeof(VeskinChar) == 2 && callback(VESKIN_LOG_WARN, 0, 0, 0, 0, 0) == 0;
}
