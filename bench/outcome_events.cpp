/*
 * Times outcome events in four situations: built only, sent with no socket present, sent to a
 * socket that nobody reads, and sent to one that is emptied after every event. The same sample
 * outcome is used throughout, so the differences come from the receiving side. An environment
 * variable names the socket, and the order within a repetition matters, since the case without a
 * socket must run before one is bound.
 */
#include "outcome_events.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bridge/outcome_event.h"
#include "children.h"
#include "platform/platform.h"
#include "utils/date_time.h"

namespace bench {
namespace {

constexpr int kEvents = 2000;

Outcome sampleOutcome() {
  Outcome o;
  o.completion = true;
  o.product = u"Sample";
  o.action = u"install";
  o.result = 6;
  o.exitCode = 6;
  o.errors = 3;
  o.warnings = 12;
  o.firstError = u"Cannot copy /srv/products/sample-1.0/share/data/pack_01/asset_0048.dat: no space left on device";
  o.installLog = u"/opt/common/Corvane/Installers/Install.log";
  o.summaryFile = u"/var/opt/Corvane/Installer/Summary.htm";
  o.processId = 4242;
  o.version = u"4.4.1.298";
  return o;
}

int bindSocket(const std::string& path) {
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is left alone, so the path stays terminated even
  // when cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // A datagram socket keeps each event a message of its own.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// us per event over kEvents events; drain, when >= 0, is read after each.
double sendMany(const Outcome& outcome, int drain) {
  char buffer[65536];
  const double start = monotonicSeconds();
  for (int i = 0; i < kEvents; ++i) {
    // Building the event is timed too; the first series gives that share.
    platform::sendSystemLogEvent(outcomeEvent(outcome, Clock::nowMillis()));
    if (drain >= 0) {
      // MSG_DONTWAIT returns at once when nothing is queued, so a lost event cannot hang the run.
      const ssize_t ignored = ::recv(drain, buffer, sizeof buffer, MSG_DONTWAIT);
      (void)ignored;
    }
  }
  return (monotonicSeconds() - start) * 1e6 / kEvents;
}

}  // namespace

bool runOutcomeEvents(const std::string& workDir, int repetitions, Report& report) {
  // A short path: socket names have a limit of about a hundred bytes.
  const std::string path = "/tmp/veskin-bench-" + std::to_string(::getpid()) + ".sock";
  Series build{"outcome event built (fields, masking), not sent", "us/event", {}};
  Series missing{"outcome event, no socket", "us/event", {}};
  Series full{"outcome event, a reader that never reads", "us/event", {}};
  Series read{"outcome event, a reader that reads each", "us/event", {}};
  const Outcome outcome = sampleOutcome();
  for (int r = 0; r < repetitions; ++r) {
    double start = monotonicSeconds();
    size_t size = 0;
    // Adding up the sizes uses every result, and a sum of zero reveals events without fields.
    for (int i = 0; i < kEvents; ++i) size += outcomeEvent(outcome, Clock::nowMillis()).fields.size();
    build.runs.push_back((monotonicSeconds() - start) * 1e6 / kEvents);
    if (size == 0) return false;

    ::unlink(path.c_str());
    ::setenv("VESKIN_SYSLOG_SOCKET", path.c_str(), 1);
    missing.runs.push_back(sendMany(outcome, -1));

    const int never = bindSocket(path);
    if (never < 0) return false;
    // Nothing takes events out, so the queue can fill and later sends meet a full socket.
    full.runs.push_back(sendMany(outcome, -1));
    ::close(never);

    // Closing the previous socket leaves its file behind; bindSocket unlinks it first, or the bind
    // would fail.
    const int reader = bindSocket(path);
    if (reader < 0) return false;
    read.runs.push_back(sendMany(outcome, reader));
    ::close(reader);
    ::unlink(path.c_str());
  }
  ::unsetenv("VESKIN_SYSLOG_SOCKET");
  report.add(build, "outcome events");
  report.add(missing, "outcome events");
  report.add(full, "outcome events");
  report.add(read, "outcome events");
  (void)workDir;
  return true;
}

}  // namespace bench
