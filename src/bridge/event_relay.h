// event_relay.h - worker events turned into host events.
#pragma once

#include <cstdint>

#include "veskin/veskin.h"
#include "veskin/worker.h"

// The host's event kind for a worker event type.
int32_t hostEventKind(int32_t workerEventType);

// The entry the worker calls with each event, on any of its threads. A
// completion event first becomes the exit code and is written into the log
// and Summary.htm; then the host callback, when one is stored, receives the
// host event. Answers 0; nothing escapes it.
extern "C" int32_t relayWorkerEvent(const DraxelWorkerEvent* event);

