// The outcome events as a real syslog daemon takes them: the test starts
// rsyslogd (Debian's rsyslog) in the foreground with a configuration of its
// own that listens on a socket of the test and writes each message it
// parsed, its RFC 5424 header fields and its structured data as rsyslog's
// mmpstrucdata reads them, to a file; then it runs workflows through the
// exports and stops the daemon it started by its process id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <iostream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/application_context.h"
#include "bridge/bridge_host.h"
#include "bridge/outcome_check.h"
#include "bridge/outcome_event.h"
#include "bridge/result_words.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;
using testing_support::setEnvironment;
using testing_support::u16;
using testing_support::u8;

constexpr const char* kDaemon = "/usr/sbin/rsyslogd";

// The flat string members of the object under key in rsyslog's JSON.
std::vector<std::pair<std::string, std::string>> jsonMembers(const std::string& json, const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  // The first quoted occurrence of the key counts, wherever it stands in the text, and the next
  // opening brace after it is taken as the start of its object.
  size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return out;
  at = json.find('{', at);
  // Appends the decoded string to s and leaves i just past the closing quote. When i is not at a
  // quote it answers false and moves nothing, which is how the loop below notices a value that is
  // not a string.
  auto readString = [&json](size_t& i, std::string& s) {
    if (i >= json.size() || json[i] != '"') return false;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] != '\\' || i + 1 >= json.size()) {
        s += json[i];
        continue;
      }
      const char c = json[++i];
      // The four hex digits are one code written out as UTF-8. For 00fc the two-byte branch gives
      // 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC, the same bytes the expected product name holds.
      if (c == 'u' && i + 4 < json.size()) {
        const unsigned code = std::stoul(json.substr(i + 1, 4), nullptr, 16);
        i += 4;
        if (code < 0x80) {
          s += static_cast<char>(code);
        } else if (code < 0x800) {
          s += static_cast<char>(0xC0 | code >> 6);
          s += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          s += static_cast<char>(0xE0 | code >> 12);
          s += static_cast<char>(0x80 | (code >> 6 & 0x3F));
          s += static_cast<char>(0x80 | (code & 0x3F));
        }
      } else {
        // Any other escaped character stands for itself, which covers the quote, the backslash and
        // the slash.
        s += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      }
    }
    ++i;
    return true;
  };
  // The loop has no step of its own: readString and the skipping of separators move i. A nested or
  // numeric value ends it, with the members read so far kept.
  for (size_t i = at + 1; i < json.size();) {
    while (i < json.size() && (json[i] == ' ' || json[i] == ',')) ++i;
    if (i >= json.size() || json[i] == '}') break;
    std::string name, value;
    if (!readString(i, name)) break;
    while (i < json.size() && (json[i] == ' ' || json[i] == ':')) ++i;
    if (!readString(i, value)) break;
    out.emplace_back(name, value);
  }
  return out;
}

// Empty parts between separators are kept, but nothing follows a final separator: a text ending in
// a newline gives no extra empty line, and an empty text gives no parts at all. The line counts in
// the tests rely on both.
std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

class RsyslogOutcomeTest : public BridgeTest {
 protected:
  RsyslogOutcomeTest()
      : socket_("/tmp/veskin-rsyslog-" + std::to_string(::getpid()) + ".sock"),
        received_(u8(dir_.file(u"received.txt"))) {
    setEnvironment("VESKIN_SYSLOG", u"");
    setEnvironment("VESKIN_SYSLOG_SOCKET", u16(socket_));
  }
  ~RsyslogOutcomeTest() override {
    // The daemon goes first, while its folder and socket still exist; dir_ is destroyed only after
    // this body has run.
    stopDaemon();
    setEnvironment("VESKIN_SYSLOG_SOCKET", u"");
    ::unlink(socket_.c_str());
  }

  // keepCase: mmpstrucdata keeps the names' case (sd_name.lowercase="off");
  // by default it lower-cases them.
  void startDaemon(bool keepCase = true) {
    ASSERT_TRUE(platform::exists(u16(kDaemon))) << kDaemon << " is missing: scripts/install-deps.sh installs rsyslog";
    const std::string folder = u8(dir_.path());
    const std::string config =
        "global(workDirectory=\"" + folder + "\")\n"
        "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
        "module(load=\"mmpstrucdata\")\n"
        // The regular parser chain reads RFC 5424; the message's own time
        // stamp is kept.
        "input(type=\"imuxsock\" Socket=\"" + socket_ + "\" UseSpecialParser=\"off\" IgnoreTimestamp=\"off\")\n"
        "template(name=\"fields\" type=\"list\") {\n"
        "  property(name=\"syslogfacility\") constant(value=\"\\t\")\n"
        "  property(name=\"syslogseverity\") constant(value=\"\\t\")\n"
        "  property(name=\"app-name\") constant(value=\"\\t\")\n"
        "  property(name=\"procid\") constant(value=\"\\t\")\n"
        "  property(name=\"msgid\") constant(value=\"\\t\")\n"
        "  property(name=\"hostname\") constant(value=\"\\t\")\n"
        "  property(name=\"timereported\" dateFormat=\"rfc3339\") constant(value=\"\\t\")\n"
        "  property(name=\"$!rfc5424-sd\") constant(value=\"\\t\")\n"
        "  property(name=\"msg\") constant(value=\"\\n\")\n"
        "}\n"
        "action(type=\"mmpstrucdata\"" + std::string(keepCase ? " sd_name.lowercase=\"off\"" : "") + ")\n"
        "action(type=\"omfile\" file=\"" + received_ + "\" template=\"fields\")\n";
    ASSERT_TRUE(testing_support::writeBytes(dir_.file(u"rsyslog.conf"), config));
    daemon_ = platform::Process::start(u16(kDaemon),
                                       {u"-n", u"-f", dir_.file(u"rsyslog.conf"), u"-i", dir_.file(u"rsyslog.pid")},
                                       dir_.file(u"rsyslog.out"));
    ASSERT_TRUE(daemon_.valid());
    // Ready once it has made its socket and written its pid file (a
    // generous bound for a busy machine).
    auto ready = [this] { return platform::exists(u16(socket_)) && !readBytes(dir_.file(u"rsyslog.pid")).empty(); };
    ASSERT_TRUE(testing_support::waitUntil(ready)) << readBytes(dir_.file(u"rsyslog.out"));
  }

  void stopDaemon() {
    if (!daemon_.valid()) return;
    // The daemon this test started, by its own process id; -n keeps it from
    // forking, so it is the one its pid file names.
    const pid_t pid = static_cast<pid_t>(daemon_.id());
    // Read before the signal is sent, since the daemon removes its pid file when it ends.
    const std::vector<std::string> pidFile = split(readBytes(dir_.file(u"rsyslog.pid")), '\n');
    EXPECT_EQ(std::vector<std::string>{std::to_string(pid)}, pidFile);
    ::kill(pid, SIGTERM);
    // SIGTERM lets the daemon finish its output; only if it has not ended after 30 seconds is it
    // terminated.
    if (daemon_.wait(30000) < 0) daemon_.terminate();
  }

  // The lines of the output once it holds count of them.
  std::vector<std::string> receivedLines(size_t count) {
    std::vector<std::string> lines;
    testing_support::waitUntil([&] { return (lines = split(readBytes(u16(received_)), '\n')).size() >= count; });
    return lines;
  }

  // The events the daemon wrote, counted by the process id they carry.
  std::map<std::string, int> receivedByProcess() {
    std::map<std::string, int> out;
    for (const std::string& line : split(readBytes(u16(received_)), '\n')) {
      const std::vector<std::string> f = split(line, '\t');
      if (f.size() == 9) ++out[f[3]];
    }
    return out;
  }

  // The losses the workflows told in Install.log, by the thread that told
  // them (a forked child's only thread: its process id).
  std::map<std::string, int> reportedLosses() {
    std::map<std::string, int> out;
    static const std::regex told(R"(\[WARN\] \|[^\n]*\| (\d+) \| (\d+) of \d+ outcome event\(s\) of this workflow did )"
                                 R"(not reach the system log: ([^\r\n]*))");
    const std::string text = logText();
    for (std::sregex_iterator i(text.begin(), text.end(), told), e; i != e; ++i) {
      out[(*i)[1].str()] += std::stoi((*i)[2].str());
      reasons_.push_back((*i)[3].str());
    }
    return out;
  }

  // Forks count children held at a gate; each runs one workflow of
  // operations launches and ends. Answers their process ids; release()
  // opens the gate for all at once.
  std::vector<pid_t> forkWorkflows(int count, int operations) {
    if (::pipe(gate_) != 0) return {};
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(gate_[1]);
        char byte;
        while (::read(gate_[0], &byte, 1) < 0 && errno == EINTR) {
        }
        int failures = 0;
        if (start() != 0) ::_exit(2);
        for (int k = 0; k < operations; ++k) failures += action(u"launchApp", u"Sample") != 0;
        end();
        ::_exit(failures == 0 ? 0 : 3);
      }
      if (pid > 0) children.push_back(pid);
    }
    ::close(gate_[0]);
    return children;
  }
  void release() { ::close(gate_[1]); }

  int gate_[2] = {-1, -1};
  std::vector<std::string> reasons_;
  // The order matters: received_ is initialised from dir_, and daemon_, declared last, is
  // destroyed before the folder it writes to.
  testing_support::TempDir dir_;
  std::string socket_;
  std::string received_;
  platform::Process daemon_;
};

TEST_F(RsyslogOutcomeTest, TheDaemonReadsEveryField) {
  startDaemon();
  placeWorker();
  ASSERT_EQ(0, start());
  script(
      "install log 40 kept <user>bob</user>'s file\n"
      "install log 50 login <password>hunter2</password> \"refused\" [here]\n"
      "install event 8 6 0 0 0\n"
      "launch result 7\n");
  const char16_t* request = u"<DriverInfo><Product><Name>Sample \u00fc</Name></Product></DriverInfo>";
  EXPECT_EQ(0, action(u"install", request));
  EXPECT_EQ(7, action(u"launchApp", u"Sample"));
  EXPECT_EQ(0, end());

  const std::vector<std::string> lines = receivedLines(2);
  ASSERT_EQ(2u, lines.size()) << readBytes(dir_.file(u"rsyslog.out"));
  const std::string text = readBytes(u16(received_));
  for (const char* secret : {"hunter2", "bob"}) EXPECT_EQ(std::string::npos, text.find(secret)) << secret;

  struct Expected {
    const char* severity;
    const char* msgId;
    const char* product;
    const char* action;
    const char* result;
    const char* resultText;
    const char* exitCode;
    bool summary;
    const char* eventId;
    const char* msg;
  };
  const Expected expected[] = {
      {"3", "failed", "Sample \xC3\xBC", "install", "6", "failed with the worker's code 6", "6", true, "1002",
       "install of Sample \xC3\xBC failed: result 6 (failed with the worker's code 6), exit code 6, 0 fatal "
       "error(s), 1 error(s), 1 warning(s)"},
      {"3", "refused", "Sample", "launchApp", "7", "failed with the worker's code 7", "7", false, "1004",
       "launchApp of Sample was refused: result 7 (failed with the worker's code 7), exit code 7, 0 fatal "
       "error(s), 1 error(s), 1 warning(s)"},
  };
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].action);
    const Expected& e = expected[i];
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_EQ(9u, f.size()) << lines[i];
    EXPECT_EQ("1", f[0]);  // facility user
    EXPECT_EQ(e.severity, f[1]);
    EXPECT_EQ("veskin", f[2]);
    EXPECT_EQ(std::to_string(::getpid()), f[3]);
    EXPECT_EQ(e.msgId, f[4]);
    EXPECT_EQ(host, f[5]);
    EXPECT_TRUE(std::regex_match(f[6], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << f[6];
    expectOutcomeFields(jsonMembers(f[7], "veskin@32473"),
                        {
                            {"product", e.product},
                            {"action", e.action},
                            {"result", e.result},
                            {"resultText", e.resultText},
                            {"exitCode", e.exitCode},
                            {"fatalErrors", "0"},
                            {"errors", "1"},
                            {"warnings", "1"},
                            {"firstError", "login <password>****</password> \"refused\" [here]"},
                            {"installLog", u8(installLog())},
                            {"summaryFile", e.summary ? u8(summaryFile()) : ""},
                            {"pid", std::to_string(::getpid())},
                            {"version", "4.4.1.298"},
                            {"eventId", e.eventId},
                            {"productVersion", ""},
                            {"reason", results::resultWords(std::stoi(e.result))},
                        });
    EXPECT_EQ(std::string("\xEF\xBB\xBF") + e.msg, f[8]);
  }
}

// The largest event the library makes (every text at its limit, each
// character as long as UTF-8 and the escaping make it) reaches the daemon
// whole: the daemon parses every field back to what was sent, and the
// datagram stayed under 8,000 bytes.
TEST_F(RsyslogOutcomeTest, TheLargestEventArrivesWhole) {
  startDaemon();
  struct Case {
    const char* name;
    std::u16string unit;
  };
  const Case cases[] = {{"escaped", u"\"]\\"}, {"three bytes", u"\u20ac"}, {"surrogate pairs", u"\U0001F600"}};
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&c] {
      std::u16string text;
      while (text.size() < 5000) text += c.unit;
      return text;
    };
    Outcome o;
    o.completion = true;
    o.result = 6;
    o.action = u"install";
    o.product = fill();
    o.firstError = fill();
    o.installLog = fill();
    o.summaryFile = fill();
    o.productVersion = fill();
    o.userName = fill();
    o.version = kBridgeVersion;
    o.reason = u16(results::resultWords(6));
    o.eventUuid = randomUuid();
    o.runId = randomUuid();
    o.userId = u"0";
    o.timeZone = u"+00:00";
    const platform::SystemLogEvent event = outcomeEvent(o, platform::nowUtcMillis());
    ASSERT_TRUE(platform::sendSystemLogEvent(event));
    const std::vector<std::string> got = receivedLines(++lines);
    ASSERT_EQ(lines, got.size()) << readBytes(dir_.file(u"rsyslog.out"));
    const std::vector<std::string> f = split(got.back(), '\t');
    ASSERT_EQ(9u, f.size());
    const std::vector<std::pair<std::string, std::string>> members = jsonMembers(f[7], "veskin@32473");
    ASSERT_EQ(event.fields.size(), members.size()) << f[7].substr(0, 300);
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(event.fields[i].name, members[i].first);
      EXPECT_EQ(u8(event.fields[i].value), members[i].second) << event.fields[i].name;
    }
    EXPECT_EQ(std::string("\xEF\xBB\xBF") + u8(event.message), f[8]);
  }
}

// A private rsyslogd of a relay test: its folder, its configuration and
// its process, stopped by its own id.
class Rsyslog {
 public:
  Rsyslog(const std::u16string& folder, const std::string& config) : folder_(folder) {
    platform::createDirectoryTree(folder_);
    EXPECT_TRUE(testing_support::writeBytes(file(u"rsyslog.conf"), "global(workDirectory=\"" + u8(folder_) + "\")\n" + config));
    process_ = platform::Process::start(u16(kDaemon), {u"-n", u"-f", file(u"rsyslog.conf"), u"-i", file(u"rsyslog.pid")},
                                        file(u"rsyslog.out"));
  }
  ~Rsyslog() {
    if (!process_.valid()) return;
    ::kill(static_cast<pid_t>(process_.id()), SIGTERM);
    if (process_.wait(30000) < 0) process_.terminate();
  }
  Rsyslog(const Rsyslog&) = delete;
  Rsyslog& operator=(const Rsyslog&) = delete;
  std::u16string file(const char16_t* name) const { return folder_ + u"/" + name; }
  bool started() {
    return process_.valid() && testing_support::waitUntil([this] { return !readBytes(file(u"rsyslog.pid")).empty(); });
  }

 private:
  std::u16string folder_;
  platform::Process process_;
};

// A TCP port nobody listens on now (the system's pick; the daemon binds it
// a moment later).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The way a fleet collects: the machine's daemon with README's settings
// takes the datagram and forwards it over TCP, with its own rendering of
// the header (a time with microseconds and an offset), to a central
// daemon, which parses the structured data with mmpstrucdata. The largest
// events the library makes arrive there with every field whole.
TEST_F(RsyslogOutcomeTest, TheLargestEventCrossesARelayWhole) {
  ASSERT_TRUE(platform::exists(u16(kDaemon))) << kDaemon << " is missing: scripts/install-deps.sh installs rsyslog";
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string central = u8(dir_.file(u"central-received.txt"));
  Rsyslog centralDaemon(dir_.file(u"central"),
                        "module(load=\"imtcp\")\n"
                        "module(load=\"mmpstrucdata\")\n"
                        "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\")\n"
                        "template(name=\"fields\" type=\"list\") {\n"
                        "  property(name=\"msgid\") constant(value=\"\\t\")\n"
                        "  property(name=\"$!rfc5424-sd\") constant(value=\"\\t\")\n"
                        "  property(name=\"msg\") constant(value=\"\\n\")\n"
                        "}\n"
                        "action(type=\"mmpstrucdata\" sd_name.lowercase=\"off\")\n"
                        "action(type=\"omfile\" file=\"" + central + "\" template=\"fields\")\n");
  ASSERT_TRUE(centralDaemon.started()) << readBytes(centralDaemon.file(u"rsyslog.out"));
  Rsyslog localDaemon(dir_.file(u"local"),
                      "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                      "input(type=\"imuxsock\" Socket=\"" + socket_ + "\" UseSpecialParser=\"off\" IgnoreTimestamp=\"off\")\n"
                      "if $app-name == \"veskin\" then {\n"
                      "  action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" protocol=\"tcp\"\n"
                      "         template=\"RSYSLOG_SyslogProtocol23Format\" action.resumeRetryCount=\"-1\"\n"
                      "         action.resumeInterval=\"1\" queue.type=\"LinkedList\")\n"
                      "}\n");
  ASSERT_TRUE(localDaemon.started()) << readBytes(localDaemon.file(u"rsyslog.out"));
  ASSERT_TRUE(testing_support::waitUntil([this] { return platform::exists(u16(socket_)); }));

  const std::u16string units[] = {u"\"]\\", u"\u20ac", u"\U0001F600", u"a"};
  std::vector<platform::SystemLogEvent> sent;
  for (const std::u16string& unit : units) {
    std::u16string text;
    while (text.size() < 5000) text += unit;
    Outcome o;
    o.completion = true;
    o.result = 6;
    o.action = u"uninstall";
    o.product = o.firstError = o.installLog = o.summaryFile = o.productVersion = o.userName = text;
    o.version = kBridgeVersion;
    o.reason = u16(results::resultWords(6));
    o.eventUuid = randomUuid();
    o.runId = randomUuid();
    o.userId = u"4294967294";
    o.timeZone = u"-09:30";
    sent.push_back(outcomeEvent(o, platform::nowUtcMillis()));
    ASSERT_TRUE(platform::sendSystemLogEvent(sent.back()));
  }
  std::vector<std::string> lines;
  testing_support::waitUntil([&] { return (lines = split(readBytes(u16(central)), '\n')).size() >= sent.size(); });
  ASSERT_EQ(sent.size(), lines.size()) << readBytes(localDaemon.file(u"rsyslog.out"))
                                       << readBytes(centralDaemon.file(u"rsyslog.out"));
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_EQ(3u, f.size());
    EXPECT_EQ("failed", f[0]);
    const std::vector<std::pair<std::string, std::string>> members = jsonMembers(f[1], "veskin@32473");
    ASSERT_EQ(sent[i].fields.size(), members.size()) << f[1].substr(0, 300);
    for (size_t k = 0; k < members.size(); ++k) {
      EXPECT_EQ(sent[i].fields[k].name, members[k].first);
      EXPECT_EQ(u8(sent[i].fields[k].value), members[k].second) << members[k].first;
    }
    // The message after the structured data too: a daemon that cuts a long
    // message cuts its end.
    EXPECT_EQ(std::string("\xEF\xBB\xBF") + u8(sent[i].message), f[2]);
  }
}

TEST_F(RsyslogOutcomeTest, SwitchedOffTheDaemonHearsNothing) {
  startDaemon();
  placeWorker();
  setEnvironment("VESKIN_SYSLOG", u"off");
  ASSERT_EQ(0, start());
  // Written once, the script serves both installs of this test.
  script("install event 16 0 1 0 0\n");
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(0, end());
  // Then one event with the setting back on: the daemon took it, and it is
  // the only one.
  setEnvironment("VESKIN_SYSLOG", u"");
  ASSERT_EQ(0, start());
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(0, end());
  // Silence cannot be waited for, so the second workflow acts as a marker: once its line is there,
  // a message from the first would have come before it and made two.
  const std::vector<std::string> lines = receivedLines(1);
  ASSERT_EQ(1u, lines.size());
  ASSERT_GE(split(lines[0], '\t').size(), 5u) << lines[0];
  EXPECT_EQ("succeeded", split(lines[0], '\t')[4]);
}

TEST_F(RsyslogOutcomeTest, ADaemonThatStoppedCostsNothingButItIsTold) {
  startDaemon();
  stopDaemon();
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 16 0 1 0 0\n");
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(1u, HostEvents::take().size());
  EXPECT_EQ(0, endAndReadExitCode());
  EXPECT_TRUE(split(readBytes(u16(received_)), '\n').empty());
  // A stopped rsyslogd removed its socket: the loss is told, once, with
  // the exit summary that lists it.
  EXPECT_EQ(2u, countOf(logText(), "1 of 1 outcome event(s) of this workflow did not reach the system log: there is no "
                                   "syslog socket " + socket_)) << logText();
}

// What a central filter has to name: mmpstrucdata, as configured by
// default, lower-cases every parameter name (exitCode is exitcode).
TEST_F(RsyslogOutcomeTest, MmpstrucdataLowerCasesTheNamesByDefault) {
  startDaemon(false);
  placeWorker();
  ASSERT_EQ(0, start());
  script("install log 50 disk full\ninstall event 8 6 0 0 0\n");
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  EXPECT_EQ(0, end());
  const std::vector<std::string> lines = receivedLines(1);
  ASSERT_EQ(1u, lines.size());
  const std::vector<std::string> f = split(lines[0], '\t');
  ASSERT_EQ(9u, f.size()) << lines[0];
  std::map<std::string, std::string> params;
  for (const auto& p : jsonMembers(f[7], "veskin@32473")) params[p.first] = p.second;
  EXPECT_EQ("6", params["exitcode"]) << f[7];
  EXPECT_EQ("disk full", params["firsterror"]) << f[7];
  EXPECT_EQ(u8(installLog()), params["installlog"]) << f[7];
  EXPECT_EQ(0u, params.count("exitCode")) << f[7];
}

// The kernel holds net.unix.max_dgram_qlen datagrams for a reader (a private
// socket gets the system's value; 10 is the kernel's default), and fifty
// processes that end operations at once fill that at once. Each event is
// then with the daemon or told lost in its workflow's Install.log: none is
// lost in silence. How many a healthy daemon loses (none, on a machine that
// lets it run) is a matter of how soon it gets a CPU, which a test on a
// loaded machine cannot promise: the benchmark's outcome burst counts it.
std::string maxDatagramQueue() { return split(readBytes(u"/proc/sys/net/unix/max_dgram_qlen"), '\n').at(0); }

constexpr int kProcesses = 50;
constexpr int kOperations = 20;

TEST_F(RsyslogOutcomeTest, ABurstOfManyProcessesLosesNoEventInSilence) {
  RecordProperty("max_dgram_qlen", maxDatagramQueue());
  std::cout << "net.unix.max_dgram_qlen: " << maxDatagramQueue() << "\n";
  startDaemon();
  placeWorker();
  std::vector<pid_t> children = forkWorkflows(kProcesses, kOperations);
  ASSERT_EQ(static_cast<size_t>(kProcesses), children.size());
  release();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Every event is either with the daemon or told lost in Install.log.
  std::map<std::string, int> received, lost;
  auto accounted = [&] {
    received = receivedByProcess();
    lost = reportedLosses();
    reasons_.clear();
    int sum = 0;
    for (const auto& r : received) sum += r.second;
    for (const auto& l : lost) sum += l.second;
    return sum >= kProcesses * kOperations;
  };
  EXPECT_TRUE(testing_support::waitUntil(accounted));
  int lostInAll = 0;
  for (const auto& l : lost) lostInAll += l.second;
  RecordProperty("lost", lostInAll);
  std::cout << lostInAll << " of " << kProcesses * kOperations << " events lost, each told\n";
  for (pid_t child : children) {
    const std::string id = std::to_string(child);
    EXPECT_EQ(kOperations, received[id] + lost[id]) << child;
  }
}

// A daemon that stops reading for a while (a busy or restarting one; here
// stopped by SIGSTOP until half of the workflows have ended) loses events
// once the queue is full and the wait is over: each workflow tells how many
// of its own in Install.log, so that every event is accounted for.
TEST_F(RsyslogOutcomeTest, EveryEventAPausedDaemonLostIsTold) {
  startDaemon();
  placeWorker();
  const pid_t daemon = static_cast<pid_t>(daemon_.id());
  ASSERT_EQ(0, ::kill(daemon, SIGSTOP));
  std::vector<pid_t> children = forkWorkflows(kProcesses, kOperations);
  ASSERT_EQ(static_cast<size_t>(kProcesses), children.size());
  release();
  size_t ended = 0;
  for (pid_t child : children) {
    if (ended == children.size() / 2) ::kill(daemon, SIGCONT);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ++ended;
  }
  ::kill(daemon, SIGCONT);
  std::map<std::string, int> received, lost;
  auto accounted = [&] {
    received = receivedByProcess();
    lost = reportedLosses();
    for (pid_t child : children) {
      const std::string id = std::to_string(child);
      if (received[id] + lost[id] != kOperations) return false;
    }
    return true;
  };
  EXPECT_TRUE(testing_support::waitUntil(accounted));
  int totalLost = 0;
  for (pid_t child : children) {
    const std::string id = std::to_string(child);
    EXPECT_EQ(kOperations, received[id] + lost[id]) << id;
    totalLost += lost[id];
  }
  EXPECT_GT(totalLost, 0) << "the daemon was stopped: some events cannot have gone";
  ASSERT_FALSE(reasons_.empty());
  EXPECT_NE(std::string::npos, reasons_[0].find("stayed full")) << reasons_[0];
  std::cout << "lost while the daemon was stopped: " << totalLost << " of " << kProcesses * kOperations << "\n";
}

// The README's forwarding example as rsyslog reads it: each configuration
// block of its rsyslog section (the machines' and the central server's),
// with a work folder of the test's own, passes rsyslogd's check (-N1) with
// the modules it loads (omrelp, imrelp: Debian's rsyslog-relp).
TEST(RsyslogReadme, TheForwardingExampleParses) {
  const std::string readme = readBytes(u16(std::string(VESKIN_SOURCE_DIR) + "/README.md"));
  const size_t section = readme.find("#### rsyslog on each machine and on the central server");
  ASSERT_NE(std::string::npos, section);
  const size_t sectionEnd = readme.find("\n### ", section);
  std::vector<std::string> blocks;
  for (size_t at = readme.find("```\n", section); at != std::string::npos && at < sectionEnd;) {
    const size_t close = readme.find("\n```\n", at + 4);
    ASSERT_NE(std::string::npos, close);
    blocks.push_back(readme.substr(at + 4, close + 1 - (at + 4)));
    at = readme.find("```\n", close + 5);
  }
  ASSERT_EQ(2u, blocks.size());
  testing_support::TempDir dir;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "the machines'" : "the central server's");
    EXPECT_NE(std::string::npos, blocks[i].find(i == 0 ? "omrelp" : "imrelp")) << blocks[i];
    const std::u16string config = dir.file(u"rsyslog-" + u16(std::to_string(i)) + u".conf");
    ASSERT_TRUE(testing_support::writeBytes(config, "global(workDirectory=\"" + u8(dir.path()) + "\")\n" + blocks[i]));
    const std::u16string output = dir.file(u"check-" + u16(std::to_string(i)) + u".txt");
    platform::Process check = platform::Process::start(u16(kDaemon), {u"-N1", u"-f", config}, output);
    ASSERT_TRUE(check.valid());
    const int status = check.wait(testing_support::kEventBoundMs);
    const std::string said = readBytes(output);
    EXPECT_EQ(0, status) << said;
    EXPECT_EQ(std::string::npos, said.find("error")) << said;
  }
}

}  // namespace
}  // namespace bridgetest
