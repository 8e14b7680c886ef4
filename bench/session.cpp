#include "session.h"

#include "bridge/log_session.h"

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

void sendRecord(VeskinLogCallback callback, int n, int total) {
  callback(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", u"Copying file %d of %d: %s (%d bytes)", n, total,
           recordPathWide(n), recordBytes(n));
}

}  // namespace bench
