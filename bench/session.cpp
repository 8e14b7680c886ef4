#include "session.h"

#include "bridge/log_session.h"
#include "probe_writer.h"

namespace bench {

// The real session log: both targets registered, the callback installed in
// the log sink and published as the worker sees it.
struct BenchSession::State {
  explicit State(const std::u16string& folder) : session(folder) {}
  LogSession session;
};

BenchSession::BenchSession(const std::u16string& folder) : state_(new State(folder)) {
  LogSession::setCurrent(&state_->session);
}

BenchSession::~BenchSession() { LogSession::setCurrent(nullptr); }

bool BenchSession::ready() const { return LogSession::current() == &state_->session; }

VeskinLogCallback BenchSession::callback() { return &LogSession::sessionLogCallback; }

namespace {
const char16_t kFormat[] = u"Copying file %d of %d: %s (%d bytes)";
}

void sendRecord(VeskinLogCallback callback, int n, int total) {
  callback(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", kFormat, n, total, recordPathWide(n), recordBytes(n));
}

std::u16string probeRecordLine(int n, int total) {
  return probeLine(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", kFormat, n, total, recordPathWide(n),
                   recordBytes(n));
}

}  // namespace bench
