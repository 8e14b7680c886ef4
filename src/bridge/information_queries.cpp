/*
 * Answers host queries by name, calling the worker through its function table and handing back a
 * result code, 0 for success. A worker function that is absent from the table gives the rejected
 * result instead of a call. The update query also sets the workflow's exit code here.
 */
#include "bridge/information_queries.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/application_context.h"

namespace {

constexpr int32_t kRejected = 1;

int32_t availableUpdates(ApplicationContext& context, const VeskinRequestRecord& request, void** answer) {
  const WorkerFunctions& worker = context.worker();
  if (request.payload == nullptr || worker.getAvailableUpdateInfo == nullptr) return kRejected;
  const int32_t result = foldResult(worker.getAvailableUpdateInfo(context.session(), request.payload, answer));
  if (result != 0) {
    // A failure becomes the exit code; when an update is found, the exit code stays as it was.
    context.setExitCode(result);
  } else if (*answer == nullptr) {
    // No update to offer is the workflow's clean end.
    context.setExitCode(0);
  }
  return result;
}

// A copy the host owns and releases with free().
VeskinChar* allocatedText(const char16_t* text) {
  // Counts the terminator too: "true" takes 4 + 1 = 5 units.
  const size_t units = std::char_traits<char16_t>::length(text) + 1;
  void* copy = std::malloc(units * sizeof(VeskinChar));
  if (copy != nullptr) std::memcpy(copy, text, units * sizeof(VeskinChar));
  return static_cast<VeskinChar*>(copy);
}

// Writes *answer only as its last step, so every failure leaves it untouched.
int32_t updatesEnabled(ApplicationContext& context, void** answer) {
  const WorkerFunctions& worker = context.worker();
  if (worker.areUpdatesEnabled == nullptr) return kRejected;
  uint8_t enabled = 0;
  const int32_t result = context.workerResult(worker.areUpdatesEnabled(&enabled));
  if (result != 0) return result;
  VeskinChar* text = allocatedText(enabled != 0 ? u"true" : u"false");
  if (text == nullptr) return kRejected;
  *answer = text;
  return 0;
}

}  // namespace

int32_t queryInformation(ApplicationContext& context, const VeskinRequestRecord& request, void** answer) {
  if (request.name == nullptr) return kRejected;
  // This copy can throw when memory runs out; tolv_GetInformation catches that and answers 1.
  const std::u16string name = fromBoundary(request.name);
  if (name == u"getAvailableUpdates") return availableUpdates(context, request, answer);
  if (name == u"isProductUpdateEnabled") return updatesEnabled(context, answer);
  return 0;
}
