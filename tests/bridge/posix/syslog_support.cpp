/*
 * Receives the bridge's syslog datagrams on a local socket and takes their text apart for the
 * tests. A receiver binds its path when constructed, the bridge sends to that path, and take
 * drains what has queued up without ever waiting. Each datagram then goes through the parser,
 * which moves one position from left to right over the header, the structured data and the
 * message. Tests look up single values in the result by parameter name.
 */
#include "bridge/posix/syslog_support.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace bridgetest {

// The first match wins if a name occurs twice. A missing name records a non-fatal failure, so the
// test runs on with an empty value.
std::string SyslogMessage::param(const std::string& name) const {
  for (const auto& p : params) {
    if (p.first == name) return p.second;
  }
  ADD_FAILURE() << "no parameter " << name;
  return std::string();
}

namespace {

// Reads up to the next blank and moves past it: from "1 2025" at 0 it yields "1" and leaves at on
// 2. A blank must follow, so text that ends inside the header fails, as does an empty field.
bool token(const std::string& text, size_t& at, std::string& out) {
  const size_t space = text.find(' ', at);
  if (space == std::string::npos) return false;
  out = text.substr(at, space - at);
  at = space + 1;
  return !out.empty();
}

}  // namespace

// Fills out as it goes and appends to params, so the caller must pass a fresh message and ignore
// its content after a false.
bool parseSyslogMessage(const std::string& text, SyslogMessage& out, std::string& what) {
  size_t at = 0;
  if (text.empty() || text[0] != '<') return what = "no PRI", false;
  const size_t close = text.find('>');
  // A closing bracket at 2 to 4 means one to three characters of priority: in "<14>" it is at 3.
  if (close == std::string::npos || close < 2 || close > 4) return what = "bad PRI", false;
  out.priority = std::stoi(text.substr(1, close - 1));
  at = close + 1;
  if (!token(text, at, out.version) || !token(text, at, out.timestamp) || !token(text, at, out.hostname) ||
      !token(text, at, out.appName) || !token(text, at, out.procId) || !token(text, at, out.msgId)) {
    return what = "short header", false;
  }
  if (at >= text.size() || text[at] != '[') return what = "no structured data", false;
  ++at;
  const size_t idEnd = text.find_first_of(" ]", at);
  if (idEnd == std::string::npos) return what = "open SD-ID", false;
  out.sdId = text.substr(at, idEnd - at);
  at = idEnd;
  // Each round starts on the blank before a parameter and ends just past its closing quote, where
  // either another blank or the closing bracket must stand.
  while (at < text.size() && text[at] == ' ') {
    ++at;
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] != '"') return what = "bad SD-PARAM", false;
    const std::string name = text.substr(at, eq - at);
    std::string value;
    size_t i = eq + 2;
    for (; i < text.size() && text[i] != '"'; ++i) {
      // A backslash is dropped only before a quote, a backslash or a closing bracket; before
      // anything else it stays as part of the value. So b\\s\]e is read as b\s]e.
      if (text[i] == '\\' && i + 1 < text.size() &&
          (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == ']')) {
        ++i;
      } else if (text[i] == ']') {
        return what = "unescaped ] in " + name, false;
      }
      value += text[i];
    }
    if (i >= text.size()) return what = "open PARAM-VALUE", false;
    out.params.emplace_back(name, value);
    at = i + 1;
  }
  if (at >= text.size() || text[at] != ']') return what = "open SD-ELEMENT", false;
  ++at;
  // Text that ends with the bracket is a complete message without MSG.
  if (at < text.size()) {
    if (text[at] != ' ') return what = "no blank before MSG", false;
    out.msg = text.substr(at + 1);
  }
  return true;
}

SyslogReceiver::SyslogReceiver(const std::string& path) : path_(path) {
  ::unlink(path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, because the terminating zero needs a byte.
  if (path.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path;
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Close-on-exec keeps the socket out of programs that the test process starts.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

SyslogReceiver::~SyslogReceiver() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

std::vector<std::string> SyslogReceiver::take() {
  std::vector<std::string> out;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t n = ::recv(fd_, &buffer[0], buffer.size(), MSG_DONTWAIT);
    // Only an error ends the loop, normally the one for an empty queue; a datagram of zero length
    // is kept as an empty string.
    if (n < 0) break;
    out.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace bridgetest
