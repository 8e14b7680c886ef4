// syslog_support.h - the receiving end of the outcome events on POSIX: a
// datagram socket of the test's own that reads what the bridge sends, and
// an RFC 5424 reader for what arrives.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bridgetest {

// One RFC 5424 message taken apart. Parameter values are unescaped.
struct SyslogMessage {
  int priority = -1;
  std::string version, timestamp, hostname, appName, procId, msgId;
  std::string sdId;
  std::vector<std::pair<std::string, std::string>> params;
  std::string msg;  // with its byte-order mark, as sent
  // The value of a parameter; fails the test when it is missing.
  std::string param(const std::string& name) const;
};

// Parses one message; false (with what) when it is not RFC 5424 with one
// structured-data element.
bool parseSyslogMessage(const std::string& text, SyslogMessage& out, std::string& what);

// A datagram socket bound at path (removed first, and again at the end).
class SyslogReceiver {
 public:
  explicit SyslogReceiver(const std::string& path);
  ~SyslogReceiver();
  SyslogReceiver(const SyslogReceiver&) = delete;
  SyslogReceiver& operator=(const SyslogReceiver&) = delete;
  bool valid() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Every datagram waiting now, oldest first, without waiting for more.
  std::vector<std::string> take();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace bridgetest
