#include "session.h"

#include <cstdio>
#include <vector>

#include "bridge/log_session.h"

namespace bench {
namespace {

struct Paths {
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  Paths() {
    for (int k = 0; k < 16; ++k) {
      char text[96];
      std::snprintf(text, sizeof text, "C:\\Program Files\\Corvane\\Quen\\resources\\pack_%02d\\asset_%04d.dat", k,
                    k * 37 + 11);
      narrow.emplace_back(text);
      wide.emplace_back(narrow.back().begin(), narrow.back().end());
    }
  }
};

const Paths& paths() {
  static const Paths instance;
  return instance;
}

}  // namespace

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

const char* recordPath(int n) { return paths().narrow[static_cast<size_t>(n) % 16].c_str(); }
const char16_t* recordPathWide(int n) { return paths().wide[static_cast<size_t>(n) % 16].c_str(); }
int recordBytes(int n) { return 4096 + (n * 7919) % 1000000; }

void sendRecord(VeskinLogCallback callback, int n, int total) {
  callback(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", u"Copying file %d of %d: %s (%d bytes)", n, total,
           recordPathWide(n), recordBytes(n));
}

}  // namespace bench
