// The eleven functions of the worker library, by their exact names. Nothing
// else of the library is visible to its users.
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "results.h"
#include "utils/log_sink.h"
#include "veskin/worker.h"
#include "worker_session.h"

namespace {

// Copies up to the first zero, so the caller's text has to be terminated. Null gives an empty
// string; draxelControlProgress and draxelGetAvailableUpdateInfo rely on that, since they do not
// check their text.
std::u16string text(const VeskinChar* value) {
  std::u16string out;
  if (value == nullptr) return out;
  for (const VeskinChar* p = value; *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

draxel::WorkerSession* sessionOf(void* session) { return static_cast<draxel::WorkerSession*>(session); }

// No exception may leave the library.
template <typename Call>
int32_t guarded(Call call) {
  // The call's own result passes through unchanged; whatever it throws becomes kBadRequest, so a
  // caller cannot tell a thrown error from a refused argument by the number.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return draxel::kBadRequest;
  } catch (...) {
    return draxel::kBadRequest;
  }
}

}  // namespace

extern "C" {

VESKIN_EXPORT int32_t draxelCreateSession(void** session, VeskinLogCallback log, int32_t mode) {
  if (session == nullptr) return draxel::kBadRequest;
  return guarded([&]() {
    // The library's own utilities (XML, files) report into the same log.
    logsink::set(log, nullptr);
    *session = new draxel::WorkerSession(log, mode);
    // Reached only when the constructor has returned, so success means that *session holds a
    // handle for the other calls.
    return draxel::kSuccess;
  });
}

VESKIN_EXPORT int32_t draxelInstallProduct(void* session, const VeskinChar* request, DraxelEventCallback events) {
  if (session == nullptr || request == nullptr) return draxel::kBadRequest;
  // The request is copied inside guarded, because building the string can itself run out of
  // memory.
  return guarded([&]() { return sessionOf(session)->install(text(request), events); });
}

VESKIN_EXPORT int32_t draxelDownloadProduct(void* session, const VeskinChar*, DraxelEventCallback) {
  // A null session only loses the log line; the answer is the same, and request and callback stay
  // unread.
  if (session != nullptr) sessionOf(session)->log().write(draxel::kWarn, u"Download is not supported by this worker");
  return draxel::kNotSupported;
}

VESKIN_EXPORT int32_t draxelUnInstallProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  if (session == nullptr || payload == nullptr) return draxel::kBadRequest;
  return guarded([&]() { return sessionOf(session)->uninstall(text(payload), events); });
}

VESKIN_EXPORT int32_t draxelRepairProduct(void* session, const VeskinChar*, DraxelEventCallback) {
  if (session != nullptr) sessionOf(session)->log().write(draxel::kWarn, u"Repair is not supported by this worker");
  return draxel::kNotSupported;
}

VESKIN_EXPORT int32_t draxelControlProgress(void* session, int32_t code, const VeskinChar* value) {
  if (session == nullptr) return draxel::kBadRequest;
  // A null value is no error here: the session gets an empty string with the code.
  return guarded([&]() { return sessionOf(session)->control(code, text(value)); });
}

VESKIN_EXPORT int32_t draxelLaunchProduct(void* session, const VeskinChar* payload, void*) {
  if (session == nullptr || payload == nullptr) return draxel::kBadRequest;
  return guarded([&]() { return sessionOf(session)->launch(text(payload)); });
}

VESKIN_EXPORT int32_t draxelCheckForUpdate(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  if (session == nullptr || payload == nullptr) return draxel::kBadRequest;
  return guarded([&]() { return sessionOf(session)->checkForUpdate(text(payload), events); });
}

VESKIN_EXPORT int32_t draxelGetAvailableUpdateInfo(void* session, const VeskinChar* query, void** answer) {
  if (session == nullptr) return draxel::kBadRequest;
  // A null query reaches the session as an empty string, unlike the null payloads refused above.
  return guarded([&]() { return sessionOf(session)->availableUpdates(text(query), answer); });
}

VESKIN_EXPORT int32_t draxelAreUpdatesEnabled(uint8_t* enabled) {
  if (enabled == nullptr) return draxel::kBadRequest;
  return guarded([&]() {
    // Needs no session: a store of its own reads the setting. One that cannot be opened counts as
    // updates off, and the call still succeeds.
    draxel::ProductStore store;
    *enabled = store.open() && store.updatesEnabled() ? 1 : 0;
    return draxel::kSuccess;
  });
}

VESKIN_EXPORT int32_t draxelTerminateSession(void* session) {
  if (session == nullptr) return draxel::kBadRequest;
  return guarded([&]() {
    // Stopped on its own thread (the host ended its workflow inside an
    // event), the session is deleted by that thread once it returns.
    if (sessionOf(session)->stop()) delete sessionOf(session);
    // Only after the stop, so that utilities used while the session winds down can still report.
    logsink::clear();
    return draxel::kSuccess;
  });
}

}  // extern "C"
