// The outcome events' contents: their kind, level and id, their fields in
// order, and the texts they may carry. Sending is tested per platform
// (tests/bridge/posix, tests/bridge/win32).
#include <gtest/gtest.h>

#include "bridge/application_context.h"
#include "bridge/bridge_host.h"
#include "bridge/outcome_event.h"
#include "logging/log_record.h"
#include "support/child_process.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "bridge/posix/syslog_support.h"
#endif

namespace {

using testing_support::u8;

Outcome sample() {
  Outcome o;
  o.completion = true;
  o.product = u"Sample";
  o.action = u"install";
  o.result = 0;
  o.exitCode = 0;
  o.installLog = u"C:\\Common\\Corvane\\Installers\\Install.log";
  o.summaryFile = u"C:\\Data\\Corvane\\Installer\\Summary.htm";
  o.processId = 4242;
  o.version = kBridgeVersion;
  return o;
}

std::u16string field(const platform::SystemLogEvent& event, const std::string& name) {
  for (const platform::SystemLogField& f : event.fields) {
    if (name == f.name) return f.value;
  }
  ADD_FAILURE() << "no field " << name;
  return std::u16string();
}

TEST(OutcomeEvent, KindLevelAndIdFollowTheOutcome) {
  struct Case {
    const char* name;
    bool completion;
    int32_t result;
    int32_t fatal, errors, warnings;
    OutcomeKind kind;
    platform::SystemLogLevel level;
    uint32_t id;
    const char* msgId;
  };
  using L = platform::SystemLogLevel;
  const Case cases[] = {
      {"clean success", true, 0, 0, 0, 0, OutcomeKind::Succeeded, L::Information, 1000, "succeeded"},
      {"success with a warning", true, 0, 0, 0, 1, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"success with an error logged", true, 0, 0, 2, 0, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"success with a fatal error logged", true, 0, 1, 0, 0, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"failure", true, 6, 0, 1, 0, OutcomeKind::Failed, L::Error, 1002, "failed"},
      {"failure 1", true, 1, 0, 0, 0, OutcomeKind::Failed, L::Error, 1002, "failed"},
      {"conflicting processes", true, 131, 0, 0, 0, OutcomeKind::ConflictingProcesses, L::Error, 1003,
       "conflicting-processes"},
      {"refused", false, 3, 0, 0, 0, OutcomeKind::Refused, L::Error, 1004, "refused"},
      {"refused 131 is still a refusal", false, 131, 0, 0, 0, OutcomeKind::Refused, L::Error, 1004, "refused"},
      {"an immediate success", false, 0, 0, 0, 0, OutcomeKind::Succeeded, L::Information, 1000, "succeeded"},
      {"an immediate success with warnings", false, 0, 0, 0, 3, OutcomeKind::SucceededWithWarnings, L::Warning,
       1001, "succeeded-with-warnings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = sample();
    o.completion = c.completion;
    o.result = c.result;
    o.fatalErrors = c.fatal;
    o.errors = c.errors;
    o.warnings = c.warnings;
    EXPECT_EQ(c.kind, outcomeKind(o));
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(c.level, e.level);
    EXPECT_EQ(c.id, e.eventId);
    EXPECT_STREQ(c.msgId, e.msgId);
  }
}

TEST(OutcomeEvent, FieldsInTheirFixedOrder) {
  Outcome o = sample();
  o.completion = true;
  o.result = 131;
  o.exitCode = 131;
  o.fatalErrors = 1;
  o.errors = 2;
  o.warnings = 3;
  o.firstError = u"disk full";
  const platform::SystemLogEvent e = outcomeEvent(o, 1766500873123ULL);
  EXPECT_EQ(1766500873123ULL, e.timeMillis);
  const std::vector<std::pair<std::string, std::u16string>> expected = {
      {"product", u"Sample"},
      {"action", u"install"},
      {"result", u"131"},
      {"resultText", u"conflicting processes are running"},
      {"exitCode", u"131"},
      {"fatalErrors", u"1"},
      {"errors", u"2"},
      {"warnings", u"3"},
      {"firstError", u"disk full"},
      {"installLog", u"C:\\Common\\Corvane\\Installers\\Install.log"},
      {"summaryFile", u"C:\\Data\\Corvane\\Installer\\Summary.htm"},
      {"pid", u"4242"},
      {"version", u"4.4.1.298"},
      {"eventId", u"1003"},
  };
  ASSERT_EQ(expected.size(), e.fields.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(expected[i].first, e.fields[i].name);
    EXPECT_EQ(u8(expected[i].second), u8(e.fields[i].value));
  }
  EXPECT_EQ(
      "install of Sample failed: conflicting processes are running: result 131 (conflicting processes are "
      "running), exit code 131, 1 fatal error(s), 2 error(s), 3 warning(s)",
      u8(e.message));
}

TEST(OutcomeEvent, ResultWords) {
  const std::pair<int32_t, const char*> cases[] = {{0, "success"},
                                                   {1, "rejected or failed"},
                                                   {131, "conflicting processes are running"},
                                                   {6, "failed with the worker's code 6"},
                                                   {-2, "failed with the worker's code -2"}};
  for (const auto& c : cases) EXPECT_EQ(c.second, u8(resultWords(c.first))) << c.first;
}

TEST(OutcomeEvent, MessageWithoutAProductOrAnAction) {
  Outcome o = sample();
  o.product.clear();
  EXPECT_EQ(0u, u8(outcomeEvent(o, 1).message).find("install succeeded: result 0 (success)"));
  o.action.clear();
  EXPECT_EQ(0u, u8(outcomeEvent(o, 1).message).find("operation succeeded: result 0 (success)"));
}

// The secrets of the log's own masking tests, in each text an event carries.
TEST(OutcomeEvent, NoCredentialOrTokenReachesAnEvent) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string shown;
    const char* secret;
  };
  const Case cases[] = {
      {"password", u"login <password>hunter2</password> refused", u"login <password>****</password> refused",
       "hunter2"},
      {"proxy user with attributes", u"<ProxyUser kind=\"basic\">bob</ProxyUser><proxypassword>pw1</proxypassword>",
       u"<ProxyUser kind=\"basic\">****</ProxyUser><proxypassword>****</proxypassword>", "pw1"},
      {"user and name", u"<user>alice</user> as <username>al1ce</username>",
       u"<user>****</user> as <username>****</username>", "al1ce"},
      {"token", u"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln failed", u"Found access/device token. Log skipped.",
       "eyJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = sample();
    o.product = c.text;
    o.firstError = c.text;
    o.installLog = c.text;
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(u8(c.shown), u8(field(e, "product")));
    EXPECT_EQ(u8(c.shown), u8(field(e, "firstError")));
    EXPECT_EQ(u8(c.shown), u8(field(e, "installLog")));
    for (const platform::SystemLogField& f : e.fields) EXPECT_EQ(std::string::npos, u8(f.value).find(c.secret)) << f.name;
    EXPECT_EQ(std::string::npos, u8(e.message).find(c.secret));
  }
}

TEST(OutcomeEvent, TextsLoseControlCharactersAndAreCutWhole) {
  EXPECT_EQ(u"two  lines tab", eventText(u"two\r\nlines\ttab", 100));
  EXPECT_EQ(u"a b c d", eventText(std::u16string(u"a\0b\x1b" u"c\x7f" u"d", 7), 100));
  // The C1 controls as well (NEL breaks a line, CSI opens a terminal
  // sequence), and the line and paragraph separators.
  EXPECT_EQ(u"a b c d e f", eventText(u"a\u0080b\u0085c\u009b" u"d\u2028" u"e\u2029" u"f", 100));
  EXPECT_EQ(u"\u00a0\u00fc\u20ac", eventText(u"\u00a0\u00fc\u20ac", 100));  // what follows them stays
  EXPECT_EQ(u"abc", eventText(u"abcdef", 3));
  // A surrogate pair at the cut goes whole.
  EXPECT_EQ(u"ab", eventText(u"ab\U0001F600", 3));
  EXPECT_EQ(u"ab\U0001F600", eventText(u"ab\U0001F600", 4));
  Outcome o = sample();
  o.firstError = std::u16string(5000, u'x');
  EXPECT_EQ(1024u, field(outcomeEvent(o, 1), "firstError").size());
}

TEST(OutcomeEvent, ProductAsTheRequestNamesIt) {
  struct Case {
    const char* name;
    const char16_t* payload;
    bool bareNameAllowed;
    const char16_t* product;
  };
  const Case cases[] = {
      {"request document", u"<DriverInfo><RequestInfo/><Product><Name>Sample</Name></Product></DriverInfo>", false,
       u"Sample"},
      {"document for another action", u"<DriverInfo><Product><Name> Sample Two </Name></Product></DriverInfo>", true,
       u"Sample Two"},
      {"document without a product", u"<DriverInfo><RequestInfo/></DriverInfo>", false, u""},
      {"product under another root", u"<Other><Product><Name>X</Name></Product></Other>", false, u""},
      {"markup that does not load", u"<DriverInfo><Product>", false, u""},
      {"bare name", u"Sample", true, u"Sample"},
      {"bare name with blanks around", u"  Sample\r\n", true, u"Sample"},
      {"bare name where a document is expected", u"Sample", false, u""},
      {"empty", u"", true, u""},
      {"null", nullptr, true, u""},
  };
  testing_support::RecordingSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u8(c.product), u8(productOfPayload(c.payload, c.bareNameAllowed)));
  }
  // Reading the product leaves no trace in the log, not even for markup
  // that does not load.
  EXPECT_TRUE(sink.reports().empty()) << u8(sink.reports().front().message);
}

// The log masks a credential element wherever a request holds it, the
// product's Name included; the product an event names must not give its
// value back as the Name's text.
TEST(OutcomeEvent, NoCredentialInsideTheProductsName) {
  struct Case {
    const char* name;
    const char16_t* payload;
    const char* secret;
  };
  const Case cases[] = {
      {"password inside the name", u"<DriverInfo><Product><Name>Sample<password>hunter2</password></Name></Product>"
                                   u"</DriverInfo>", "hunter2"},
      {"user inside the name", u"<DriverInfo><Product><Name><User>alice</User> Sample</Name></Product></DriverInfo>",
       "alice"},
      {"proxy password deeper inside",
       u"<DriverInfo><Product><Name>S<b><ProxyPassword kind=\"x\">pw1</ProxyPassword></b></Name></Product>"
       u"</DriverInfo>", "pw1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string masked = c.payload;
    ostrel::maskCredentials(masked);
    ASSERT_EQ(std::string::npos, u8(masked).find(c.secret)) << "the log masks it";
    Outcome o = sample();
    o.product = productOfPayload(c.payload, false);
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(std::string::npos, u8(field(e, "product")).find(c.secret));
    EXPECT_EQ(std::string::npos, u8(e.message).find(c.secret));
  }
}

TEST(OutcomeEvent, SettingSwitchesTheEventsOff) {
  struct Case {
    const char16_t* value;  // empty: unset
    bool enabled;
  };
  const Case cases[] = {{u"", true},     {u"on", true},   {u"1", true},   {u"yes", true},
                        {u"off", false}, {u"OFF", false}, {u"0", false},  {u"false", false},
                        {u"No", false},  {u" off ", false}, {u"offline", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.value));
    testing_support::setEnvironment("VESKIN_SYSLOG", c.value);
    EXPECT_EQ(c.enabled, outcomeEventsEnabled());
  }
  testing_support::setEnvironment("VESKIN_SYSLOG", u"");
}

// The events are an additional target: Install.log and Summary.htm hold
// the same bytes whether they go out or not, and so do the host's answers
// and events.
using OutcomeEventWorkflowTest = bridgetest::BridgeTest;

TEST_F(OutcomeEventWorkflowTest, LogAndSummaryPageAreTheSameWithAndWithoutEvents) {
#ifndef _WIN32
  // A socket that takes the events (its queue holds more than three): an
  // event that no one takes is told in the log.
  bridgetest::SyslogReceiver receiver(testing_support::u8(root_.commonFiles()) + "/syslog.sock");
  ASSERT_TRUE(receiver.valid());
  testing_support::setEnvironment("VESKIN_SYSLOG_SOCKET", testing_support::u16(receiver.path()));
#endif
  placeWorker();
  platform::createDirectoryTree(summaryFolder());
  struct Run {
    std::string log, page;
    std::vector<int32_t> answers;
    size_t hostEvents = 0;
  };
  auto run = [this](const char16_t* setting) {
    testing_support::setEnvironment("VESKIN_SYSLOG", setting);
    platform::removeFile(installLog());
    platform::removeFile(summaryFile());
    bridgetest::HostEvents::take();
    Run r;
    r.answers.push_back(start());
    script("install log 40 kept a file\ninstall event 16 0 1 0 0\nuninstall result 4\nlaunch result 7\n");
    r.answers.push_back(action(u"install", u"<DriverInfo><Product><Name>Sample</Name></Product></DriverInfo>"));
    r.answers.push_back(action(u"uninstall", u"Sample"));
    r.answers.push_back(action(u"launchApp", u"Sample"));
    r.answers.push_back(end());
    r.hostEvents = bridgetest::HostEvents::take().size();
    for (const std::string& record : records()) r.log += record + "\n";
    r.page = testing_support::readBytes(summaryFile());
    return r;
  };
  const Run off = run(u"off");
  const Run on = run(u"");
  testing_support::setEnvironment("VESKIN_SYSLOG", u"");
  EXPECT_EQ((std::vector<int32_t>{0, 0, 4, 7, 0}), on.answers);
  EXPECT_EQ(off.answers, on.answers);
  EXPECT_EQ(1u, on.hostEvents);
  EXPECT_EQ(off.hostEvents, on.hostEvents);
  EXPECT_EQ(off.log, on.log);
  EXPECT_EQ(off.page, on.page);
  EXPECT_FALSE(on.page.empty());
}

}  // namespace
