// The text of worker messages on their way into the log and the summary:
// zeros, credentials beyond the cut, and a log that cannot be opened.
#include <gtest/gtest.h>

#include <string>

#include "bridge/log_session.h"
#include "bridge/log_session_test.h"
#include "logging/log_target_registry.h"

using log_session_tests::countOf;
using log_session_tests::expectedBlock;
using log_session_tests::LogSessionTest;
using log_session_tests::logVia;
using log_session_tests::readLogText;
using log_session_tests::recordStart;
using testing_support::readBytes;

namespace {

std::string summaryOf(LogSession& session) {
  std::string out;
  session.buildSummary(out);
  return out;
}

// A worker format that produces a zero ends the message there, in the log
// and in the summary.
TEST_F(LogSessionTest, AZeroFromTheWorkerEndsItsMessage) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"kept%cdropped %d", 0, 7);
  const std::u16string log = readLogText(logPath());
  EXPECT_EQ(countOf(log, recordStart(u"WARN", u"Draxel", u"Installer", u"") + u"kept\r\n"), 1u);
  EXPECT_EQ(log.find(u'\0'), std::u16string::npos);
  EXPECT_EQ(summaryOf(s), expectedBlock(0, 0, 1, "\r\nWARN: kept"));
}

// The summary masks the whole message before it cuts it, as the log does:
// no value whose closing tag lies beyond the cut, or that never closes,
// reaches the summary, the page or the log.
TEST_F(LogSessionTest, SummaryMasksBeforeTheCut) {
  const std::u16string filler(4080, u'a');
  const struct {
    const char* name;
    std::u16string message;
    std::string shown;
  } cases[] = {
      {"value longer than the cut", u"<password>" + std::u16string(5000, u's') + u"</password>tail",
       "<password>****</password>tail"},
      {"closing tag past the cut", filler + u"<password>CUTSECRET1</password>",
       (std::string(4080, 'a') + "<password>****</password>").substr(0, 4094)},
      {"never closed", u"x<password>CUTSECRET1", "x<password>****"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogSession& s = start();
    logVia(40, u"Draxel", u"Installer", u"", u"%s", c.message.c_str());
    const std::string summary = summaryOf(s);
    EXPECT_EQ(summary, expectedBlock(0, 0, 1, "\r\nWARN: " + c.shown));
    std::u16string page;
    s.writeSummaryFile(root.path(), 1, page);
    s.logExitSummary(1);
    for (const std::string& text : {summary, readBytes(page)}) {
      EXPECT_EQ(countOf(text, "CUTSECRET"), 0u);
      EXPECT_EQ(countOf(text, "sss"), 0u);
    }
    const std::u16string log = readLogText(logPath());
    EXPECT_EQ(countOf(log, u"CUTSECRET"), 0u);
    EXPECT_EQ(countOf(log, u"sss"), 0u);
    stop();
    platform::removeFile(logPath());
  }
}

// When the log file cannot be opened (the folder "Installers" cannot be
// made), the debugger-output target is registered all the same: it needs no
// file. So is the file target, which tries the log again.
TEST_F(LogSessionTest, TheDebuggerTargetIsRegisteredWhenTheLogCannotBeOpened) {
  const std::u16string blocked = root.file(u"blocked");
  ASSERT_TRUE(testing_support::writeBytes(blocked, "a file where the log folder should be"));
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  {
    LogSession session(blocked + platform::pathSeparator() + u"Installers");
    const auto targets = registry.targets(u"Brennet");
    // The file target too, with no log open: its records try again, for
    // what blocks the log may be gone in a moment.
    ASSERT_EQ(targets.size(), 2u);
    size_t consoles = 0;
    for (ostrel::LogTargetBase* target : targets) {
      if (dynamic_cast<LogTargetConsole*>(target) != nullptr) {
        ++consoles;
      } else {
        EXPECT_FALSE(target->fileHandle.valid());
      }
    }
    EXPECT_EQ(consoles, 1u);
  }
  EXPECT_TRUE(registry.targets(u"Brennet").empty());
}

}  // namespace
