// Host actions through tolv_UserAction: each name to its worker call.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_host.h"
#include "support/temp_dir.h"
#include "xml/xml_test_support.h"

namespace bridgetest {
namespace {

using testing_support::u16;

// One row of the table below: what the host sends, how the worker is told to answer, and what must
// be seen at the host, at the worker and at the end. In call, the first string is the worker's
// command and the rest are its arguments.
struct ActionCase {
  const char* name;
  const char16_t* action;
  const char16_t* payload;
  std::string script;      // the worker's script for the call
  int32_t result;          // what the host gets
  Call call;               // what the worker got; empty: no call at all
  int exitCode;            // at the end of the workflow
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ActionCase; failure messages then show the case name instead of the raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class ActionTest : public BridgeTest, public ::testing::WithParamInterface<ActionCase> {};

// Each row runs in its own fixture: place the worker, start a session, script the answer, send one
// action, then compare result, call and exit code. The script is set after start, so it concerns
// the action and not the start itself.
TEST_P(ActionTest, CallsTheWorkerAndFoldsItsResult) {
  const ActionCase& c = GetParam();
  placeWorker();
  ASSERT_EQ(0, start());
  script(c.script);
  EXPECT_EQ(c.result, action(c.action, c.payload));
  std::vector<Call> made;
  for (const Call& call : calls()) {
    // Creating the session is a worker call too; it is dropped so that only calls caused by the
    // action are compared.
    if (call[0] != "createSession") made.push_back(call);
  }
  if (c.call.empty()) {
    EXPECT_TRUE(made.empty());
  } else {
    // ASSERT rather than EXPECT, because made[0] is read next and must exist.
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(c.call, made[0]);
  }
  EXPECT_EQ(c.exitCode, endAndReadExitCode());
}

// The rows show how results fold: a worker's 7 or -4 reaches the host and the exit code unchanged,
// while 101 becomes 1 in both. A rejected action also gives the host 1, but makes no call and
// leaves the exit code 0. Retry and cancel share the worker's control command, with "3" and "2",
// and drop the host's payload; only retryv2 forwards it.
const ActionCase kActions[] = {
    {"uninstall", u"uninstall", u"product", "", 0, {"uninstall", "session", "product", "events"}, 0},
    {"uninstall fails", u"uninstall", u"product", "uninstall result 7", 7,
     {"uninstall", "session", "product", "events"}, 7},
    {"uninstall 101", u"uninstall", u"product", "uninstall result 101", 1,
     {"uninstall", "session", "product", "events"}, 1},
    {"retry", u"retry", u"ignored", "", 0, {"control", "session", "3", ""}, 0},
    {"retry fails", u"retry", u"ignored", "control result 12", 12, {"control", "session", "3", ""}, 12},
    {"retryv2 sends its payload", u"retryv2", u"again", "", 0, {"control", "session", "3", "again"}, 0},
    {"retryv2 without payload", u"retryv2", nullptr, "", 0, {"control", "session", "3", ""}, 0},
    {"cancel", u"cancel", u"ignored", "", 0, {"control", "session", "2", ""}, 0},
    {"cancel 101", u"cancel", nullptr, "control result 101", 1, {"control", "session", "2", ""}, 1},
    {"launchApp", u"launchApp", u"product", "launch result -4", -4, {"launch", "session", "product", "(null)"}, -4},
    {"checkForUpdate", u"checkForUpdate", u"product", "", 0, {"check", "session", "product", "events"}, 0},
    {"checkForUpdate fails", u"checkForUpdate", u"product", "check result 2", 2,
     {"check", "session", "product", "events"}, 2},
    // Names match exactly: case, length, no prefix.
    {"capital Install", u"Install", u"<DriverInfo/>", "", 1, {}, 0},
    {"prefix of a name", u"instal", u"<DriverInfo/>", "", 1, {}, 0},
    {"name with more", u"cancel ", nullptr, "", 1, {}, 0},
    {"empty name", u"", nullptr, "", 1, {}, 0},
    {"download is no action", u"download", u"product", "", 1, {}, 0},
    // A missing payload where the worker needs one: rejected before the worker.
    {"install without payload", u"install", nullptr, "", 1, {}, 0},
    {"update without payload", u"update", nullptr, "", 1, {}, 0},
    {"uninstall without payload", u"uninstall", nullptr, "", 1, {}, 0},
    {"launchApp without payload", u"launchApp", nullptr, "", 1, {}, 0},
    {"checkForUpdate without payload", u"checkForUpdate", nullptr, "", 1, {}, 0},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so "retry fails" becomes "retry_fails". Two rows whose names differ only in punctuation
// or spaces would collide.
INSTANTIATE_TEST_SUITE_P(Actions, ActionTest, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<ActionCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) name += isalnum(*p) ? *p : '_';
                           return name;
                         });

using ActionFlowTest = BridgeTest;

TEST_F(ActionFlowTest, InstallAndUpdateSendTheSameRequestDocument) {
  placeWorker();
  ASSERT_EQ(0, start());
  // The script stays in force for both actions, so each gets the worker's 101 folded to 1.
  script("install result 101\n");
  const char16_t* request = u"<DriverInfo><Product id=\"7\"/></DriverInfo>";
  EXPECT_EQ(1, action(u"install", request, u"C:\\Apps", u"de-DE"));
  EXPECT_EQ(1, action(u"update", request, u"C:\\Apps", u"de-DE"));
  const std::vector<Call> installs = callsOf("install");
  ASSERT_EQ(2u, installs.size());
  // Once the two calls are known to be equal, checking the first covers both actions.
  EXPECT_EQ(installs[0], installs[1]);
  EXPECT_EQ("session", installs[0][1]);
  EXPECT_EQ("events", installs[0][3]);
  // The host's own Product stays, and RequestInfo is added after it with the folder, the language
  // and a deleteUserPreferences of false. Both sides pass through canonical, so the comparison
  // does not rest on the raw text the worker received.
  EXPECT_EQ(xmltest::canonical(u"<DriverInfo><Product id=\"7\"/><RequestInfo><InstallDir>C:\\Apps</InstallDir>"
                               u"<InstallLanguage>de-DE</InstallLanguage>"
                               u"<deleteUserPreferences>false</deleteUserPreferences></RequestInfo></DriverInfo>"),
            xmltest::canonical(u16(installs[0][2])));
  EXPECT_EQ(1, endAndReadExitCode());
}

// A request that is not well-formed XML is not completed: the worker gets it
// exactly as the host sent it, on both platforms alike.
TEST_F(ActionFlowTest, RequestThatIsNotXmlGoesToTheWorkerAsSent) {
  // The rows break different rules: an unfinished tag after bare text, an entity never declared, a
  // reference to character 0, a repeated attribute, a raw control character, a bare ampersand, and
  // "<" inside an attribute value.
  const char* requests[] = {
      "not <xml",
      "<DriverInfo>a&nbsp;b</DriverInfo>",
      "<DriverInfo>&#0;</DriverInfo>",
      "<DriverInfo a=\"1\" a=\"2\"/>",
      "<DriverInfo>\x01</DriverInfo>",
      "<DriverInfo>AT&T</DriverInfo>",
      "<DriverInfo a=\"<\"/>",
  };
  placeWorker();
  ASSERT_EQ(0, start());
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(0, action(u"install", u16(request).c_str(), u"C:\\Apps", u"de-DE"));
    ASSERT_FALSE(callsOf("install").empty());
    // Calls add up over the loop, so back() is the latest. The requests all differ, so if one
    // never reached the worker, the previous request would stand here and the comparison would
    // fail.
    EXPECT_EQ(request, callsOf("install").back()[2]);
  }
}

// A folder or language text that XML cannot carry: the request is refused
// with 1 and a warning that names the element; the worker is not called and
// the exit code stays as it was.
TEST_F(ActionFlowTest, SlotTextThatXmlCannotCarryIsRefusedBeforeTheWorker) {
  struct Case {
    const char* name;
    const char16_t* action;
    const char16_t* installDir;
    const char16_t* installLanguage;
    const char* element;
  };
  // One text per row is bad, and element names the slot it belongs to. In the last row 0xDBFF is a
  // high surrogate with nothing after it, and no language is given at all.
  const Case cases[] = {
      {"control character in the folder", u"install", u"C:\\Apps\x01", u"de-DE", "InstallDir"},
      {"U+FFFF in the language", u"update", u"C:\\Apps", u"de\xFFFF", "InstallLanguage"},
      {"lone surrogate in the folder", u"install", u"C:\\\xDBFF", nullptr, "InstallDir"},
  };
  placeWorker();
  ASSERT_EQ(0, start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(1, action(c.action, u"<DriverInfo/>", c.installDir, c.installLanguage));
    // An update reaches the worker as an "install" call as well, so this one check serves both
    // actions, and it covers the earlier rows too.
    EXPECT_TRUE(callsOf("install").empty());
    const std::string warning = std::string("| [WARN] |  | Brennet | Veskin | ApplicationContext |  | Veskin | TID | ") +
                                "The install request was not sent: the text for " + c.element +
                                " holds a character that XML does not allow";
    const std::vector<std::string> r = records();
    // Searches for the complete record, so level, component and wording must all match; on failure
    // the last record is printed.
    EXPECT_NE(std::find(r.begin(), r.end(), "TS " + warning), r.end()) << r.back();
  }
  EXPECT_EQ(0, endAndReadExitCode());
}

// The install fails with 9, then cancel and launchApp both succeed with 0, and the workflow still
// ends with 9: a later success does not clear a stored failure. Clearing the script in between is
// what lets those two succeed.
TEST_F(ActionFlowTest, SuccessLeavesAnEarlierFailureAsTheExitCode) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install result 9\n");
  EXPECT_EQ(9, action(u"install", u"<DriverInfo/>"));
  script("");
  EXPECT_EQ(0, action(u"cancel", nullptr));
  EXPECT_EQ(0, action(u"launchApp", u"product"));
  EXPECT_EQ(9, endAndReadExitCode());
}

// Each case runs a whole workflow, from start to exit code, with the worker placed once for all of
// them. The install fails with 4 in each; the retry then decides the exit code, 0 after a success
// and 3 after the scripted second failure.
TEST_F(ActionFlowTest, RetryForgetsTheFailureAndItsErrorsButNotWarningsOrFatalErrors) {
  struct Case {
    const char* name;
    const char16_t* action;
    std::string controlScript;
    int exitCode;
  };
  const Case cases[] = {{"retry succeeds", u"retry", "", 0},
                        {"retryv2 succeeds", u"retryv2", "", 0},
                        {"retry fails again", u"retry", "control result 3\ncontrol log 50 second error\n", 3}};
  placeWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start());
    // The numbers are log levels: the summary counts and labels 40 as a warning, 50 as an error
    // and 60 as a fatal error.
    script("install log 40 first warning\ninstall log 50 first error\ninstall log 60 first fatal\n"
           "install result 4\n");
    EXPECT_EQ(4, action(u"install", u"<DriverInfo/>"));
    script(c.controlScript);
    EXPECT_EQ(c.exitCode, action(c.action, nullptr));
    EXPECT_EQ(c.exitCode, endAndReadExitCode());
    const std::string log = logText();
    // Takes the text from the last "Exit Code: " on, so a summary further up in the log is not
    // searched. Without any match, substr would throw and the test would fail.
    const std::string summary = log.substr(log.rfind("Exit Code: "));
    const bool failedAgain = c.exitCode != 0;
    // After a retry that fails again the count is 1 error, not 2: the first was forgotten and only
    // "second error" remains. The warning and the fatal error from the install are counted either
    // way.
    EXPECT_NE(std::string::npos,
              summary.find(failedAgain ? " - 1 fatal error(s), 1 error(s), 1 warnings(s) "
                                       : " - 1 fatal error(s), 0 error(s), 1 warnings(s) "))
        << summary;
    EXPECT_NE(std::string::npos, summary.find("WARN: first warning"));
    EXPECT_NE(std::string::npos, summary.find("FATAL: first fatal"));
    EXPECT_EQ(std::string::npos, summary.find("ERROR: first error"));
    EXPECT_EQ(failedAgain, summary.find("ERROR: second error") != std::string::npos);
  }
}

}  // namespace
}  // namespace bridgetest
