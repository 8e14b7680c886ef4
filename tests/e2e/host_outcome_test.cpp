// What veskin-host tells its user, through the real host, bridge and worker:
// the warnings and errors of the workflow after the result, a sentence for
// each result, a cancel shown as such, a retry in a later session that runs
// like the operation it repeats, and the outcome as one JSON object.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

// Drives whole workflows through the host and checks how their results are worded, both as text
// and as JSON. Positions found in the output are compared where the order of messages matters, and
// countOf() serves where their number does. Runs within a test share one install root, so a failed
// install is there for a later retry and an installed product for a later uninstall. Two tests
// also start a copy of the probe program that blocks the workflow; it has to be listed before the
// run it should block and ended before the run that should get through.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" occurs
// twice in "aaaa". The part must not be empty, because an empty one matches without moving the
// search on.
size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each file is 32 copies of one letter, going round after 26: part0.bin holds a's, part25.bin z's
// and part26.bin a's again. The files are small; the slowness comes from the paceMs that callers
// set. Equal counts give equal trees, so a test can call this again for the expected result.
Tree slowFiles(int count) {
  Tree files;
  for (int i = 0; i < count; ++i) files["part" + std::to_string(i) + ".bin"] = std::string(32, char('a' + i % 26));
  return files;
}

using HostOutcome = EndToEnd;

TEST_F(HostOutcome, ASuccessThatKeptAFileShowsTheWarningAfterTheResult) {
  const std::u16string dir = path("app");
  // The user's file is in the folder before the install and shares its name with a payload file,
  // which is the clash that makes the install keep it and warn.
  writeTree(dir, {{"readme.txt", "the user's"}});
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"readme.txt", "ours"}, {"b.txt", "b"}});
  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir});
  ASSERT_EQ(0, run.status) << run.output;
  const size_t result = run.output.find("Result: succeeded");
  const size_t warning = run.output.find("WARN: Kept ");
  ASSERT_NE(std::string::npos, result) << run.output;
  ASSERT_NE(std::string::npos, warning) << run.output;
  EXPECT_LT(result, warning) << run.output;
  // Searched from the warning onwards, so that a mention of readme.txt earlier in the output does
  // not count.
  EXPECT_TRUE(contains(run.output.substr(warning), "readme.txt")) << run.output;
  // Only this workflow's: the earlier run's records are in the same log.
  const HostRun again = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, again.status) << again.output;
  EXPECT_FALSE(contains(again.output, "Kept ")) << again.output;
}

// Each failure through the real programs: its verdict, the sentence of its
// result and the record that the workflow logged about it.
TEST_F(HostOutcome, FailuresAreExplainedInWords) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string good = writeProduct(product);
  // This one is well-formed XML with a name and a version; its only trouble is a Payload folder
  // that does not exist, so the refusal has to come from checking the request and not from parsing
  // it.
  const std::u16string broken = path("broken.xml");
  ASSERT_TRUE(testing_support::writeBytes(
      broken, "<DriverInfo><Product><Name>Sample</Name><Version>1.0</Version><Payload>" + u8(path("nowhere")) +
                  "</Payload></Product></DriverInfo>"));
  // The rows share one install root and depend on their order. The uninstall needs a root where
  // Sample is not installed, and the retry follows two refusals yet expects to find nothing to
  // repeat.
  struct Case {
    const char* what;
    std::vector<std::u16string> args;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {"a payload that is no folder",
       {u"install", u"--product", broken, u"--install-dir", path("app")},
       3,
       {"Result: refused (result 3)", "Reason: the request was refused: the product description or the request is not usable",
        "ERROR: Install request refused: the product's Payload is not a folder"}},
      {"an uninstall of what is not installed",
       {u"uninstall", u"--product", u"Sample"},
       4,
       {"Result: refused (result 4)", "Reason: the product is not installed",
        "ERROR: Uninstall refused: no installed product named by the payload"}},
      {"a retry with nothing to repeat", {u"retry"}, 8, {"Result: refused (result 8)", "Reason: there was nothing to do"}},
      {"a launch without a launch command",
       {u"launch", u"--product", u"Sample"},
       7,
       {"Result: failed (result 7)", "Reason: the product's program could not be started", "ERROR: Sample has no launch command"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The launch row alone needs an installed product. Installing it before the loop would let the
    // uninstall row succeed instead of being refused with 4.
    if (c.status == 7) {
      ASSERT_EQ(0, host({u"install", u"--product", good, u"--install-dir", path("app")}).status);
    }
    const HostRun run = host(c.args);
    EXPECT_EQ(c.status, run.status) << run.output;
    for (const std::string& part : c.said) EXPECT_TRUE(contains(run.output, part)) << part << " in\n" << run.output;
    // The code printed for the user has to agree with the status that the process really returned.
    EXPECT_TRUE(contains(run.output, "Exit code: " + std::to_string(c.status))) << run.output;
  }
}

TEST_F(HostOutcome, ACancelIsShownAsCancelled) {
  ProductFile product;
  product.payload = path("payload");
  // Many files and a pace keep the install going long enough to be cancelled part way; a quick one
  // could be finished before the cancel took effect.
  writeTree(product.payload, slowFiles(40));
  product.paceMs = 60;
  const HostRun run =
      host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app"), u"--cancel-at", u"0.3"});
  EXPECT_EQ(2, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "Result: cancelled")) << run.output;
  EXPECT_TRUE(contains(run.output, "Reason: the operation was cancelled")) << run.output;
  // A cancel has a result number of its own, 2, and must not be worded like the failures, which
  // print "failed" with their number.
  EXPECT_FALSE(contains(run.output, "failed (result 2)")) << run.output;
  EXPECT_TRUE(contains(run.output, "ERROR: The install of Sample was cancelled")) << run.output;
}

TEST_F(HostOutcome, TheBridgesRejectionIsExplained) {
  std::u16string worker = root_.commonFiles();
  for (const char16_t* part : {u"Corvane", u"Corvane Desktop Common", u"Orlith", u"" DRAXEL_FILE}) {
    worker += platform::pathSeparator();
    worker += part;
  }
  // Only the worker is removed. The bridge still loads, so the message expected below is about a
  // call it rejected and not about a bridge that is absent.
  ASSERT_TRUE(platform::removeFile(worker));
  const HostRun run = host({u"updates-enabled"});
  EXPECT_EQ(1, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "the bridge rejected the call")) << run.output;
}

// A failure blocked by a running program, then a retry in a later session:
// it says what it repeats, shows the progress and can be cancelled half way
// like the install it repeats; the next retry finishes it.
TEST_F(HostOutcome, ARetryInALaterSessionRunsLikeTheOperationItRepeats) {
  // The worker is to find the blocker by its name, so the name has to be unique: a like-named
  // process of another test run would otherwise block this one.
  const std::u16string name = uniqueName("e2eretry");
  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  ChildProcess blocker;
  ASSERT_TRUE(blocker.start(program, {u"sleep"}));
  // A started process need not show up in the process list at once. Without the wait, the install
  // could look too early, find nothing in its way and succeed.
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, slowFiles(30));
  product.paceMs = 50;
  product.blocking = {u8(name)};
  const std::u16string dir = path("app");
  // This failure is the set-up for the rest: it leaves behind the operation that both retries
  // repeat.
  ASSERT_EQ(131, host({u"install", u"--product", writeProduct(product), u"--install-dir", dir}).status);
  // The blocker has to go before the retry, which would otherwise end with 131 again and never
  // reach the point of being cancelled.
  blocker.kill();

  const HostRun cancelled = host({u"retry", u"--product", u"Sample", u"--cancel-at", u"0.3"});
  EXPECT_EQ(2, cancelled.status) << cancelled.output;
  const size_t says = cancelled.output.find("Retrying the install of Sample");
  const size_t progress = cancelled.output.find("progress ");
  const size_t cancelling = cancelled.output.find("Cancelling...");
  ASSERT_NE(std::string::npos, says) << cancelled.output;
  ASSERT_NE(std::string::npos, progress) << cancelled.output;
  // The announcement has to come before any progress, so the user knows what is being repeated
  // while it runs.
  EXPECT_LT(says, progress);
  EXPECT_LT(progress, cancelling);
  EXPECT_TRUE(contains(cancelled.output, "Result: cancelled")) << cancelled.output;
  // The folder did not exist before the install, so undoing the cancelled retry has to remove the
  // folder itself and not just the files in it.
  EXPECT_FALSE(platform::exists(dir));

  // Without a product: the newest failure, named before it runs.
  const HostRun retried = host({u"retry"});
  EXPECT_EQ(0, retried.status) << retried.output;
  const size_t named = retried.output.find("Retrying the install of Sample (the newest failed operation)");
  ASSERT_NE(std::string::npos, named) << retried.output;
  EXPECT_LT(named, retried.output.find("progress 100%")) << retried.output;
  // Comparing whole trees shows that the retry copied all 30 files and that the cancelled attempt
  // left nothing extra.
  EXPECT_EQ(slowFiles(30), readTree(dir));
}

// --json: one object on standard output, whatever the command, with the
// result, the exit code, the words, the summary path, the warnings and the
// programs to close.
TEST_F(HostOutcome, JsonPrintsTheOutcomeAsOneObject) {
  const std::u16string name = uniqueName("e2ejson");
  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  const std::u16string dir = path("app");
  // The user's own a.txt is there to be kept, which gives the JSON below a warning to carry even
  // though the install succeeds.
  writeTree(dir, {{"a.txt", "the user's"}});
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}, {"b.txt", "b"}});
  // The name is listed as blocking from the start, but nothing runs under it yet, so the install
  // goes through and reports an empty conflictingProcesses.
  product.blocking = {u8(name)};
  const std::u16string file = writeProduct(product);

  const HostRun installed = host({u"install", u"--json", u"--product", file, u"--install-dir", dir});
  EXPECT_EQ(0, installed.status) << installed.output;
  ASSERT_FALSE(installed.output.empty());
  // Together with the count of line ends below, this shows that no text comes before the object
  // and no second line after it.
  EXPECT_EQ('{', installed.output.front()) << installed.output;
  EXPECT_EQ(1u, countOf(installed.output, "\n")) << installed.output;  // one line, no progress
  for (const char* part : {"\"command\":\"install\"", "\"outcome\":\"succeeded\"", "\"result\":0", "\"exitCode\":0",
                           "\"words\":\"the operation succeeded\"", "\"summary\":\"", "\"warnings\":[\"Kept ",
                           "\"errors\":[]", "\"conflictingProcesses\":[]"}) {
    EXPECT_TRUE(contains(installed.output, part)) << part << " in\n" << installed.output;
  }

  ChildProcess blocker;
  ASSERT_TRUE(blocker.start(program, {u"sleep"}));
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));
  const HostRun blocked = host({u"uninstall", u"--product", u"Sample", u"--json"});
  // Ended straight after the run it was to block, so that it cannot also block the quiet uninstall
  // at the end of the test.
  blocker.kill();
  EXPECT_EQ(131, blocked.status) << blocked.output;
  for (const std::string& part : {std::string("\"outcome\":\"failed\""), std::string("\"result\":131"),
                                  std::string("\"conflictingProcesses\":[\"") + u8(name) + "\"]"}) {
    EXPECT_TRUE(contains(blocked.output, part)) << part << " in\n" << blocked.output;
  }

  // The blocked uninstall must have left the product in place: it is still listed here and is
  // removed for real below.
  const HostRun listed = host({u"list", u"--json"});
  EXPECT_EQ(0, listed.status) << listed.output;
  // The match stops where the folder's value begins, because a path with backslashes would be
  // escaped in JSON.
  EXPECT_TRUE(contains(listed.output, "\"products\":[{\"name\":\"Sample\",\"version\":\"1.0\",\"folder\":\"")) << listed.output;

  const HostRun quiet = host({u"uninstall", u"--product", u"Sample", u"--quiet"});
  EXPECT_EQ(0, quiet.status) << quiet.output;
  // The output holds both stdout and stderr, so --quiet has to silence the two of them.
  EXPECT_EQ("", quiet.output);
}

}  // namespace
}  // namespace e2etest
