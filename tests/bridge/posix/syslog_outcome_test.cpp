// The outcome events on POSIX through the real exports: what reaches a
// syslog socket of the test's own, byte for byte, and what the workflow
// does when no one listens.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/bridge_host.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "bridge/posix/syslog_support.h"
#include "bridge/outcome_check.h"
#include "bridge/result_words.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;
using testing_support::setEnvironment;
using testing_support::u16;
using testing_support::u8;

// No Version element here, so an event for this request must carry an empty productVersion;
// kVersionedRequest covers the other case.
const char16_t* kRequest = u"<DriverInfo><Product><Name>Sample</Name></Product></DriverInfo>";
const char16_t* kVersionedRequest =
    u"<DriverInfo><Product><Name>Sample</Name><Version>1.2.0</Version></Product></DriverInfo>";

// Only forms a name and creates nothing. The process id and the counter keep parallel runs and
// repeated calls apart: the first two calls with "syslog" in process 50 give
// /tmp/veskin-syslog-50-0.sock and /tmp/veskin-syslog-50-1.sock. The fixed start
// /tmp/veskin-<stem>- matters, because the warning texts in
// NoListenerCostsTheWorkflowNothingButOneWarning are matched against it. A Unix socket address
// holds a short path only, so stems should stay short.
std::string socketPath(const std::string& stem) {
  static int counter = 0;
  return "/tmp/veskin-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

// Binds a receiver before each test and points the bridge at it through VESKIN_SYSLOG_SOCKET.
// Tests then run actions and read what arrived with only() or receiver_.take().
class SyslogOutcomeTest : public BridgeTest {
 protected:
  // The receiver is bound in the initializer list, so the socket is there before the variable
  // names it. An empty VESKIN_SYSLOG leaves the events on.
  SyslogOutcomeTest() : receiver_(socketPath("syslog")) {
    setEnvironment("VESKIN_SYSLOG", u"");
    setEnvironment("VESKIN_SYSLOG_SOCKET", u16(receiver_.path()));
  }
  // The body runs before receiver_ is destroyed, so the variables are cleared while the socket
  // file still exists and the next test inherits neither of them.
  ~SyslogOutcomeTest() override {
    setEnvironment("VESKIN_SYSLOG_SOCKET", u"");
    setEnvironment("VESKIN_SYSLOG", u"");
  }

  // The one message that arrived since the last call, parsed.
  SyslogMessage only() {
    // Taking empties the queue, so each call judges just what was sent since the last one. A test
    // must therefore read or discard every event before it expects the next.
    const std::vector<std::string> got = receiver_.take();
    // EXPECT, as an ASSERT macro cannot return from a function that has a value. With nothing
    // received the caller gets a default message of priority -1, whose comparisons fail in their
    // turn.
    EXPECT_EQ(1u, got.size());
    SyslogMessage m;
    if (got.empty()) return m;
    std::string what;
    EXPECT_TRUE(parseSyslogMessage(got[0], m, what)) << what << ": " << got[0];
    return m;
  }

  SyslogReceiver receiver_;
};

// What one event must say, in the order of the initializers in EachOperationEndsWithOneEvent.
struct Expected {
  // The syslog severity: 6 for information, 4 for warning, 3 for error.
  int severity;
  const char* msgId;
  const char* product;
  const char* action;
  int result;
  const char* resultText;
  // Kept apart from result, since the two can differ: an install without a request has result 1
  // but leaves the exit code at 0.
  int exitCode;
  int fatal, errors, warnings;
  const char* firstError;
  bool summary;  // summaryFile names Summary.htm, else empty
  int eventId;
  // Last and with a default, so that cases without a version can leave it out of their
  // initializer.
  const char* productVersion = "";
};

// Checks the header, then every structured-data field, then the start of the message text. The
// paths of the log and the page come from the caller, as they depend on the test's own folders.
void expectMessage(const SyslogMessage& m, const Expected& e, const std::u16string& installLog,
                   const std::u16string& summaryFile) {
  // The priority is the facility times 8 plus the severity, here with facility 1: severity 6 gives
  // 14, 4 gives 12 and 3 gives 11.
  EXPECT_EQ(1 * 8 + e.severity, m.priority);
  EXPECT_EQ("1", m.version);
  // Only the form is checked, UTC with three digits of milliseconds, because the time is that of
  // the run.
  EXPECT_TRUE(std::regex_match(m.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << m.timestamp;
  // Zero-filled, and one byte is held back from gethostname, so the name ends in a null even if it
  // had to be cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(host, m.hostname);
  EXPECT_EQ("veskin", m.appName);
  EXPECT_EQ(std::to_string(::getpid()), m.procId);
  EXPECT_EQ(e.msgId, m.msgId);
  EXPECT_EQ("veskin@32473", m.sdId);
  expectOutcomeFields(m.params, {
                                    {"product", e.product},
                                    {"action", e.action},
                                    {"result", std::to_string(e.result)},
                                    {"resultText", e.resultText},
                                    {"exitCode", std::to_string(e.exitCode)},
                                    {"fatalErrors", std::to_string(e.fatal)},
                                    {"errors", std::to_string(e.errors)},
                                    {"warnings", std::to_string(e.warnings)},
                                    {"firstError", e.firstError},
                                    {"installLog", u8(installLog)},
                                    {"summaryFile", e.summary ? u8(summaryFile) : std::string()},
                                    {"pid", std::to_string(::getpid())},
                                    {"version", "4.4.1.298"},
                                    {"eventId", std::to_string(e.eventId)},
                                    {"productVersion", e.productVersion},
                                    {"reason", results::resultWords(e.result)},
                                });
  // Position 0 means that the text begins with the UTF-8 byte-order mark, directly followed by the
  // action's name.
  EXPECT_EQ(0u, m.msg.find("\xEF\xBB\xBF" + std::string(e.action))) << m.msg;
}

// Runs each case in a workflow of its own, so that counts, first error and exit code start afresh,
// and compares the single event with the table.
TEST_F(SyslogOutcomeTest, EachOperationEndsWithOneEvent) {
  struct Case {
    const char* name;
    std::string script;
    const char16_t* action;
    const char16_t* payload;
    int answer;
    Expected expected;
  };
  // The script decides the outcome. "event 16 0" completes with success, "event 8 n" completes
  // with code n, and "result n" makes the worker refuse the action itself, which leaves no summary
  // page. "log 40" counts as a warning and "log 50" as an error. So "uninstall fails", with one
  // log 50 line and event 8 6, must give result 6, exit code 6, one error, that line as firstError
  // and event id 1002, while the action itself still answers 0.
  const Case cases[] = {
      {"install succeeds", "install event 2 0 0.5 0 0\ninstall event 16 0 1 0 0\n", u"install", kRequest, 0,
       {6, "succeeded", "Sample", "install", 0, "success", 0, 0, 0, 0, "", true, 1000}},
      {"update with a warning", "install log 40 file kept\ninstall event 16 0 1 0 0\n", u"update", kRequest, 0,
       {4, "succeeded-with-warnings", "Sample", "update", 0, "success", 0, 0, 0, 1, "", true, 1001}},
      {"uninstall fails", "uninstall log 50 cannot remove a.txt\nuninstall event 8 6 0 0 0\n", u"uninstall",
       u"Sample", 0, {3, "failed", "Sample", "uninstall", 6, "failed with the worker's code 6", 6, 0, 1, 0,
                      "cannot remove a.txt", true, 1002}},
      {"conflicting processes", "uninstall event 8 131 0 0 0 conflict.xml\n", u"uninstall",
       u"<DriverInfo><Product><Name>Other</Name></Product></DriverInfo>", 0,
       {3, "conflicting-processes", "Other", "uninstall", 131, "conflicting processes are running", 131, 0, 0, 0,
        "", true, 1003}},
      {"update check", "check event 16 0 1 0 0\n", u"checkForUpdate", u"Sample", 0,
       {6, "succeeded", "Sample", "checkForUpdate", 0, "success", 0, 0, 0, 0, "", true, 1000}},
      {"install refused by the worker", "install log 50 no payload\ninstall result 3\n", u"install", kRequest, 3,
       {3, "refused", "Sample", "install", 3, "failed with the worker's code 3", 3, 0, 1, 0, "no payload", false,
        1004}},
      {"refusal 101 is 1", "check result 101\n", u"checkForUpdate", u"Sample", 1,
       {3, "refused", "Sample", "checkForUpdate", 1, "rejected or failed", 1, 0, 0, 0, "", false, 1004}},
      {"install without a request", "", u"install", nullptr, 1,
       // The bridge's own refusal is no worker result: the exit code stays.
       {3, "refused", "", "install", 1, "rejected or failed", 0, 0, 0, 0, "", false, 1004}},
      {"install names its version", "install event 16 0 1 0 0\n", u"install", kVersionedRequest, 0,
       {6, "succeeded", "Sample", "install", 0, "success", 0, 0, 0, 0, "", true, 1000, "1.2.0"}},
      {"a cancelled update", "install log 40 The install of Sample was cancelled\ninstall event 8 2 0 0 0\n", u"update",
       kVersionedRequest, 0,
       {4, "cancelled", "Sample", "update", 2, "cancelled", 2, 0, 0, 1, "", true, 1005, "1.2.0"}},
      {"launch", "", u"launchApp", u"Sample", 0,
       {6, "succeeded", "Sample", "launchApp", 0, "success", 0, 0, 0, 0, "", false, 1000}},
      {"launch fails", "launch result 7\n", u"launchApp", u"Sample", 7,
       {3, "refused", "Sample", "launchApp", 7, "failed with the worker's code 7", 7, 0, 0, 0, "", false, 1004}},
  };
  placeWorker();
  // The file that the conflicting processes case names in its scripted completion.
  workerFile("conflict.xml",
             "<errorData><conflictingProcesses><process>a.exe</process></conflictingProcesses></errorData>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start());
    // Drops whatever came before the action, so that only() counts the action's own event.
    receiver_.take();
    script(c.script);
    EXPECT_EQ(c.answer, action(c.action, c.payload));
    expectMessage(only(), c.expected, installLog(), summaryFile());
    EXPECT_EQ(0, end());
    EXPECT_TRUE(receiver_.take().empty()) << "the end is no operation";
  }
}

// Sends progress, an unknown action, controls, a query and the end of the workflow through the
// bridge, and looks at the socket once, after all of them.
TEST_F(SyslogOutcomeTest, WhatEndsNoOperationSendsNothing) {
  placeWorker();
  ASSERT_EQ(0, start());
  // "install result 5" is a trap for the misspelt action below: "Install" must answer the bridge's
  // own 1, and a 5 would show that it had reached the worker as an install.
  script("check event 1 0 0 0 0\ncheck event 2 0 0.5 0 0\ncheck event 4 0 0.5 0 0\ninstall result 5\n");
  EXPECT_EQ(0, action(u"checkForUpdate", u"Sample"));  // progress only: the check goes on
  EXPECT_EQ(1, action(u"Install", kRequest));          // no action
  EXPECT_EQ(0, action(u"cancel", nullptr));
  script("control result 8\n");
  EXPECT_EQ(8, action(u"cancel", nullptr));  // nothing to cancel: no operation ended
  void* answer = nullptr;
  EXPECT_EQ(0, query(u"isProductUpdateEnabled", nullptr, &answer));
  // The answer of a query belongs to the caller and is released with free.
  std::free(answer);
  EXPECT_EQ(0, end());
  EXPECT_TRUE(receiver_.take().empty());
}

// Operations may overlap: an update check answers at once (its completion
// comes on the host's thread before the action returns) while an uninstall
// still runs. The completion that comes later is the running operation's,
// and its event names that operation, not the check that began after it.
TEST_F(SyslogOutcomeTest, ACompletionAfterAnAnsweredCheckNamesTheOperationStillRunning) {
  placeWorker();
  ASSERT_EQ(0, start());
  // The uninstall ends with the session: the worker reports it cancelled.
  script("check event 16 0 0 0 0\ncheck inline\nterminate event 8 3 0 0 0\n");
  // The script has no completion for the uninstall itself, so it answers 0 and stays running while
  // the check begins and ends.
  ASSERT_EQ(0, action(u"uninstall", u"Sample"));
  EXPECT_TRUE(receiver_.take().empty());
  ASSERT_EQ(0, action(u"checkForUpdate", u"Other"));
  SyslogMessage m = only();
  EXPECT_EQ("succeeded", m.msgId);
  EXPECT_EQ("checkForUpdate", m.param("action"));
  EXPECT_EQ("Other", m.param("product"));
  // Ending the workflow triggers the scripted "terminate event", and this completion must be
  // booked on the uninstall although the check was started later.
  EXPECT_EQ(0, end());
  m = only();
  EXPECT_EQ("failed", m.msgId);
  EXPECT_EQ("uninstall", m.param("action"));
  EXPECT_EQ("Sample", m.param("product"));
  EXPECT_EQ("3", m.param("result"));
}

// A retry without a payload takes its product from the operation it repeats, while one with a
// payload names its own.
TEST_F(SyslogOutcomeTest, RefusedRetryNamesTheProductItRepeats) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 8 6 0 0 0\ncontrol result 8\n");
  ASSERT_EQ(0, action(u"install", kRequest));
  // Also empties the queue, so that the next only() sees the retry's event alone.
  EXPECT_EQ("failed", only().msgId);
  EXPECT_EQ(8, action(u"retry", nullptr));
  SyslogMessage m = only();
  EXPECT_EQ("refused", m.msgId);
  EXPECT_EQ("retry", m.param("action"));
  EXPECT_EQ("Sample", m.param("product"));
  EXPECT_EQ(8, action(u"retryv2", u"Other"));
  m = only();
  EXPECT_EQ("retryv2", m.param("action"));
  EXPECT_EQ("Other", m.param("product"));
  // A refused operation leaves the one before it current: a completion that
  // still comes is the install's.
  script("install event 16 0 1 0 0\n");
  ASSERT_EQ(0, action(u"install", kRequest));
  EXPECT_EQ("install", only().param("action"));
}

// Neither placeWorker nor start is called, so the bridge has no worker and answers 1 to
// everything. Only names that are operations end with an event; a control such as cancel and an
// unknown name stay silent.
TEST_F(SyslogOutcomeTest, NoWorkerBoundRefusesEachOperation) {
  struct Case {
    const char16_t* action;
    bool event;
  };
  const Case cases[] = {{u"install", true}, {u"uninstall", true}, {u"retry", true}, {u"launchApp", true},
                        {u"checkForUpdate", true}, {u"cancel", false}, {u"nonsense", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.action));
    EXPECT_EQ(1, action(c.action, u"Sample"));
    const std::vector<std::string> got = receiver_.take();
    ASSERT_EQ(c.event ? 1u : 0u, got.size());
    if (!c.event) continue;
    SyslogMessage m;
    std::string what;
    ASSERT_TRUE(parseSyslogMessage(got[0], m, what)) << what;
    // Facility 1 and severity 3, which is 11.
    EXPECT_EQ(8 + 3, m.priority);
    EXPECT_EQ(u8(c.action), m.param("action"));
    EXPECT_EQ("1", m.param("result"));
    EXPECT_EQ("1004", m.param("eventId"));
  }
}

// Feeds credentials in through the worker's log lines and through the payload, then searches the
// whole raw datagram, so that a leak into any field or the message text is found, not just into
// those compared below.
TEST_F(SyslogOutcomeTest, NoCredentialReachesTheSocket) {
  const std::string secrets[] = {"hunter2", "pw1", "bob", "eyJ"};
  placeWorker();
  ASSERT_EQ(0, start());
  script(
      "uninstall log 50 login <password>hunter2</password> refused\n"
      "uninstall log 60 <ProxyUser kind=\"basic\">bob</ProxyUser><proxypassword>pw1</proxypassword>\n"
      "uninstall log 50 auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln failed\n"
      "uninstall event 8 6 0 0 0\n");
  EXPECT_EQ(0, action(u"uninstall", u"Sample<password>pw1</password>"));
  const std::vector<std::string> got = receiver_.take();
  ASSERT_EQ(1u, got.size());
  for (const std::string& secret : secrets) EXPECT_EQ(std::string::npos, got[0].find(secret)) << secret;
  SyslogMessage m;
  std::string what;
  ASSERT_TRUE(parseSyslogMessage(got[0], m, what)) << what;
  // firstError is the first line of level 50; the later one of level 60 does not replace it. The
  // tags stay and only their content is masked.
  EXPECT_EQ("login <password>****</password> refused", m.param("firstError"));
  EXPECT_EQ("Sample<password>****</password>", m.param("product"));
  // The line of level 60 counts as fatal only, and the two of level 50 make the two errors.
  EXPECT_EQ("1", m.param("fatalErrors"));
  EXPECT_EQ("2", m.param("errors"));
}

// Here the password element sits inside the Name element of a request, so masking must also cover
// a name read out of XML. The log is searched as well as the event.
TEST_F(SyslogOutcomeTest, NoCredentialFromInsideTheProductsName) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 8 6 0 0 0\n");
  EXPECT_EQ(0, action(u"install",
                      u"<DriverInfo><Product><Name>Sample<password>hunter2</password></Name></Product></DriverInfo>"));
  const std::vector<std::string> got = receiver_.take();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(std::string::npos, got[0].find("hunter2")) << got[0];
  EXPECT_EQ(std::string::npos, logText().find("hunter2"));
}

// Checks both directions: the raw bytes must hold the escapes, and parsing them must give back the
// original values.
TEST_F(SyslogOutcomeTest, ValuesAreEscapedAndUtf8) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("uninstall log 50 a \"quoted\" \\path\\ [x] \xC3\xBC\xE2\x82\xAC end\nuninstall event 8 6 0 0 0\n");
  EXPECT_EQ(0, action(u"uninstall", u"Pro]duct \"Q\""));
  const std::vector<std::string> got = receiver_.take();
  ASSERT_EQ(1u, got.size());
  // A quote, a backslash and a closing bracket get a backslash in front. The opening bracket in
  // the next value goes out as it is, and so does the UTF-8.
  EXPECT_NE(std::string::npos, got[0].find("product=\"Pro\\]duct \\\"Q\\\"\"")) << got[0];
  EXPECT_NE(std::string::npos, got[0].find("firstError=\"a \\\"quoted\\\" \\\\path\\\\ [x\\] \xC3\xBC\xE2\x82\xAC end\""))
      << got[0];
  SyslogMessage m;
  std::string what;
  ASSERT_TRUE(parseSyslogMessage(got[0], m, what)) << what;
  EXPECT_EQ("Pro]duct \"Q\"", m.param("product"));
  EXPECT_EQ("a \"quoted\" \\path\\ [x] \xC3\xBC\xE2\x82\xAC end", m.param("firstError"));
}

TEST_F(SyslogOutcomeTest, SwitchedOffSendsNothing) {
  // "NO" is in capitals to show that the case of the letters does not matter.
  const char16_t* values[] = {u"off", u"0", u"false", u"NO"};
  placeWorker();
  for (const char16_t* value : values) {
    SCOPED_TRACE(u8(value));
    setEnvironment("VESKIN_SYSLOG", value);
    ASSERT_EQ(0, start());
    // One completion and one refused action, since both kinds of event must be switched off.
    script("install event 16 0 1 0 0\nlaunch result 7\n");
    EXPECT_EQ(0, action(u"install", kRequest));
    EXPECT_EQ(7, action(u"launchApp", u"Sample"));
    EXPECT_EQ(0, end());
    EXPECT_TRUE(receiver_.take().empty());
  }
  setEnvironment("VESKIN_SYSLOG", u"on");
  ASSERT_EQ(0, start());
  // The script of the last round is still in force, so the install completes again, and this time
  // its event must arrive.
  EXPECT_EQ(0, action(u"install", kRequest));
  EXPECT_EQ("succeeded", only().msgId);
}

// The log and the summary page are the same whether anyone listens or not,
// but for the one warning that tells the events no one took, and a listener
// that does not read (a daemon that hangs) holds nothing up: a send that
// waited for it each time would stop this test at the full queue.
std::string withoutLossReport(const std::string& text) {
  // Takes out what may differ between a run with lost events and one without: the warning's own
  // lines, and the number in the count of warnings, so that "0 warnings(s)" and "1 warnings(s)"
  // both become "N warnings(s)". Each line is written back with a newline, so a missing last
  // newline makes no difference either.
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("did not reach the system log") != std::string::npos) continue;
    out += std::regex_replace(line, std::regex(R"(\d+ warnings\(s\))"), "N warnings(s)") + "\n";
  }
  return out;
}

// Runs the same 40 completions against five kinds of socket path and compares log and page of each
// run with those of the first.
TEST_F(SyslogOutcomeTest, NoListenerCostsTheWorkflowNothingButOneWarning) {
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // answers the socket path
    const char* reason;                    // of the warning; null: none
  };
  // Declared before the cases because the plain file case captures it by reference.
  testing_support::TempDir dir;
  // The first case, with the events off, is the baseline for the comparison at the end, so it must
  // stay first. An empty path from prepare stands for the fixture's own receiver.
  const Case cases[] = {
      {"events off", [] { setEnvironment("VESKIN_SYSLOG", u"off"); return socketPath("off"); }, nullptr},
      {"no socket file", [] { return socketPath("missing"); }, "there is no syslog socket /tmp/veskin-missing-"},
      {"a socket no one holds",
       [] {
         const std::string path = socketPath("stale");
         SyslogReceiver gone(path);
         // A hard link keeps the socket file alive under a second name after the receiver has
         // closed its socket and removed the first, which leaves a socket file that nobody reads.
         const std::string kept = path + ".kept";
         // The receiver removes its file at the end; keep a copy of the name.
         ::link(path.c_str(), kept.c_str());
         return kept;
       },
       "no syslog daemon reads /tmp/veskin-stale-"},
      {"a plain file",
       [&dir] {
         const std::u16string file = dir.file(u"log");
         testing_support::writeBytes(file, "x");
         return u8(file);
       },
       "no syslog daemon reads /"},
      {"a listener that never reads", [] { return std::string(); },
       "the queue of /tmp/veskin-syslog-"},
  };
  placeWorker();
  // Each run finds the summary folder there, so that no run logs its making.
  platform::createDirectoryTree(summaryFolder());
  // A single install action yields 40 completions and so 40 outcome events, enough to overflow the
  // queue of a listener that does not read.
  std::string events;
  for (int i = 0; i < 40; ++i) events += "install event 16 0 1 0 0\n";
  std::vector<std::string> logs;
  std::vector<std::string> pages;
  size_t received = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.prepare();
    setEnvironment("VESKIN_SYSLOG_SOCKET", u16(path.empty() ? receiver_.path() : path));
    // Log and page of the run before must go, or they would be counted and compared with this
    // run's.
    platform::removeFile(installLog());
    platform::removeFile(summaryFile());
    HostEvents::take();
    ASSERT_EQ(0, start());
    script(events);
    EXPECT_EQ(0, action(u"install", kRequest));
    // The host hears of every completion, whatever becomes of the syslog events.
    EXPECT_EQ(40u, HostEvents::take().size());
    EXPECT_EQ(0, end());
    // Undoes the "off" of the first case, so that the following ones do send.
    setEnvironment("VESKIN_SYSLOG", u"");
    std::string log;
    for (const std::string& r : records()) log += r + "\n";
    const std::string page = readBytes(summaryFile());
    // Read only after the end, so that the queue was never drained during the workflow.
    if (path.empty()) received = receiver_.take().size();
    // The one warning, at the end of the workflow: how many and why, in the
    // log's exit summary and on the page.
    const size_t lost = c.reason == nullptr ? 0 : path.empty() ? 40 - received : 40;
    const std::string told = std::to_string(lost) + " of 40 outcome event(s) of this workflow did not reach the system log: ";
    EXPECT_EQ(c.reason == nullptr ? 0u : 1u, countOf(log, "[WARN]")) << log;
    EXPECT_EQ(c.reason == nullptr ? 0u : 2u, countOf(log, told)) << log;  // the record and the end's exit summary
    if (c.reason != nullptr) {
      EXPECT_NE(std::string::npos, log.find(told + c.reason)) << log;
      EXPECT_NE(std::string::npos, page.find("WARN: " + told + c.reason)) << page;
      EXPECT_NE(std::string::npos, page.find(" 1 warnings(s)")) << page;
    }
    // The run and event ids are new each run.
    logs.push_back(maskUuids(withoutLossReport(log)));
    pages.push_back(maskUuids(withoutLossReport(page)));
    // Clears away what prepare left behind. For the missing socket there is nothing to remove and
    // the failure is ignored; the fixture's receiver removes its own file.
    if (!path.empty()) ::unlink(path.c_str());
  }
  for (size_t i = 1; i < logs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(logs[0], logs[i]);
    EXPECT_EQ(pages[0], pages[i]);
  }
  // The listener's queue filled up and the rest were dropped.
  EXPECT_GE(received, 1u);
  // How many datagrams fit depends on the system, so only the range is checked.
  EXPECT_LT(received, 40u);
}

// A workflow refused at its start ends with an event as a refused action
// does, and its log goes to the log folder or nowhere: never into the
// working folder, the temporary folder or the common files folder itself
// when the log folder's path cannot be formed.
TEST_F(SyslogOutcomeTest, AWorkflowRefusedAtItsStartSendsItsEvent) {
  const std::u16string commonFiles = root_.commonFiles();
  // The fill makes the whole path 748 units long: with a common files folder of 30 it adds the
  // slash and 717 letters. The subtraction is unsigned, so the folder itself must be shorter than
  // 748, and shorter than 245 for the next one.
  const std::u16string tooLong = commonFiles + u"/" + std::u16string(748 - commonFiles.size() - 1, u'c');
  // The folder fits a path; its log folder and the worker's path do not.
  const std::u16string nearLimit = commonFiles + u"/" + std::u16string(245 - commonFiles.size() - 1, u'n');
  struct Case {
    const char* name;
    std::u16string folder;  // the common program files folder
    bool callback;
    bool logged;            // Install.log at its place, named in the event
    const char* firstError;
  };
  // An empty firstError sets no condition, as find("") succeeds on any text.
  const Case cases[] = {
      {"a common files folder of 748 characters", tooLong, true, false, "path cannot be formed"},
      {"a common files folder of 245 characters", nearLimit, true, false, "path cannot be formed"},
      {"no worker library", commonFiles, true, true, "is not there"},
      {"a start without a callback", commonFiles, false, true, ""},
  };
  testing_support::TempDir working;
  char before[4096] = {};
  ASSERT_NE(nullptr, ::getcwd(before, sizeof before));
  // A log opened by a bare relative name would land in this empty folder, where the check in the
  // loop finds it.
  ASSERT_EQ(0, ::chdir(u8(working.path()).c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before startWorkflow, whose refusal depends on the folder.
    setEnvironment("VESKIN_COMMON_FILES_DIR", c.folder);
    receiver_.take();
    VeskinStartRecord record{c.callback ? HostEvents::callback : nullptr};
    EXPECT_EQ(1, bridge_.startWorkflow(&record));
    const SyslogMessage m = only();
    EXPECT_EQ(8 + 3, m.priority);
    EXPECT_EQ("refused", m.msgId);
    EXPECT_EQ("startWorkflow", m.param("action"));
    EXPECT_EQ("1", m.param("result"));
    EXPECT_EQ("1004", m.param("eventId"));
    EXPECT_EQ(c.logged ? u8(installLog()) : std::string(), m.param("installLog"));
    EXPECT_NE(std::string::npos, m.param("firstError").find(c.firstError)) << m.param("firstError");
    // The end answers 0 even though the start was refused, and adds no event that the next case
    // would see.
    EXPECT_EQ(0, end());
    EXPECT_EQ(c.logged, platform::exists(installLog()));
    EXPECT_FALSE(platform::exists(working.file(u"Install.log")));
    std::u16string temp;
    ASSERT_TRUE(platform::tempFolder(temp));
    EXPECT_FALSE(platform::exists(temp + u"Fennick")) << u8(temp);
    EXPECT_FALSE(platform::exists(temp + u"Ostrel.log")) << u8(temp);
    // The log's name directly under the near-limit folder makes a path of 257 units, one that a
    // shortened fallback could still have formed.
    EXPECT_FALSE(platform::exists(nearLimit + u"/Install.log"));
    // Cases share the real common files folder, so a log left here would spoil the next check of
    // its existence.
    platform::removeFile(installLog());
  }
  setEnvironment("VESKIN_COMMON_FILES_DIR", commonFiles);
  // Leaves the temporary folder before its object is destroyed and gives the later tests their
  // working folder back.
  ASSERT_EQ(0, ::chdir(before));
}

}  // namespace
}  // namespace bridgetest
