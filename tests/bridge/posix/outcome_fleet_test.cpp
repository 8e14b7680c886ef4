// The outcome events as a fleet's collector counts them, through the real
// exports and a syslog socket of the test's own: each event unique and
// linked to its run's log, a cancel told as a cancel, the product's version
// and the user named, Summary.htm showing the outcome that is sent, and the
// largest event kept under 8,000 bytes with its structured data whole.
#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bridge/bridge_host.h"
#include "bridge/posix/syslog_support.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;
using testing_support::setEnvironment;
using testing_support::u16;
using testing_support::u8;

const std::regex kUuidForm("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class OutcomeFleetTest : public BridgeTest {
 protected:
  OutcomeFleetTest()
      : receiver_("/tmp/veskin-fleet-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".sock") {
    setEnvironment("VESKIN_SYSLOG", u"");
    setEnvironment("VESKIN_SYSLOG_SOCKET", u16(receiver_.path()));
  }
  ~OutcomeFleetTest() override { setEnvironment("VESKIN_SYSLOG_SOCKET", u""); }

  std::vector<SyslogMessage> messages(std::vector<std::string>* raw = nullptr) {
    std::vector<SyslogMessage> out;
    for (const std::string& datagram : receiver_.take()) {
      if (raw != nullptr) raw->push_back(datagram);
      SyslogMessage m;
      std::string what;
      EXPECT_TRUE(parseSyslogMessage(datagram, m, what)) << what << ": " << datagram.substr(0, 200);
      out.push_back(m);
    }
    return out;
  }

  static int counter_;
  SyslogReceiver receiver_;
};
int OutcomeFleetTest::counter_ = 0;

TEST_F(OutcomeFleetTest, EachEventIsUniqueAndNamesItsRun) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 16 0 1 0 0\nuninstall event 8 6 0 0 0\n");
  ASSERT_EQ(0, action(u"install", u"<DriverInfo><Product><Name>Sample</Name></Product></DriverInfo>"));
  ASSERT_EQ(0, action(u"uninstall", u"Sample"));
  ASSERT_EQ(0, action(u"launchApp", u"Sample"));
  ASSERT_EQ(0, end());
  const std::vector<SyslogMessage> got = messages();
  ASSERT_EQ(3u, got.size());
  // Install.log's record of the run's id, next to the START banner.
  const std::vector<std::string> r = records();
  ASSERT_GE(r.size(), 3u);
  EXPECT_NE(std::string::npos, r[0].find("START Corvane Setup"));
  const std::string marker = "| Run id: ";
  ASSERT_NE(std::string::npos, r[2].find(marker)) << r[2];
  const std::string runId = r[2].substr(r[2].find(marker) + marker.size());
  EXPECT_TRUE(std::regex_match(runId, kUuidForm)) << runId;
  std::set<std::string> uuids;
  for (const SyslogMessage& m : got) {
    EXPECT_EQ(runId, m.param("runId"));
    const std::string uuid = m.param("eventUuid");
    EXPECT_TRUE(std::regex_match(uuid, kUuidForm)) << uuid;
    uuids.insert(uuid);
  }
  EXPECT_EQ(3u, uuids.size());
  // The next workflow is another run.
  ASSERT_EQ(0, start());
  ASSERT_EQ(0, action(u"launchApp", u"Sample"));
  const std::vector<SyslogMessage> next = messages();
  ASSERT_EQ(1u, next.size());
  EXPECT_NE(runId, next[0].param("runId"));
  EXPECT_EQ(0u, uuids.count(next[0].param("eventUuid")));
  EXPECT_EQ(0, end());
}

// msiexec's 1602: a user's cancel is no failure. The worker reports it as
// result 2, during a copy or while it waits for the install lock.
TEST_F(OutcomeFleetTest, ACancelIsSentAsCancelled) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 8 2 0 0 0\n");
  ASSERT_EQ(0, action(u"install", u"<DriverInfo><Product><Name>Sample</Name><Version>2.1</Version></Product></DriverInfo>"));
  const std::vector<SyslogMessage> got = messages();
  ASSERT_EQ(1u, got.size());
  const SyslogMessage& m = got[0];
  EXPECT_EQ("cancelled", m.msgId);
  EXPECT_EQ(1 * 8 + 4, m.priority);  // user, warning
  EXPECT_EQ("1005", m.param("eventId"));
  EXPECT_EQ("2", m.param("result"));
  EXPECT_EQ("cancelled", m.param("resultText"));
  EXPECT_EQ("2.1", m.param("productVersion"));
  // The words veskin-host prints as its Reason for result 2.
  EXPECT_EQ("the operation was cancelled; nothing of it stays", m.param("reason"));
  EXPECT_EQ(0u, m.msg.find("\xEF\xBB\xBF" "install of Sample was cancelled: result 2")) << m.msg;
  EXPECT_EQ(2, endAndReadExitCode());
}

TEST_F(OutcomeFleetTest, EventsNameTheProductVersionTheUserAndTheZone) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install event 16 0 1 0 0\n");
  ASSERT_EQ(0, action(u"update", u"<DriverInfo><Product><Name>Sample</Name><Version>1.10.2</Version></Product>"
                                 u"</DriverInfo>"));
  ASSERT_EQ(0, action(u"uninstall", u"Sample"));
  const std::vector<SyslogMessage> got = messages();
  ASSERT_EQ(1u, got.size());
  const SyslogMessage& m = got[0];
  EXPECT_EQ("1.10.2", m.param("productVersion"));
  EXPECT_EQ(std::to_string(::getuid()), m.param("userId"));
  const passwd* entry = ::getpwuid(::getuid());
  EXPECT_EQ(entry != nullptr ? entry->pw_name : "", m.param("userName"));
  EXPECT_TRUE(std::regex_match(m.param("timeZone"), std::regex(R"([+-]\d\d:[0-5]\d)"))) << m.param("timeZone");
  EXPECT_EQ(0, end());
}

// Summary.htm shows the outcome the event carries: the same values in the
// same order, after the summary block.
TEST_F(OutcomeFleetTest, SummaryPageShowsTheOutcomeThatIsSent) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install log 50 disk <password>pw</password> full\ninstall event 8 6 0 0 0\n");
  ASSERT_EQ(0, action(u"install", u"<DriverInfo><Product><Name>S&amp;P</Name><Version>3</Version></Product></DriverInfo>"));
  const std::vector<SyslogMessage> got = messages();
  ASSERT_EQ(1u, got.size());
  const std::string page = readBytes(summaryFile());
  const std::string rule = "-------------------------------------- Outcome --------------------------------------\r\n";
  const size_t at = page.find(rule);
  ASSERT_NE(std::string::npos, at) << page;
  // The page still begins with the exit line and ends with a rule.
  EXPECT_EQ(0u, page.find("<PRE>Exit Code: 6\r\n"));
  const std::string closing = "-------------------------------------------------------------------------------------\r\n</PRE>";
  ASSERT_EQ(page.size() - closing.size(), page.rfind(closing));
  std::istringstream lines(page.substr(at + rule.size(), page.size() - closing.size() - at - rule.size()));
  std::vector<std::string> values;
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ('\r', line.back());
    line.pop_back();
    const size_t colon = line.find(": ");
    ASSERT_NE(std::string::npos, colon) << line;
    values.push_back(line.substr(colon + 2));
  }
  ASSERT_EQ(got[0].params.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // The page is HTML: its "&", "<" and ">" are entities.
    std::string shown = got[0].params[i].second;
    shown = std::regex_replace(shown, std::regex("&"), "&amp;");
    shown = std::regex_replace(shown, std::regex("<"), "&lt;");
    shown = std::regex_replace(shown, std::regex(">"), "&gt;");
    EXPECT_EQ(shown, values[i]) << got[0].params[i].first;
  }
  EXPECT_EQ(std::string::npos, page.find(">pw<"));
  EXPECT_EQ(0, end());
}

// The longest texts an operation can give the event through the exports:
// a product name and a version of 300 three-byte characters each (both cut
// to 256), a first error of 3,000 (cut to 1,024) and Summary.htm in folders
// of them as deep as a known folder may be. The datagram stays under 8,000
// bytes (rsyslog keeps 8,096 through imuxsock, and a relay adds to the time
// stamp) and the structured data is whole: every field is there.
TEST_F(OutcomeFleetTest, TheLargestEventStaysUnder8000Bytes) {
  placeWorker();
  testing_support::TempDir deep;
  // As deep as the known folder's limit lets Summary.htm's path be.
  const size_t room = platform::kMaxPath - 1 - deep.path().size() - std::string("/Corvane/Installer/Summary.htm").size();
  const std::u16string name((room - 2) / 2, u'\u20ac');
  const std::u16string folder = deep.path() + u"/" + name + u"/" + name;
  ASSERT_LT(folder.size() + 30, platform::kMaxPath);
  setEnvironment("VESKIN_PROGRAM_DATA_DIR", folder);
  ASSERT_EQ(0, start());
  std::string error;
  for (int i = 0; i < 3000; ++i) error += "\xE2\x82\xAC";
  const std::u16string text(300, u'\u20ac');
  const std::u16string request =
      u"<DriverInfo><Product><Name>" + text + u"</Name><Version>" + text + u"</Version></Product></DriverInfo>";
  script("uninstall log 50 " + error + "\nuninstall event 8 6 0 0 0\n");
  ASSERT_EQ(0, action(u"uninstall", request.c_str()));
  std::vector<std::string> raw;
  const std::vector<SyslogMessage> got = messages(&raw);
  ASSERT_EQ(1u, got.size());
  EXPECT_LT(raw[0].size(), 8000u);
  EXPECT_EQ(']', raw[0][raw[0].find("\xEF\xBB\xBF") - 2]) << "the structured data closes before the message";
  const SyslogMessage& m = got[0];
  EXPECT_EQ("1", m.version);
  EXPECT_EQ("4.4.1.298", m.param("version"));
  EXPECT_EQ("1002", m.param("eventId"));
  EXPECT_EQ(u8(installLog()), m.param("installLog"));
  EXPECT_EQ(u8(folder + u"/Corvane/Installer/Summary.htm"), m.param("summaryFile"));
  EXPECT_EQ(u8(text.substr(0, 256)), m.param("product"));
  EXPECT_EQ(u8(text.substr(0, 256)), m.param("productVersion"));
  const std::string first = m.param("firstError");
  EXPECT_LT(first.size(), error.size());
  EXPECT_EQ(0u, error.find(first.substr(0, first.size() - 3)));
  EXPECT_EQ(0, end());
  setEnvironment("VESKIN_PROGRAM_DATA_DIR", root_.programData());
}

}  // namespace
}  // namespace bridgetest
