// The records that cross the host and worker boundaries keep the 32-bit
// layout that hosts and workers were built against; the i686 build proves it.
#include <cstddef>

#include "veskin/veskin.h"
#include "veskin/worker.h"

namespace {

// Pointers widen on a 64-bit build and move the fields behind them, so a check led by !k32Bit
// passes there unasked and binds only the 32-bit build.
constexpr bool k32Bit = sizeof(void*) == 4;

static_assert(!k32Bit || sizeof(VeskinStartRecord) == 4, "start record: one slot");
static_assert(!k32Bit || sizeof(VeskinRequestRecord) == 40, "request record: ten slots");
static_assert(!k32Bit || offsetof(VeskinRequestRecord, payload) == 4, "payload in slot 1");
// Slot times four gives the offset: slot 7 is at 28, and the tenth slot ends at 40, the size
// checked above.
static_assert(!k32Bit || offsetof(VeskinRequestRecord, installDir) == 28, "install folder in slot 7");
static_assert(!k32Bit || offsetof(VeskinRequestRecord, name) == 32, "name in slot 8");
static_assert(!k32Bit || offsetof(VeskinRequestRecord, installLanguage) == 36, "install language in slot 9");
// Whatever the width, each slot is one pointer.
static_assert(offsetof(VeskinRequestRecord, name) == 8 * sizeof(void*), "slots are pointer-wide");

static_assert(!k32Bit || sizeof(VeskinHostEvent) == 44, "host event: 44 bytes");
static_assert(offsetof(VeskinHostEvent, value1) == 0, "value 1");
static_assert(offsetof(VeskinHostEvent, kind) == 4, "kind");
static_assert(offsetof(VeskinHostEvent, result) == 12, "result");
static_assert(offsetof(VeskinHostEvent, completed) == 16, "completion flag");
static_assert(offsetof(VeskinHostEvent, zero) == 20, "zero word");
// 24 is a multiple of eight, so a pointer starts here without padding at either width; the fields
// behind it move, hence the condition on the next three checks.
static_assert(offsetof(VeskinHostEvent, summaryPath) == 24, "summary path");
static_assert(!k32Bit || offsetof(VeskinHostEvent, details) == 28, "details");
static_assert(!k32Bit || offsetof(VeskinHostEvent, value3) == 32, "value 3");
static_assert(!k32Bit || offsetof(VeskinHostEvent, value2) == 40, "value 2");

// The two events do not share offsets: result is at 8 here but at 12 in the host event, so neither
// can be read as the other.
static_assert(offsetof(DraxelWorkerEvent, type) == 4, "event type");
static_assert(offsetof(DraxelWorkerEvent, result) == 8, "result code");
static_assert(offsetof(DraxelWorkerEvent, value1) == 12, "value 1");
static_assert(offsetof(DraxelWorkerEvent, value2) == 24, "value 2");
static_assert(offsetof(DraxelWorkerEvent, value3) == 40, "value 3");
// 52 is no multiple of eight: an eight-byte pointer aligned to its size would move to 56.
static_assert(!k32Bit || offsetof(DraxelWorkerEvent, errorDocument) == 52, "error document");

}  // namespace
