// What veskin-host says when something is wrong: a worker library that is
// missing, no library or no worker (with the path tried and the reason), a
// worker named with --worker, usage errors that name what was wrong (also
// in JSON), a bridge that cannot be loaded, and a summary page that this
// run could not write; a description that does not parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::u16;
using testing_support::u8;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::u16string builtFile(const std::u16string& name) {
  const std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, platform::pathFindFileName(self)) + name;
}

using HostMessages = EndToEnd;

TEST_F(HostMessages, AWorkerThatCannotBeUsedIsNamedWithTheReason) {
  const std::u16string garbage = path("garbage-" DRAXEL_FILE);
  ASSERT_TRUE(testing_support::writeBytes(garbage, "no library, only text"));
  // A real library that is no worker: the bridge itself, as a plain file.
  const std::u16string bridge = path("bridge-" DRAXEL_FILE);
  ASSERT_TRUE(platform::copyFile(builtFile(u"" VESKIN_BRIDGE_FILE), bridge));
  std::string loaderReason;
  ASSERT_EQ(nullptr, platform::loadLibrary(garbage, &loaderReason));
  const struct {
    const char* what;
    std::u16string worker;
    std::string said;
  } cases[] = {
      {"missing", path("none-" DRAXEL_FILE),
       "The worker library " + u8(path("none-" DRAXEL_FILE)) + " is not there: install the worker in that folder, or "
       "name its file in VESKIN_WORKER_LIBRARY (veskin-host: --worker)"},
      {"no library", garbage, "The worker library " + u8(garbage) + " cannot be loaded: " + loaderReason},
      {"no worker", bridge, "The library " + u8(bridge) + " is not a worker: it has no export draxelCreateSession"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = host({u"--worker", c.worker, u"updates-enabled"});
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, "the workflow did not start (result 1): " + c.said)) << run.output;
    EXPECT_FALSE(contains(run.output, "is the worker library in place?")) << run.output;
    // A file that is there is never reported as missing.
    if (c.worker != cases[0].worker) EXPECT_FALSE(contains(run.output, "No such file")) << run.output;
    const HostRun json = host({u"--json", u"--worker", c.worker, u"updates-enabled"});
    EXPECT_TRUE(contains(json.output, "\"errors\":[\"The ")) << json.output;
  }
}

TEST_F(HostMessages, AWorkerNamedByOptionOrEnvironmentIsLoaded) {
  // Nothing at the common files' place: the worker is elsewhere.
  std::u16string standard = root_.commonFiles();
  for (const char16_t* part : {u"Corvane", u"Corvane Desktop Common", u"Orlith", u"" DRAXEL_FILE}) {
    standard += platform::pathSeparator();
    standard += part;
  }
  const std::u16string worker = path("elsewhere-" DRAXEL_FILE);
  ASSERT_TRUE(platform::copyFile(standard, worker));
  ASSERT_TRUE(platform::removeFile(standard));
  ASSERT_NE(0, host({u"updates-enabled"}).status);
  const HostRun named = host({u"--worker", worker, u"updates-enabled"});
  EXPECT_EQ(0, named.status) << named.output;
  EXPECT_TRUE(contains(named.output, "Product updates enabled: true")) << named.output;
  testing_support::setEnvironment("VESKIN_WORKER_LIBRARY", worker);
  const HostRun fromEnvironment = host({u"updates-enabled"});
  testing_support::setEnvironment("VESKIN_WORKER_LIBRARY", u"");
  EXPECT_EQ(0, fromEnvironment.status) << fromEnvironment.output;
}

TEST_F(HostMessages, UsageErrorsNameWhatWasWrongInTextAndJson) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string description = writeProduct(product);
  const struct {
    std::vector<std::u16string> args;
    std::string said;
  } cases[] = {
      {{u"install", u"--prodct", description}, "unknown option --prodct"},
      {{u"--mode", u"abc", u"updates-enabled"}, "--mode abc is no session mode"},
      {{u"install", u"--product", path("payload")}, "--product " + u8(path("payload")) + " is a folder"},
      {{u"instal"}, "unknown command instal"},
      {{u"log", u"--thread", u"abc"}, "--thread abc is no thread id"},
      {{u"log", u"--tail", u"-1"}, "--tail -1 is no number of records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const HostRun run = host(c.args);
    EXPECT_EQ(64, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, c.said)) << run.output;
    EXPECT_FALSE(contains(run.output, "is required")) << run.output;
    EXPECT_FALSE(contains(run.output, "Could not convert")) << run.output;
    std::vector<std::u16string> args = c.args;
    args.push_back(u"--json");
    const HostRun json = host(args);
    EXPECT_EQ(64, json.status) << json.output;
    EXPECT_TRUE(contains(json.output, "\"outcome\":\"usage error\"")) << json.output;
    // (A path's backslashes on Windows are escaped in JSON.)
    std::string escaped;
    for (char ch : c.said) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_TRUE(contains(json.output, "\"errors\":[\"" + escaped)) << json.output;
  }
}

TEST_F(HostMessages, ABridgeThatCannotBeLoadedIsAnsweredInJson) {
  const HostRun run = host({u"--json", u"--library", path("none.lib"), u"updates-enabled"});
  EXPECT_EQ(1, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "{\"command\":\"updates-enabled\",\"outcome\":\"refused\"")) << run.output;
  EXPECT_TRUE(contains(run.output, "\"errors\":[\"the bridge library cannot be loaded: ")) << run.output;
}

// A page that cannot be written (a folder stands in its place) is not shown
// as this run's summary: the engineer would open an older one.
TEST_F(HostMessages, TheSummaryIsNamedOnlyWhenThisRunWroteIt) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string description = writeProduct(product);
  const HostRun first = host({u"install", u"--product", description, u"--install-dir", path("app")});
  ASSERT_EQ(0, first.status) << first.output;
  ASSERT_TRUE(contains(first.output, "Summary: ")) << first.output;
  const std::u16string page = root_.programData() + platform::pathSeparator() + u"Corvane" +
                              platform::pathSeparator() + u"Installer" + platform::pathSeparator() + u"Summary.htm";
  ASSERT_TRUE(platform::removeFile(page));
  const uint32_t made = platform::createDirectoryTree(page + platform::pathSeparator() + u"in-the-way");
  ASSERT_TRUE(made == platform::kErrorSuccess || made == platform::kErrorAlreadyExists);
  const HostRun second = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, second.status) << second.output;
  EXPECT_FALSE(contains(second.output, "Summary: ")) << second.output;
  EXPECT_TRUE(contains(second.output, "the summary page " + u8(page) + " was not written by this run")) << second.output;
}

// A description that does not parse is named with the line and column
// where it broke, by the host (which knows the file) and in the worker's
// refusal.
TEST_F(HostMessages, ADescriptionThatDoesNotParseSaysWhereItBroke) {
  const std::u16string file = path("broken.xml");
  ASSERT_TRUE(testing_support::writeBytes(
      file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DriverInfo>\n  <RequestInfo/>\n  <Product><Name>S</Name>\n"
            "</DriverInfo>\n"));
  const HostRun run = host({u"install", u"--product", file, u"--install-dir", path("app")});
  EXPECT_EQ(3, run.status) << run.output;
  // Wine's msxml3 fills in no place for a failed load: there the file and
  // the component's reason are named.
  const std::string place = testing_support::runningUnderWine() ? "" : "line 5, column ";
  EXPECT_TRUE(contains(run.output, u8(file) + " is not an XML document: " + place)) << run.output;
  EXPECT_TRUE(contains(run.output, "the request is not an XML document (" + place)) << run.output;
}

}  // namespace
}  // namespace e2etest
