/* A small library for the loader tests: one export, nothing else. */
#include "veskin/common.h"

VESKIN_EXPORT int sampleAnswer(void) { return 42; }
