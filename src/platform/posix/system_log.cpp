// The system log on POSIX: one RFC 5424 datagram on the local syslog socket
// ($VESKIN_SYSLOG_SOCKET, else /dev/log). The socket is non-blocking and
// made afresh for each event: a socket file that is missing, a daemon that
// is down (nobody reads the socket) or one that is busy (its queue is full)
// makes the send fail at once, and the event is dropped.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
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
  const std::string path = posix::envOr("VESKIN_SYSLOG_SOCKET", "/dev/log");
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
  const ssize_t sent = ::sendto(socket.fd(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace platform
