// The system log on POSIX: one RFC 5424 datagram on the local syslog socket
// ($VESKIN_SYSLOG_SOCKET, else /dev/log), on a socket made afresh for each
// event and connected to it, so that a missing socket file or a socket no
// daemon holds fails at once (ENOENT, ECONNREFUSED).
//
// A daemon that is busy a moment lets its queue fill: the kernel holds
// net.unix.max_dgram_qlen datagrams for a reader (10 unless the system
// raises it; systemd does), and a burst of operations on many processes
// fills that in no time. The send then waits for room, in the kernel's own
// queue of waiting senders (a send timeout, SO_SNDTIMEO), up to
// kSystemLogWaitMs in all.
// A daemon that does not read for that long is stopped or hung, and the
// next events would wait as long for nothing: after one event waited in
// vain, the following ones of the process are tried once, without waiting,
// until one is taken again.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"
#include "platform/posix/syslog_message.h"

namespace platform {

std::u16string environmentVariable(const std::u16string& name) {
  const char* value = std::getenv(posix::narrow(name).c_str());
  return value != nullptr ? posix::widen(value) : std::u16string();
}

namespace {

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

// Set once an event waited its whole time for a full queue; cleared by the
// next event that is taken.
std::atomic<bool> g_queueStuck{false};

uint64_t monotonicMillis() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

constexpr const char* kDefaultSocket = "/dev/log";

std::string socketPath() { return posix::envOr("VESKIN_SYSLOG_SOCKET", kDefaultSocket); }

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool sendSystemLogEvent(const SystemLogEvent& event) {
  const std::string path = socketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const std::string message = posix::syslogMessage(event, hostName(), currentProcessId());
  Socket socket;
  if (socket.fd() < 0) return false;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  const bool wait = !g_queueStuck.load();
  const uint64_t deadline = monotonicMillis() + kSystemLogWaitMs;
  for (;;) {
    const uint64_t now = monotonicMillis();
    if (wait) {
      // The kernel's own wait for room: the senders waiting on one reader
      // queue up and get room in turn (a poll for POLLOUT wakes them all
      // at each free slot, and an unlucky one can lose every race for the
      // length of a burst).
      const uint64_t left = deadline > now ? deadline - now : 0;
      if (left == 0) {
        g_queueStuck.store(true);
        errno = EAGAIN;
        return false;
      }
      timeval limit{};
      limit.tv_sec = static_cast<time_t>(left / 1000);
      limit.tv_usec = static_cast<suseconds_t>(left % 1000 * 1000);
      if (::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return false;
    }
    const ssize_t sent =
        ::send(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (sent == static_cast<ssize_t>(message.size())) {
      g_queueStuck.store(false);
      return true;
    }
    if (sent >= 0) {
      // A datagram goes whole or not at all.
      errno = EMSGSIZE;
      return false;
    }
    const int error = errno;
    // A signal cut the wait short: wait on for what is left.
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return false;
    if (wait && monotonicMillis() < deadline) continue;
    if (wait) g_queueStuck.store(true);
    errno = EAGAIN;
    return false;
  }
}

// A container or a minimal system often has no syslog daemon and no
// /dev/log: nothing there could have taken an event. A socket named in
// VESKIN_SYSLOG_SOCKET that is missing is a set-up gone wrong, told as a loss.
bool systemLogAbsent(uint32_t error) { return error == ENOENT && socketPath() == kDefaultSocket; }

std::u16string systemLogFailureText(uint32_t error) {
  const std::u16string where = posix::widen(socketPath());
  switch (error) {
    case ENOENT:
      return u"there is no syslog socket " + where;
    case ECONNREFUSED:
      return u"no syslog daemon reads " + where;
    case EAGAIN:
      return u"the queue of " + where + u" stayed full for " +
             posix::widen(std::to_string(kSystemLogWaitMs)) +
             u" ms (the syslog daemon is busy, stopped or hung; raise net.unix.max_dgram_qlen for bursts)";
    default:
      return where + u": " + errorText(error);
  }
}

}  // namespace platform
