// Install.log and Summary.htm as a whole workflow leaves them, and a worker
// that logs from several threads while its events arrive.
#include <gtest/gtest.h>

#include <regex>

#include "bridge_host.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;

const std::string kSummaryLine =
    "-------------------------------------- Summary --------------------------------------";
const std::string kHyphens(85, '-');
const std::string kBridge = "TS | [INFO] |  | Brennet | Veskin | ApplicationContext |  | Veskin | TID | ";
const std::string kWorker = "TS | [%s] |  | Brennet | Draxel | ScriptedWorker |  | Draxel | TID | ";

std::string worker(const std::string& level, const std::string& message) {
  std::string columns = kWorker;
  columns.replace(columns.find("%s"), 2, level);
  return columns + message;
}

using InstallLogTest = BridgeTest;

TEST_F(InstallLogTest, OneWorkflowFromStartToEnd) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install log 30 copying files\ninstall log 40 disk 5 almost full\ninstall log 50 file locked\n"
         "install event 2 0 0.5 0 0\ninstall event 16 0 1 0 0\n");
  ASSERT_EQ(0, action(u"install", u"<DriverInfo/>", u"/opt/product"));
  ASSERT_EQ(0, end());

  const std::string bytes = readBytes(installLog());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
  ASSERT_EQ(0u, bytes.size() % 2);
  const std::string text = logText();
  // Every line ends with CR LF; no other line break anywhere.
  EXPECT_EQ("\r\n", text.substr(text.size() - 2));
  EXPECT_EQ(std::regex_replace(text, std::regex("\r\n"), "").find_first_of("\r\n"), std::string::npos);

  const std::string summary = "\r\n" + kSummaryLine + "\r\n - 0 fatal error(s), 1 error(s), 1 warnings(s) \r\n" +
                              "\r\nERROR: file locked\r\nWARN: disk 5 almost full\r\n" + kHyphens + "\r\n";
  const std::vector<std::string> expected = {
      kBridge + "************************* START Corvane Setup *************************",
      kBridge + "Corvane Setup Version: 4.4.1.298",
      kBridge + "Run id: " + runIdOf(records()),
      worker("INFO", "copying files"),
      worker("WARN", "disk 5 almost full"),
      worker("ERROR", "file locked"),
      kBridge + "Exit Code: 0" + summary,
      kBridge + "Creating Installer folder at common location: " + testing_support::u8(summaryFolder()),
      kBridge + "Exit Code: 0" + summary,
      kBridge + "*************************  END Corvane Setup  *************************",
  };
  std::vector<std::string> r = records();
  // The message of the last record runs to the end of the file.
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(expected, r) << text;

  // Summary.htm: the summary of the completion, within PRE.
  EXPECT_EQ("<PRE>Exit Code: 0" + summary + "</PRE>", splitSummaryPage(readBytes(summaryFile())).summary);
}

TEST_F(InstallLogTest, WorkerThreadsLogWhileEventsArrive) {
  struct Case {
    const char* name;
    bool async;  // still logging and raising events when the workflow ends
  };
  const int threads = 4;
  const int perThread = 250;
  placeWorker();
  for (const Case c : {Case{"joined before the call returns", false}, Case{"running into the end", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start());
    std::string text = "install threads " + std::to_string(threads) + " " + std::to_string(perThread) + "\n";
    for (int i = 0; i < 50; ++i) text += "install event 2 0 " + std::to_string(i) + " 0 0\n";
    text += "install event 16 0 0 0 0\n";
    script(text + (c.async ? "install async\n" : ""));
    ASSERT_EQ(0, action(u"install", u"<DriverInfo/>"));
    ASSERT_EQ(0, end());

    const std::vector<HostEvent> events = HostEvents::take();
    ASSERT_EQ(51u, events.size());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(static_cast<float>(i), events[i].value1);
    EXPECT_EQ(1, events[50].completed);

    // Every record whole, each thread's records all there.
    const std::regex workerRecord(
        R"(^TS \| \[(WARN|ERROR|INFO|FATAL|DEBUG)\] \|  \| Brennet \| Draxel \| ScriptedWorker \|  \| Draxel \| TID \| install thread (\d) record (\d+)$)");
    int count[threads] = {};
    int bridgeRecords = 0;
    for (const std::string& record : records()) {
      std::smatch m;
      if (std::regex_match(record, m, workerRecord)) {
        ++count[std::stoi(m[2].str())];
      } else {
        ASSERT_EQ(0u, record.find(kBridge)) << record;
        ++bridgeRecords;
      }
    }
    // DEBUG is below the file's threshold: 4 of every 5 records reach it.
    for (int t = 0; t < threads; ++t) EXPECT_EQ(perThread * 4 / 5, count[t]) << "thread " << t;
    // START, version, run id, the completion, the summary folder created
    // (the first time only), the end's summary, END.
    EXPECT_EQ(c.async ? 6 : 7, bridgeRecords);
    if (!c.async) {
      // The end's summary counts everything: each level every fifth record.
      const std::string log = logText();
      const int each = threads * perThread / 5;
      const std::string counts = " - " + std::to_string(each) + " fatal error(s), " + std::to_string(each) +
                                 " error(s), " + std::to_string(each) + " warnings(s) ";
      EXPECT_EQ(log.rfind(counts), log.rfind(" - ")) << counts;
    }
    testing_support::writeBytes(installLog(), "");
  }
}

}  // namespace
}  // namespace bridgetest
