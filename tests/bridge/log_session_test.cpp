/*
 * Drives a LogSession against real files: a test starts a session, sends records through the sink
 * callback with logVia, and compares Install.log, the summary block and Summary.htm with the text
 * expected. A record passes through the published session to the registered targets, and warnings,
 * errors and fatal errors are also collected for the summary. Callback, current session and target
 * registry are shared by the whole process, so a session has to be published before records are
 * accepted and withdrawn before it is destroyed. The last tests log from several threads and from
 * inside a target to check the locking.
 */
#include "bridge/log_session.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/log_session_test.h"
#include "logging/log_target_registry.h"
#include "support/record_reference.h"
#include "utils/file_utils.h"
#include "xml/xml_parser.h"

using log_session_tests::countOf;
using log_session_tests::expectedBlock;
using log_session_tests::LogSessionTest;
using log_session_tests::logVia;
using log_session_tests::readLogText;
using log_session_tests::recordStart;
using log_session_tests::uniqueMarker;
using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

namespace {

const std::u16string kSep(1, platform::pathSeparator());

// buildSummary appends to the string it is given, so the helper starts from a fresh one and
// answers the block alone.
std::string summaryOf(LogSession& session) {
  std::string out;
  session.buildSummary(out);
  return out;
}

// ---- Set-up and tear-down ---------------------------------------------------

TEST_F(LogSessionTest, ConstructionRegistersBothTargetsAndDestructionRemovesThem) {
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  // The registry outlives each test, so a target left behind by an earlier one would spoil the
  // counts below; the test stops here if there is one.
  ASSERT_TRUE(registry.targets(u"Brennet").empty());
  start();
  EXPECT_EQ(registry.targets(u"Brennet").size(), 2u);
  EXPECT_EQ(logsink::callback(), &LogSession::sessionLogCallback);
  // The session hooks into the sink through the callback alone and leaves the logger slot empty.
  EXPECT_EQ(logsink::logger(), nullptr);
  EXPECT_EQ(session->logPath(), logPath());
  const std::string bytes = readBytes(logPath());
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of UTF-16 little endian, which opens the new log file.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

  stop();
  EXPECT_TRUE(registry.targets(u"Brennet").empty());
  EXPECT_EQ(logsink::callback(), nullptr);
  EXPECT_EQ(LogSession::current(), nullptr);
}

// The JSON-lines log beside Install.log is written only when the process
// asks for it (VESKIN_JSON_LOG=1), with the session's records; by default
// there is no such file and no third target.
TEST_F(LogSessionTest, TheJsonLogIsWrittenOnlyWhenAskedFor) {
  const std::u16string json = logs + platform::pathSeparator() + u"Install.jsonl";
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  // The round without the JSON log has to come first: nothing here deletes Install.jsonl, so a
  // file left by the other round would make the existence check fail.
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    testing_support::setEnvironment("VESKIN_JSON_LOG", asked ? u"1" : u"");
    start();
    // Counted while the session is open, because stop() takes its targets out of the registry
    // again.
    const size_t targets = registry.targets(u"Brennet").size();
    EXPECT_EQ(logVia(30, u"Draxel", u"Installer", u"", u"json %d", 7), 0);
    stop();
    testing_support::setEnvironment("VESKIN_JSON_LOG", u"");
    EXPECT_EQ(targets, asked ? 3u : 2u);
    EXPECT_EQ(platform::exists(json), asked);
    if (asked) {
      const std::string bytes = readBytes(json);
      EXPECT_NE(bytes.find("\"component\":\"Installer\",\"thread\":"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("\"message\":\"json 7\""), std::string::npos) << bytes;
    }
    // Install.log gets the record in both rounds; the JSON file comes in addition to it, not in
    // its place.
    EXPECT_NE(readLogText(logPath()).find(u"json 7"), std::u16string::npos);
  }
}

TEST_F(LogSessionTest, DefaultSessionLogsIntoTheInstallersFolderOfCommonProgramFiles) {
  std::u16string expected;
  ASSERT_TRUE(getFolderPath(platform::kCsidlCommonProgramFiles, expected));
  expected += kSep + u"Corvane" + kSep + u"Installers";
  // This log lies in a shared folder and may already hold records of other sessions, so the test
  // looks for a text of its own instead of comparing the whole file.
  const std::u16string marker = uniqueMarker();
  {
    LogSession defaultSession;
    // The callback finds its session through this pointer, which here refers to a local object. It
    // is set back to null before the block ends, so that no call can reach a destroyed session.
    LogSession::setCurrent(&defaultSession);
    EXPECT_EQ(defaultSession.logFolder(), expected);
    EXPECT_TRUE(platform::isDirectory(expected));
    EXPECT_EQ(logVia(30, u"Veskin", u"ApplicationContext", u"", u"%s", marker.c_str()), 0);
    LogSession::setCurrent(nullptr);
  }
  EXPECT_EQ(countOf(readLogText(expected + kSep + u"Install.log"), marker), 1u);
}

TEST_F(LogSessionTest, CallbackWithoutASessionAnswersOneAndWritesNothing) {
  // Without a published session the callback answers 1, and 0 once one has taken the call. The
  // level makes no difference: the calls after the end try both 50 and 30.
  EXPECT_EQ(logVia(50, u"Draxel", u"Installer", u"", u"before any session"), 1);

  start();
  EXPECT_EQ(logVia(30, u"Draxel", u"Installer", u"", u"while open"), 0);
  stop();
  // Read after stop(), so that anything written while closing is already part of the text the
  // later calls must leave unchanged.
  const std::string before = readBytes(logPath());
  EXPECT_EQ(logVia(50, u"Draxel", u"Installer", u"", u"after the end %d", 1), 1);
  EXPECT_EQ(logVia(30, u"Draxel", u"Installer", u"", u"after the end"), 1);
  EXPECT_EQ(readBytes(logPath()), before);
  EXPECT_EQ(countOf(readLogText(logPath()), u"while open"), 1u);
}

// ---- Forwarding and collection ---------------------------------------------

TEST_F(LogSessionTest, EachLevelIsLoggedAndOnlyWarningsErrorsAndFatalsAreCollected) {
  struct Case {
    int32_t level;
    const char16_t* name;  // the record's level name; null when below the threshold
    const char* prefix;    // null when not collected
  };
  // Levels are matched by value and not by range: 45 lies between WARN and ERROR, yet it is logged
  // under the name ALL and not collected. Level 20 is below the threshold and leaves no record,
  // though the callback still answers 0 for it.
  const Case cases[] = {
      {40, u"WARN", "WARN: "}, {50, u"ERROR", "ERROR: "}, {60, u"FATAL", "FATAL: "},
      {30, u"INFO", nullptr},  {20, nullptr, nullptr},     {45, u"ALL", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LogSession& s = start();
    EXPECT_EQ(logVia(c.level, u"Draxel", u"Installer", u"phase 2", u"disk %d", 5), 0);

    const int collected = c.prefix != nullptr ? 1 : 0;
    EXPECT_EQ(s.warningCount(), c.level == 40 ? 1 : 0);
    EXPECT_EQ(s.errorCount(), c.level == 50 ? 1 : 0);
    EXPECT_EQ(s.fatalCount(), c.level == 60 ? 1 : 0);
    const std::string line = collected ? std::string("\r\n") + c.prefix + "disk 5" : "";
    // The first three arguments are the counts of fatal errors, errors and warnings. For level 50
    // they come to 0, 1, 0, with the one line "ERROR: disk 5".
    EXPECT_EQ(summaryOf(s), expectedBlock(c.level == 60, c.level == 50, c.level == 40, line));

    const std::u16string log = readLogText(logPath());
    if (c.name != nullptr) {
      EXPECT_EQ(countOf(log, recordStart(c.name, u"Draxel", u"Installer", u"phase 2") + u"disk 5\r\n"), 1u);
    } else {
      EXPECT_EQ(countOf(log, u"disk 5"), 0u);
    }
    stop();
    // Each round needs an empty log: the round for level 20 expects no "disk 5" at all and would
    // find those of the rounds before it.
    platform::removeFile(logPath());
  }
}

TEST_F(LogSessionTest, NullTagsKeepTheLastOnesAndANullFormatIsANoOp) {
  start();
  logVia(30, u"Draxel", u"Installer", u"", u"first");
  // Module and component fall back to "Draxel" and "Installer" from the call before. The column
  // ahead of the thread id also comes from the module argument but is not kept, so it stays empty
  // in the line expected below.
  logVia(40, nullptr, nullptr, nullptr, u"second");
  // A null format answers 0 like an accepted call, but it adds neither a record nor an error to
  // the counts, as the last checks show.
  EXPECT_EQ(logVia(50, u"Draxel", u"Installer", u"", nullptr), 0);

  const std::u16string log = readLogText(logPath());
  const std::u16string tid(ostrel::threadIdText());
  EXPECT_EQ(countOf(log, u" | [WARN] |  | Brennet | Draxel | Installer |  |  | " + tid + u" | second\r\n"), 1u);
  EXPECT_EQ(countOf(log, u"[ERROR]"), 0u);
  EXPECT_EQ(session->errorCount(), 0);
  EXPECT_EQ(session->warningCount(), 1);
}

// The worker's module, component and fifth text change from record to
// record, come back, are left out (null) and are rewritten in place (the
// same address, another text): every record holds the texts of its own call,
// however the session keeps them between calls.
TEST_F(LogSessionTest, ColumnsFollowTheWorkersTextsFromRecordToRecord) {
  start();
  // The comparison at the end begins here, past the byte order mark and whatever else the start of
  // the session wrote.
  const size_t offset = readBytes(logPath()).size();
  std::u16string buffers[3];
  // The longest text has 28 units, so with room for 64 no assign has to reallocate and the
  // addresses taken next stay valid. A session that recognised a text by its pointer alone would
  // then print an old one.
  for (std::u16string& b : buffers) b.reserve(64);
  const char16_t* addresses[3] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
  const char16_t* const texts[] = {u"Draxel", u"Installer", u"", u"phase 2", u"Draxel-Module-Longer-Than-16",
                                   u"x", u"Other"};
  std::u16string kept[2] = {u"Brennet", u""};  // context3 and context4 as the session starts
  std::u16string expected;
  const std::u16string tid(ostrel::threadIdText());
  // One column changes a step, in turn, so that each is the only change
  // now and then; now and then one is left out.
  int chosen[3] = {0, 1, 2};
  for (int step = 0; step < 63; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The stride grows by one every three steps: column 0 goes from text 0 to 1 at step 0 and from
    // 1 to 3 at step 3. At steps 18 to 20 the stride is 7, a full turn, so nothing changes and the
    // same texts are passed again.
    chosen[step % 3] = (chosen[step % 3] + 1 + step / 3) % 7;
    const char16_t* given[3];
    for (int k = 0; k < 3; ++k) {
      buffers[k].assign(texts[chosen[k]]);
      ASSERT_EQ(buffers[k].data(), addresses[k]);
      // Remainders 3, 4 and 5 leave out module, component and fifth text in turn, and the other
      // four pass all three. At most one is null in a step, so each fallback is seen by itself.
      given[k] = step % 7 == 3 + k ? nullptr : buffers[k].c_str();
    }
    ASSERT_EQ(logVia(30, given[0], given[1], given[2], u"step %d", step), 0);
    // A model of the rule under test: module and component keep their last text when null is
    // passed, while the fifth and sixth columns depend on the current call alone and turn empty.
    if (given[0] != nullptr) kept[0] = given[0];
    if (given[1] != nullptr) kept[1] = given[1];
    const std::u16string fifth = given[2] != nullptr ? given[2] : u"";
    const std::u16string sixth = given[0] != nullptr ? given[0] : u"";
    // The same time stands in every expected line, so this comparison relies on a clock that
    // stands still during the test.
    expected += u"12/18/26 09:05:07:042 | [INFO] |  | Brennet | " + kept[0] + u" | " + kept[1] + u" | " + fifth +
                u" | " + sixth + u" | " + tid + u" | step " + u16(std::to_string(step)) + u"\r\n";
  }
  // Everything written since the start is compared in one piece, so a missing, doubled or
  // reordered record fails as well as a wrong column.
  EXPECT_EQ(u8(record_reference::unitsOf(readBytes(logPath()), offset)), u8(expected));
}

TEST_F(LogSessionTest, UtilityReportsReachTheLogAndTheSummary) {
  start();
  const std::u16string file = root.file(u"plain-file");
  ASSERT_TRUE(testing_support::writeBytes(file, "x"));
  // No folder can be made below a plain file, so the utility fails and reports through the same
  // callback the worker uses. That report is an ERROR record and is collected like any other.
  EXPECT_FALSE(createDirectoryTree(file + kSep + u"sub"));

  const std::u16string failed =
      std::u16string(platform::systemCallName(platform::SystemCall::CreateFolderTree)) + u" failed. Error: ";
  // The text is matched only up to "Error: ", since what follows is the system's own account of
  // the failure and differs between platforms.
  EXPECT_EQ(countOf(readLogText(logPath()), recordStart(u"ERROR", u"OstrelUtils", u"FileUtils", u"") + failed), 1u);
  EXPECT_EQ(session->errorCount(), 1);
  EXPECT_EQ(countOf(summaryOf(*session), "\r\nERROR: " + testing_support::u8(failed)), 1u);
}

TEST_F(LogSessionTest, CollectedMessageIsCutAt4094Units) {
  struct Case {
    size_t length;
    char16_t unit;
    const char* utf8;  // the unit in UTF-8
  };
  // The lengths lie just below, at and just above the limit, then far beyond it. The accented
  // letter shows that the limit counts UTF-16 units and not UTF-8 bytes: of 5000 letters 4094
  // stay, which is 8188 bytes in the summary.
  const Case cases[] = {{4093, u'x', "x"}, {4094, u'x', "x"}, {4095, u'x', "x"}, {6000, u'x', "x"},
                        {5000, u'\u00e9', "\xC3\xA9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    LogSession& s = start();
    const std::u16string message(c.length, c.unit);
    logVia(40, u"Draxel", u"Installer", u"", u"%s", message.c_str());
    std::string kept;
    for (size_t i = 0; i < std::min<size_t>(c.length, 4094); ++i) kept += c.utf8;
    EXPECT_EQ(summaryOf(s), expectedBlock(0, 0, 1, "\r\nWARN: " + kept));
    stop();
  }
  // A cut that would fall between the halves of a surrogate pair leaves
  // the pair out.
  LogSession& s = start();
  // This makes 4095 units, with the pair at positions 4094 and 4095. A plain cut at 4094 would
  // keep its first half alone, which has no valid UTF-8 form, so 4093 units remain.
  const std::u16string message = std::u16string(4093, u'x') + u"\U0001F600";
  logVia(40, u"Draxel", u"Installer", u"", u"%s", message.c_str());
  EXPECT_EQ(summaryOf(s), expectedBlock(0, 0, 1, "\r\nWARN: " + std::string(4093, 'x')));
}

// ---- The summary block --------------------------------------------------------

TEST_F(LogSessionTest, SummaryBlockWithNothingCollected) {
  LogSession& s = start();
  // Text already in the string must survive, as the block is appended, beginning with a line break
  // of its own.
  std::string out = "kept";
  s.buildSummary(out);
  EXPECT_EQ(out,
            "kept\r\n"
            "-------------------------------------- Summary --------------------------------------\r\n"
            " - 0 fatal error(s), 0 error(s), 0 warnings(s) \r\n"
            "\r\n"
            "-------------------------------------------------------------------------------------\r\n");
}

TEST_F(LogSessionTest, SummaryBlockListsFatalsThenErrorsThenWarnings) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"low disk on %s", u"C:");
  logVia(50, u"Draxel", u"Installer", u"", u"copy failed %d", 5);
  logVia(30, u"Draxel", u"Installer", u"", u"just info");
  logVia(60, u"Veskin", u"ApplicationContext", u"", u"abort");
  logVia(40, u"Draxel", u"Installer", u"", u"second \u00fcber");
  // The order follows the level, not the time of arrival: the fatal error came fourth and stands
  // first. Within one level the older message comes first. The literal is split after \xBC because
  // the letters "be" are hex digits and would be read as part of the escape.
  EXPECT_EQ(summaryOf(s),
            "\r\n"
            "-------------------------------------- Summary --------------------------------------\r\n"
            " - 1 fatal error(s), 1 error(s), 2 warnings(s) \r\n"
            "\r\nFATAL: abort"
            "\r\nERROR: copy failed 5"
            "\r\nWARN: low disk on C:"
            "\r\nWARN: second \xC3\xBC"
            "ber\r\n"
            "-------------------------------------------------------------------------------------\r\n");
}

TEST_F(LogSessionTest, ClearErrorsForgetsErrorsOnly) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"w");
  logVia(50, u"Draxel", u"Installer", u"", u"e1");
  logVia(50, u"Draxel", u"Installer", u"", u"e2");
  logVia(60, u"Draxel", u"Installer", u"", u"f");
  // Count and messages of the errors go together, the other two levels stay, and an error logged
  // afterwards is collected as usual.
  s.clearErrors();
  EXPECT_EQ(s.errorCount(), 0);
  EXPECT_EQ(summaryOf(s), expectedBlock(1, 0, 1, "\r\nFATAL: f\r\nWARN: w"));
  logVia(50, u"Draxel", u"Installer", u"", u"e3");
  EXPECT_EQ(summaryOf(s), expectedBlock(1, 1, 1, "\r\nFATAL: f\r\nERROR: e3\r\nWARN: w"));
}

TEST_F(LogSessionTest, FirstErrorMessageIsTheOldestErrorOrFatalStillCollected) {
  struct Step {
    int32_t level;  // 0: clearErrors
    const char16_t* message;
    const char* first;  // firstErrorMessage afterwards
  };
  // The warning never counts as a first error. The password error then holds its place against the
  // later fatal and error, until the clear removes both errors. The fatal error is now the oldest
  // one left and stays first even when a new error follows.
  const Step steps[] = {
      {40, u"only a warning", ""},
      {50, u"<password>hunter2</password> refused", "<password>****</password> refused"},
      {60, u"fatal after it", "<password>****</password> refused"},
      {50, u"second error", "<password>****</password> refused"},
      {0, nullptr, "fatal after it"},  // the errors went, the fatal error stays
      {50, u"error after the retry", "fatal after it"},
  };
  LogSession& s = start();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.first);
    if (step.level == 0) {
      s.clearErrors();
    } else {
      logVia(step.level, u"Draxel", u"Installer", u"", u"%s", step.message);
    }
    EXPECT_EQ(step.first, u8(s.firstErrorMessage()));
  }
  stop();
  LogSession& fresh = start();
  // A message with a token is replaced as a whole, not masked in part, and the replacement still
  // holds its place as the first error until the errors are cleared.
  logVia(50, u"Draxel", u"Installer", u"", u"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln failed");
  logVia(60, u"Draxel", u"Installer", u"", u"later fatal");
  EXPECT_EQ("Found access/device token. Log skipped.", u8(fresh.firstErrorMessage()));
  fresh.clearErrors();
  EXPECT_EQ("later fatal", u8(fresh.firstErrorMessage()));
}

// ---- The exit summary in the log -----------------------------------------------

TEST_F(LogSessionTest, ExitSummaryIsOneVerbatimInfoRecordAndIsNotCollected) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"disk %d", 5);
  // Collected text that looks like a format must reach the log as it stands.
  logVia(50, u"Draxel", u"Installer", u"", u"%s", u"50%s off, 100%d");
  // The record is logged at INFO, which is not collected. So the counts stay at one warning and
  // one error, and the second exit summary below repeats the same block instead of containing the
  // first.
  s.logExitSummary(7);

  const std::string block = expectedBlock(0, 1, 1, "\r\nERROR: 50%s off, 100%d\r\nWARN: disk 5");
  const std::u16string record =
      recordStart(u"INFO", u"Veskin", u"ApplicationContext", u"") + u"Exit Code: 7" + u16(block) + u"\r\n";
  const std::u16string log = readLogText(logPath());
  // Guards the subtraction below: with a log shorter than the record the unsigned difference would
  // wrap round and substr would throw.
  ASSERT_GE(log.size(), record.size());
  EXPECT_EQ(log.substr(log.size() - record.size()), record);
  EXPECT_EQ(s.warningCount(), 1);
  EXPECT_EQ(s.errorCount(), 1);

  s.logExitSummary(-3);
  EXPECT_EQ(countOf(readLogText(logPath()), u"Exit Code: -3" + u16(block) + u"\r\n"), 1u);
}

TEST_F(LogSessionTest, ExitSummaryOfAnUnpublishedSessionWritesNothing) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"w");
  // The session object still exists and has a warning to report, but the exit summary reaches the
  // log only while its session is the published one.
  LogSession::setCurrent(nullptr);
  s.logExitSummary(7);
  EXPECT_EQ(countOf(readLogText(logPath()), u"Exit Code"), 0u);
}

// ---- Summary.htm ----------------------------------------------------------------

TEST_F(LogSessionTest, SummaryPageForExitCodeZeroWithNothingCollected) {
  LogSession& s = start();
  const std::u16string folder = root.file(u"out");
  ASSERT_TRUE(createDirectoryTree(folder));
  const std::u16string expectedPath = folder + kSep + u"Summary.htm";
  // The old file is longer than the new page, so a writer that did not truncate it would leave a
  // tail of "o" behind the closing tag.
  ASSERT_TRUE(testing_support::writeBytes(expectedPath, std::string(5000, 'o')));

  std::u16string path;
  s.writeSummaryFile(folder, 0, path);
  EXPECT_EQ(path, expectedPath);
  EXPECT_EQ(readBytes(path),
            "<PRE>Exit Code: 0\r\n"
            "-------------------------------------- Summary --------------------------------------\r\n"
            " - 0 fatal error(s), 0 error(s), 0 warnings(s) \r\n"
            "\r\n"
            "-------------------------------------------------------------------------------------\r\n"
            "</PRE>");
  EXPECT_EQ(countOf(readLogText(logPath()), u"Creating Installer folder"), 0u);
}

TEST_F(LogSessionTest, SummaryPageHoldsTheCollectedMessagesByteForByte) {
  LogSession& s = start();
  logVia(50, u"Draxel", u"Installer", u"", u"copy of %s failed \u00e9", u"a.cab");
  logVia(40, u"Draxel", u"Installer", u"", u"quote \" and 'apostrophe'");
  std::u16string path;
  s.writeSummaryFile(root.path(), 1603, path);
  EXPECT_EQ(readBytes(path), "<PRE>Exit Code: 1603" +
                                 expectedBlock(0, 1, 1,
                                               "\r\nERROR: copy of a.cab failed \xC3\xA9"
                                               "\r\nWARN: quote \" and 'apostrophe'") +
                                 "</PRE>");
}

TEST_F(LogSessionTest, DotAndEmptyFolderGiveTheDefaultInstallerFolder) {
  LogSession& s = start();
  std::u16string expected;
  ASSERT_TRUE(getProgramDataMakerFolder(expected));
  ASSERT_TRUE(appendPath(expected, u"Installer"));
  // Asked before the first page is written, because that call creates the folder; the answer
  // decides whether a creation record is expected at all.
  const bool existedBefore = platform::isDirectory(expected);
  // Here the known folders point into the test's own root, so the folder is new.
  if (!testing_support::runningUnderWine()) {
    EXPECT_FALSE(existedBefore);
  }
  const std::u16string creation =
      recordStart(u"INFO", u"Veskin", u"ApplicationContext", u"") + u"Creating Installer folder at common location: " +
      expected + u"\r\n";

  // The code differs from round to round, so the second page cannot pass by being the first one
  // left in place.
  int32_t code = 11;
  for (const char16_t* folder : {u".", u""}) {
    SCOPED_TRACE(u8(folder));
    // A value that must be replaced: the path is handed back for both spellings of the default
    // folder.
    std::u16string path = u"unchanged";
    s.writeSummaryFile(folder, code, path);
    EXPECT_EQ(path, expected + kSep + u"Summary.htm");
    EXPECT_TRUE(platform::isDirectory(expected));
    EXPECT_EQ(readBytes(path), "<PRE>Exit Code: " + std::to_string(code) + expectedBlock(0, 0, 0, "") + "</PRE>");
    // The folder is announced once, when it had to be made.
    EXPECT_EQ(countOf(readLogText(logPath()), creation), existedBefore ? 0u : 1u);
    ++code;
  }
}

TEST_F(LogSessionTest, SummaryPageThatCannotBeWrittenStillAnswersThePathTried) {
  LogSession& s = start();
  // Two levels are missing. A folder named by the caller is not created, unlike the default one,
  // so opening the page fails.
  const std::u16string folder = root.file(u"missing") + kSep + u"deeper";
  std::u16string path;
  // The failure is reported through the callback while the page is written:
  // the session must not hold its lock there.
  s.writeSummaryFile(folder, 2, path);
  EXPECT_EQ(path, folder + kSep + u"Summary.htm");
  EXPECT_FALSE(platform::exists(path));
  EXPECT_EQ(countOf(readLogText(logPath()), recordStart(u"ERROR", u"OstrelUtils", u"FileUtils", u"") +
                                                u"Failed to create file at path :" + path + u" Error:"),
            1u);
  EXPECT_EQ(s.errorCount(), 1);
}

// ---- What the log hides, the summary hides ---------------------------------------

TEST_F(LogSessionTest, SummaryMasksCredentialsAndDropsTokensLikeTheLog) {
  struct Case {
    const char* name;
    const char16_t* message;
    const char16_t* shown;  // as Install.log and the summary show it
    const char* secret;     // never in the summary or the page
  };
  // The last case has nothing to hide; its secret is a control character that occurs in none of
  // the texts, so the searches for it find nothing.
  const Case cases[] = {
      {"password", u"login <password>hunter2</password> refused", u"login <password>****</password> refused",
       "hunter2"},
      {"proxy user with attributes", u"<ProxyUser kind=\"basic\">bob</ProxyUser><proxypassword>pw1</proxypassword>",
       u"<ProxyUser kind=\"basic\">****</ProxyUser><proxypassword>****</proxypassword>", "pw1"},
      {"token", u"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln failed", u"Found access/device token. Log skipped.",
       "eyJ"},
      {"plain", u"nothing to hide", u"nothing to hide", "\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogSession& s = start();
    logVia(50, u"Draxel", u"Installer", u"", u"%s", c.message);

    // Counted before logExitSummary runs, since that puts the shown text into the log a second
    // time.
    EXPECT_EQ(countOf(readLogText(logPath()), std::u16string(c.shown) + u"\r\n"), 1u);
    const std::string summary = summaryOf(s);
    EXPECT_EQ(summary, expectedBlock(0, 1, 0, "\r\nERROR: " + u8(c.shown)));
    std::u16string path;
    s.writeSummaryFile(root.path(), 1, path);
    // The page is searched for the secret only and not compared with the block, because the angle
    // brackets of the masked tags are escaped there.
    const std::string page = readBytes(path);
    EXPECT_EQ(countOf(page, c.secret), 0u);
    EXPECT_EQ(countOf(summary, c.secret), 0u);
    // The exit summary is a second way for a collected message into the log, so the search for the
    // secret is repeated after it.
    s.logExitSummary(1);
    EXPECT_EQ(countOf(readLogText(logPath()), u16(c.secret)), 0u);
    stop();
    platform::removeFile(logPath());
  }
}

// ---- Markup in messages -------------------------------------------------------------

TEST(LogSessionHtml, EscapesAmpersandAndAngleBracketsOnly) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // An ampersand is escaped even where it already begins an entity, so "&lt;" turns into
  // "&amp;lt;". Escaping a text twice would therefore show the entities themselves to the reader.
  const Case cases[] = {
      {"plain \"text\" 'here'\r\n", "plain \"text\" 'here'\r\n"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b > c < d", "a &amp; b &gt; c &lt; d"},
      {"&lt; already", "&amp;lt; already"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escapeHtmlText(c.text), c.escaped);
  }
}

TEST_F(LogSessionTest, SummaryPageShowsMarkupAsText) {
  LogSession& s = start();
  logVia(50, u"Draxel", u"Installer", u"", u"<script>document.title='ran'</script>");
  logVia(40, u"Draxel", u"Installer", u"", u"</PRE><b>bold</b> & more");
  std::u16string path;
  s.writeSummaryFile(root.path(), 5, path);
  const std::string page = readBytes(path);
  EXPECT_EQ(page, "<PRE>Exit Code: 5" +
                      expectedBlock(0, 1, 1,
                                    "\r\nERROR: &lt;script&gt;document.title='ran'&lt;/script&gt;"
                                    "\r\nWARN: &lt;/PRE&gt;&lt;b&gt;bold&lt;/b&gt; &amp; more") +
                      "</PRE>");
  // Only the page's own two tags open with '<'.
  EXPECT_EQ(countOf(page, "<"), 2u);
}

// The page is one PRE element; a character that XML forbids in a collected
// message (a control character, U+FFFE, U+FFFF, a lone surrogate) is shown
// as U+FFFD, so that the page stays a document a conforming parser reads.
TEST_F(LogSessionTest, SummaryPageHoldsOnlyCharactersXmlAllows) {
  LogSession& s = start();
  logVia(40, u"Draxel", u"Installer", u"", u"bell \x01 nul \x1F ffff \xFFFF fffe \xFFFE lone \xD800 end");
  // The counterpart to the forbidden characters: a tab is allowed in XML and a complete surrogate
  // pair is one valid character, so both pass unchanged, the pair as four UTF-8 bytes.
  logVia(50, u"Draxel", u"Installer", u"", u"%s", u"tab\tkept \U0001F600 kept");
  std::u16string path;
  s.writeSummaryFile(root.path(), 3, path);
  const std::string page = readBytes(path);
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(page, "<PRE>Exit Code: 3" +
                      expectedBlock(0, 1, 1,
                                    "\r\nERROR: tab\tkept \xF0\x9F\x98\x80 kept"
                                    "\r\nWARN: bell " + r + " nul " + r + " ffff " + r + " fffe " + r +
                                        " lone " + r + " end") +
                      "</PRE>");
  XMLParser parser;
  EXPECT_TRUE(parser.initWithXMLString(u16(page)));
}

// ---- Threads ---------------------------------------------------------------------------

TEST_F(LogSessionTest, ThreadsLogWhileTheSummaryIsReadClearedAndWritten) {
  LogSession& s = start();
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&running, t] {
      for (int i = 0; i < kRounds; ++i) {
        logVia(40, u"Worker", u"Thread", u"", u"w %d/%d", t, i);
        logVia(50, u"Worker", u"Thread", u"", u"e %d/%d", t, i);
        logVia(30, u"Worker", u"Thread", u"", u"i %d/%d", t, i);
      }
      // Lowered after the thread's last record, so the loop below cannot end while records are
      // still to come.
      --running;
    });
  }
  const std::u16string out = root.file(u"out");
  ASSERT_TRUE(createDirectoryTree(out));
  int rounds = 0;
  do {
    // Every block read while others log is whole: its counts match its lines.
    const std::string summary = summaryOf(s);
    // The first " - " opens the line of counts: the title line above it has only unbroken runs of
    // hyphens.
    const size_t counts = summary.find(" - ");
    ASSERT_NE(counts, std::string::npos);
    int fatal = -1, error = -1, warning = -1;
    ASSERT_EQ(std::sscanf(summary.c_str() + counts, " - %d fatal error(s), %d error(s), %d warnings(s)", &fatal,
                          &error, &warning),
              3);
    EXPECT_EQ(static_cast<size_t>(warning), countOf(summary, "\r\nWARN: "));
    EXPECT_EQ(static_cast<size_t>(error), countOf(summary, "\r\nERROR: "));
    // Errors are cleared in every third round while threads add new ones, so how many remain at
    // the end depends on timing. The last check therefore compares the lines with the session's
    // own count, not with a fixed number.
    if (++rounds % 3 == 0) s.clearErrors();
    std::u16string path;
    s.writeSummaryFile(out, 0, path);
  } while (running.load() > 0);
  for (std::thread& thread : threads) thread.join();

  // Clearing errors must not cost a warning or a log record: 4 threads of 100 rounds leave 400
  // warnings, and at three records a round 1200 lines in the log.
  EXPECT_EQ(s.warningCount(), kThreads * kRounds);
  EXPECT_EQ(countOf(readLogText(logPath()), u" | Worker | Thread |  | Worker | "), 3u * kThreads * kRounds);
  const std::string summary = summaryOf(s);
  EXPECT_EQ(countOf(summary, "\r\nWARN: w "), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(countOf(summary, "\r\nERROR: e "), static_cast<size_t>(s.errorCount()));
}

TEST_F(LogSessionTest, SessionEndsWhileThreadsLog) {
  start();
  constexpr int kThreads = 4;
  std::atomic<bool> ended{false};
  std::atomic<bool> quit{false};
  std::atomic<int> calls{0};
  std::atomic<int> lateAccepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!quit.load()) {
        // Read before the call, not after it. A call that began while the session was open may
        // rightly be accepted, and only one that began after stop() had returned must answer 1.
        const bool after = ended.load();
        const int32_t result = logVia(50, u"Worker", u"Thread", u"", u"late %d", 1);
        if (after && result != 1) ++lateAccepted;
        ++calls;
      }
    });
  }
  while (calls.load() < 200) std::this_thread::yield();
  stop();
  ended = true;
  // Each of the four threads can have at most one call under way that read the flag too early, so
  // of the next 200 calls at least 196 test the ended session.
  const int seen = calls.load();
  while (calls.load() < seen + 200) std::this_thread::yield();
  quit = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(lateAccepted.load(), 0);
}

// A target that uses a file utility while it writes, as a target that makes
// its folder would: the utility's report comes back into the callback on the
// thread that holds the session's lock.
class ReportingTarget : public ostrel::LogTargetBase {
 public:
  // The name is the one under which the session's own targets are found in the registry, so
  // records of the session reach this target too.
  explicit ReportingTarget(std::u16string blocked) : blocked_(std::move(blocked)) { name = u"Brennet"; }
  bool openFile(platform::File&) override { return true; }
  bool open() override { return true; }
  bool close() override { return true; }
  bool write(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char*,
             const char*, const char*, va_list*, uint64_t, bool) override {
    return report();
  }
  bool write(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, const char16_t*, va_list*, uint64_t, bool) override {
    return report();
  }
  void writeHeader(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                   const ostrel::LogHeader*, bool) override {}
  void writeLine(std::string_view) override {}
  void writeLine(std::u16string_view) override {}
  int writes = 0;

 private:
  bool report() {
    ++writes;
    // The path lies below a plain file, so this fails each time and sends an ERROR report back
    // into the callback while the outer record is still being written.
    createDirectoryTree(blocked_);
    return true;
  }
  std::u16string blocked_;
};

TEST_F(LogSessionTest, AReportFromInsideTheLogPathIsDroppedInsteadOfDeadlocking) {
  LogSession& s = start();
  const std::u16string file = root.file(u"plain-file");
  ASSERT_TRUE(testing_support::writeBytes(file, "x"));
  ReportingTarget reporting(file + kSep + u"sub");
  // The target is a local object, so it has to leave the registry before the test returns; that
  // happens right after the one call that needs it.
  LogTargetRegistry::instance().addTarget(&reporting);

  EXPECT_EQ(logVia(40, u"Draxel", u"Installer", u"", u"outer"), 0);
  LogTargetRegistry::instance().removeTarget(&reporting);

  // One write means that the inner report did not reach the targets again; otherwise it would have
  // called this one once more and recursed.
  EXPECT_EQ(reporting.writes, 1);
  EXPECT_EQ(s.warningCount(), 1);
  // The dropped report would have counted as an error. The outer warning is collected and logged
  // as usual, so only the nested call is lost.
  EXPECT_EQ(s.errorCount(), 0);
  const std::u16string log = readLogText(logPath());
  EXPECT_EQ(countOf(log, u"outer\r\n"), 1u);
  EXPECT_EQ(countOf(log, platform::systemCallName(platform::SystemCall::CreateFolderTree)), 0u);
}

}  // namespace
