// End to end: the real host program drives the real bridge, which loads the
// real sample worker; the tests look at the install folder, the host's
// output and exit status, Install.log and Summary.htm.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// File i holds 64 copies of one letter, 'a' + i % 26, so a file's content tells which one was
// copied: part0 is all 'a', part1 all 'b', and part26 is all 'a' again.
Tree manyFiles(int count) {
  Tree files;
  for (int i = 0; i < count; ++i) files["data/part" + std::to_string(i) + ".bin"] = std::string(64, char('a' + i % 26));
  return files;
}

using HostWorkflow = EndToEnd;

// The payload shares the folder settings/ with a file of the user's and brings a folder bin/ of
// its own, so uninstalling has to remove single files from the first and the whole of the second.
// The comparison of complete trees catches a leftover as well as a lost user file.
TEST_F(HostWorkflow, InstallThenUninstallLeavesTheInstallFolderAsBefore) {
  const Tree before = {{"settings/user.ini", "mine"}, {"notes.txt", "keep me"}};
  const std::u16string dir = path("app");
  writeTree(dir, before);
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"bin/tool.dat", "tool"}, {"readme.txt", "readme"}, {"settings/defaults.ini", "d"}});
  const std::u16string file = writeProduct(product);

  const HostRun installed = host({u"install", u"--product", file, u"--install-dir", dir});
  EXPECT_EQ(0, installed.status) << installed.output;
  EXPECT_TRUE(contains(installed.output, "Result: succeeded")) << installed.output;
  EXPECT_TRUE(contains(installed.output, "Exit code: 0")) << installed.output;
  EXPECT_TRUE(contains(installed.output, "progress 100%")) << installed.output;
  EXPECT_TRUE(contains(installed.output, "Summary: ")) << installed.output;
  EXPECT_EQ("tool", readBytes(path("app/bin/tool.dat")));
  EXPECT_EQ("d", readBytes(path("app/settings/defaults.ini")));
  EXPECT_TRUE(contains(summaryText(), "Exit Code: 0"));

  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output;
  Tree expected = before;
  // readTree lists folders too, as keys ending in "/" with empty content, while the tree given to
  // writeTree named files only. "bin/" is deliberately not added: the folder came with the product
  // and must be gone again.
  expected["settings/"] = "";
  EXPECT_EQ(expected, readTree(dir));
}

// The cancel comes when progress reaches 0.3, in the middle of the copy, so the worker has to undo
// what it already placed. The result is checked in the exit status, the output, the disk and the
// summary.
TEST_F(HostWorkflow, CancelHalfWayLeavesNothingInstalledAndFails) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, manyFiles(40));
  product.paceMs = 60;  // leaves the host ample time to cancel
  const std::u16string dir = path("app");

  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir, u"--cancel-at", u"0.3"});
  EXPECT_EQ(2, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "Cancelling...")) << run.output;
  EXPECT_TRUE(contains(run.output, "Result: cancelled")) << run.output;
  // The test never creates this folder, so the rollback must take away the install folder itself
  // and not just the files in it.
  EXPECT_FALSE(platform::exists(dir));
  EXPECT_TRUE(contains(summaryText(), "Exit Code: 2"));
  // Nothing is recorded as installed.
  EXPECT_EQ(4, host({u"uninstall", u"--product", u"Sample"}).status);
}

// The blocker is a real process: the probe program copied under a name of its own and left
// sleeping. The blocked install and the retry are two separate runs of the host, so what the retry
// needs has to outlast the first run.
TEST_F(HostWorkflow, ConflictingProcessEndsWith131AndRetrySucceedsOnceItIsGone) {
  // The name must belong to no other process on the machine, or the block would remain after the
  // blocker is killed.
  const std::u16string name = uniqueName("e2eblock");
  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  ChildProcess blocker;
  ASSERT_TRUE(blocker.start(program, {u"sleep"}));
  // The install may start only once the system lists the blocker. Looking earlier, the worker
  // could find no conflict and install.
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));

  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  // Two names are declared but only the second one is running. The message must name the program
  // actually found, not repeat the declared list, which is why "quiet-" may not appear in the
  // output below.
  product.blocking = {"quiet-" + u8(name), u8(name)};
  const std::u16string dir = path("app");
  const HostRun blocked = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir});
  EXPECT_EQ(131, blocked.status) << blocked.output;
  EXPECT_TRUE(contains(blocked.output, "Exit code: 131")) << blocked.output;
  EXPECT_TRUE(contains(blocked.output, "Close these programs and try again:\n  - " + u8(name) + "\n")) << blocked.output;
  EXPECT_FALSE(contains(blocked.output, "quiet-")) << blocked.output;
  // The conflict has to be found before anything is placed, so not even the install folder exists.
  EXPECT_FALSE(platform::exists(dir));

  blocker.kill();
  // The retry gets neither the description file nor the install folder, just the product's name;
  // a.txt must still arrive in the folder chosen for the blocked install.
  const HostRun retried = host({u"retry", u"--product", u"Sample"});
  EXPECT_EQ(0, retried.status) << retried.output;
  EXPECT_EQ("a", readBytes(path("app/a.txt")));
  // Settled: there is nothing left to retry.
  EXPECT_EQ(8, host({u"retry"}).status);
}

// Here one run of the host makes both attempts: it cancels at 0.3, waits a second and retries.
// State left from the first attempt, such as collected errors, could therefore leak into the
// second.
TEST_F(HostWorkflow, ARetryInTheSameSessionReportsLikeTheFirstAttempt) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, manyFiles(30));
  product.paceMs = 50;
  const std::u16string dir = path("app");
  writeTree(dir, {{"data/part0.bin", "the user's"}});  // kept, with a warning each attempt
  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir, u"--cancel-at",
                            u"0.3", u"--retry-after", u"1"});
  EXPECT_EQ(0, run.status) << run.output;
  const size_t cancelled = run.output.find("Result: cancelled");
  const size_t retrying = run.output.find("Retrying in 1 s");
  const size_t succeeded = run.output.find("Result: succeeded");
  // find gives npos, the largest size_t, for a missing text. A missing "Retrying" line would thus
  // pass the first comparison below but fail the second, as nothing is greater than npos.
  ASSERT_NE(std::string::npos, cancelled) << run.output;
  EXPECT_LT(cancelled, retrying) << run.output;
  EXPECT_LT(retrying, succeeded) << run.output;
  // part1 is file number 1, hence 64 times 'b'. The payload's part0 would be 64 times 'a', so
  // finding the user's text there shows that it was not overwritten.
  EXPECT_EQ(std::string(64, 'b'), readBytes(path("app/data/part1.bin")));
  EXPECT_EQ("the user's", readBytes(path("app/data/part0.bin")));
  // The retry cleared the collected errors (the cancel) but kept the warnings.
  const std::string summary = summaryText();
  EXPECT_TRUE(contains(summary, "Exit Code: 0")) << summary;
  // The 2 is one warning for the kept part0.bin from the cancelled attempt and one from the retry.
  // It relies on the first attempt reaching that file before the cancel at 0.3.
  EXPECT_TRUE(contains(summary, " - 0 fatal error(s), 0 error(s), 2 warnings(s) ")) << summary;
  // The log still tells of the cancelled attempt, although the summary no longer counts it as an
  // error.
  EXPECT_TRUE(contains(logText(), "was cancelled"));
}

TEST_F(HostWorkflow, TheLogHoldsTheWorkersRecordsFromItsThreadAndTheSummaryCountsThem) {
  const std::u16string dir = path("app");
  // The user's readme.txt collides with the payload's and is kept, which gives exactly one
  // warning; b.txt collides with nothing.
  writeTree(dir, {{"readme.txt", "the user's"}});
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"readme.txt", "ours"}, {"b.txt", "b"}});
  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir});
  ASSERT_EQ(0, run.status) << run.output;

  std::string sessionThread, keptThread;
  for (const Record& record : records()) {
    if (record.module != "Draxel") continue;
    if (contains(record.message, "Draxel session opened")) sessionThread = record.thread;
    if (contains(record.message, "Kept ")) {
      EXPECT_EQ("[WARN]", record.level);
      keptThread = record.thread;
    }
  }
  // Both names stay empty if their record is not found. Without these checks, one missing record
  // would make the two differ and the comparison below pass for the wrong reason.
  ASSERT_FALSE(sessionThread.empty());
  ASSERT_FALSE(keptThread.empty());
  // The session opened on the host's thread; the copy ran on the worker's own.
  EXPECT_NE(sessionThread, keptThread);

  const std::string summary = summaryText();
  EXPECT_TRUE(contains(summary, " - 0 fatal error(s), 0 error(s), 1 warnings(s) ")) << summary;
  EXPECT_TRUE(contains(summary, "WARN: Kept ")) << summary;
  EXPECT_TRUE(contains(logText(), "1 warnings(s)"));

  // The log reader finds the same record by level and text.
  const HostRun read = host({u"log", u"--level", u"warn", u"--grep", u"KEPT"});
  // The search ignores case: "KEPT" finds the message that begins with "Kept ", and the level
  // "warn" finds "[WARN]".
  EXPECT_EQ(0, read.status) << read.output;
  EXPECT_TRUE(contains(read.output, "[WARN]")) << read.output;
  EXPECT_TRUE(contains(read.output, "readme.txt")) << read.output;
  EXPECT_FALSE(contains(read.output, "[INFO]")) << read.output;
}

// The steps build on one another: version 1.0 is installed, an update to 1.1 is offered, the
// installed tool is launched, then 1.1 is installed and the offer must disappear.
TEST_F(HostWorkflow, UpdateChecksQueriesAndLaunch) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string tool = programFileName(u"tool");
  // The tool has to be in the payload before the install, as the launch starts the installed copy.
  ASSERT_TRUE(platform::copyFile(probeProgram(), product.payload + platform::pathSeparator() + tool));
  product.updateDescription = path("update.xml");
  ASSERT_TRUE(testing_support::writeBytes(product.updateDescription,
                                          "<Update><Version>1.1</Version><Notes>fixes</Notes></Update>"));
  const std::u16string marker = path("launched.txt");
  product.launchProgram = tool;
  product.launchArguments = {u"write", marker, u"started by the host"};
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);

  const HostRun check = host({u"check-update", u"--product", u"Sample"});
  EXPECT_EQ(0, check.status) << check.output;
  EXPECT_TRUE(contains(check.output, "An update is available.")) << check.output;
  const HostRun updates = host({u"updates"});
  EXPECT_EQ(0, updates.status) << updates.output;
  EXPECT_TRUE(contains(updates.output, "Sample: 1.0 -> 1.1 (fixes)")) << updates.output;
  const HostRun enabled = host({u"updates-enabled"});
  EXPECT_EQ(0, enabled.status) << enabled.output;
  EXPECT_TRUE(contains(enabled.output, "Product updates enabled: true")) << enabled.output;

  const HostRun launched = host({u"launch", u"--product", u"Sample"});
  EXPECT_EQ(0, launched.status) << launched.output;
  // The launched program runs on its own, so the host's exit status 0 does not mean that the
  // marker is already written.
  EXPECT_TRUE(testing_support::waitForFile(marker));
  EXPECT_EQ("started by the host\n", readBytes(marker));

  // The offered version installed with "update": nothing more to offer.
  ProductFile newer = product;
  // The copy keeps the same update description, which still offers 1.1. With 1.1 installed, the
  // offered version is no longer newer, so both queries must report nothing.
  newer.version = "1.1";
  newer.payload = path("payload-1.1");
  writeTree(newer.payload, {{"a.txt", "a, better"}});
  const HostRun updated = host({u"update", u"--product", writeProduct(newer), u"--install-dir", path("app")});
  EXPECT_EQ(0, updated.status) << updated.output;
  EXPECT_EQ("a, better", readBytes(path("app/a.txt")));
  EXPECT_FALSE(platform::exists(path("app") + platform::pathSeparator() + tool));  // not part of 1.1
  EXPECT_TRUE(contains(host({u"check-update", u"--product", u"Sample"}).output, "No update is available."));
  EXPECT_TRUE(contains(host({u"updates"}).output, "No updates are available."));
  EXPECT_EQ(4, host({u"launch", u"--product", u"Other"}).status);
}

TEST_F(HostWorkflow, RefusedRequestsAndArgumentErrors) {
  // A description without a payload is refused before anything starts.
  const std::u16string file = path("broken.xml");
  ASSERT_TRUE(testing_support::writeBytes(file, "<DriverInfo><Product><Name>Sample</Name></Product></DriverInfo>"));
  const HostRun refused = host({u"install", u"--product", file, u"--install-dir", path("app")});
  EXPECT_EQ(3, refused.status) << refused.output;
  EXPECT_TRUE(contains(refused.output, "Result: refused (result 3)")) << refused.output;
  EXPECT_FALSE(platform::exists(path("app")));

  // For wrong arguments the tests ask only for a failure, not for a particular status. none.xml is
  // never written, so it stands for a description that does not exist.
  EXPECT_NE(0, host({u"install"}).status);                          // --product is required
  EXPECT_NE(0, host({u"install", u"--product", path("none.xml")}).status);
  EXPECT_NE(0, host({u"frobnicate"}).status);
  const HostRun help = host({u"--help"});
  EXPECT_EQ(0, help.status);
  for (const char* command : {"install", "update", "uninstall", "retry", "launch", "check-update", "updates", "log"}) {
    EXPECT_TRUE(contains(help.output, command)) << command;
  }
}

TEST_F(HostWorkflow, MissingWorkerLibraryFailsTheStart) {
  std::u16string worker = root_.commonFiles();
  // The u"" in front of DRAXEL_FILE joins with the macro's literal and makes it a char16_t string
  // like the other parts.
  for (const char16_t* part : {u"Corvane", u"Corvane Desktop Common", u"Orlith", u"" DRAXEL_FILE}) {
    worker += platform::pathSeparator();
    worker += part;
  }
  ASSERT_TRUE(platform::removeFile(worker));
  // This command needs no product and ends with 0 when the worker is present, so the failure here
  // comes from the removed library alone.
  const HostRun run = host({u"updates-enabled"});
  EXPECT_EQ(1, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "the workflow did not start")) << run.output;
}

}  // namespace
}  // namespace e2etest
