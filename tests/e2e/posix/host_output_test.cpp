// Where veskin-host's words go: results on standard output, failures on
// standard error, and a result that cannot be written (/dev/full) ends with
// a failure; and an installed tree (bin/, lib/, lib/veskin/) whose worker
// is not in the common files works as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

struct Split {
  int status = -1;
  std::string out, err;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HostOutput : public EndToEnd {
 protected:
  // Runs the host with its standard output sent where the shell says
  // ("/dev/full", or a file), and its standard error into a file.
  Split split(const std::vector<std::u16string>& args, const std::string& output = "") {
    static int runs = 0;
    const std::u16string out = path("out-" + std::to_string(++runs) + ".txt");
    const std::u16string err = path("err-" + std::to_string(runs) + ".txt");
    std::vector<std::u16string> shell = {u"-c", u"exec \"$0\" \"$@\" >\"" + (output.empty() ? out : u16(output)) + u"\"",
                                         hostProgram()};
    shell.insert(shell.end(), args.begin(), args.end());
    platform::Process child = platform::Process::start(u"/bin/sh", shell, err);
    Split run;
    if (!child.valid()) {
      ADD_FAILURE() << "cannot start the shell";
      return run;
    }
    run.status = child.wait(120000);
    if (run.status == -1) child.terminate();
    if (output.empty()) run.out = readBytes(out);
    run.err = readBytes(err);
    return run;
  }
};

TEST_F(HostOutput, AListThatCannotBeWrittenFails) {
  const Split full = split({u"list"}, "/dev/full");
  EXPECT_EQ(1, full.status) << full.err;
  EXPECT_TRUE(contains(full.err, "cannot write the result to standard output: No space left on device")) << full.err;
  const Split json = split({u"list", u"--json"}, "/dev/full");
  EXPECT_EQ(1, json.status) << json.err;
  const Split fine = split({u"list"});
  EXPECT_EQ(0, fine.status) << fine.err;
  EXPECT_EQ("", fine.err);
  EXPECT_TRUE(contains(fine.out, "No products are installed.")) << fine.out;
}

TEST_F(HostOutput, FailuresGoToStandardErrorAndResultsToStandardOutput) {
  const struct {
    const char* what;
    std::vector<std::u16string> args;
    std::string failure;
  } cases[] = {
      {"usage", {u"install", u"--prodct", u"x"}, "unknown option --prodct"},
      {"no worker", {u"--worker", path("none.so"), u"updates-enabled"}, "the workflow did not start (result 1)"},
      {"no bridge", {u"--library", path("none.so"), u"updates-enabled"}, "the bridge library cannot be loaded: " + u8(path("none.so"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Split text = split(c.args);
    EXPECT_TRUE(contains(text.err, "veskin-host: " + c.failure)) << text.err;
    EXPECT_FALSE(contains(text.out, c.failure)) << text.out;
    std::vector<std::u16string> args = c.args;
    args.insert(args.begin(), u"--json");
    const Split json = split(args);
    // Standard output holds the JSON object alone.
    ASSERT_FALSE(json.out.empty()) << json.err;
    EXPECT_EQ('{', json.out.front()) << json.out;
    EXPECT_EQ("}\n", json.out.substr(json.out.size() - 2)) << json.out;
    EXPECT_EQ(json.out.size() - 1, json.out.find('\n')) << "one line only: " << json.out;
  }
}

// The layout of `cmake --install`, the .tar.gz and the .deb, with the
// common files at their default place: the host names the worker installed
// beside it to the bridge.
TEST_F(HostOutput, AnInstalledTreeFindsItsOwnWorker) {
  const std::u16string standard = u"/opt/common/Corvane/Corvane Desktop Common/Orlith/" DRAXEL_FILE;
  if (platform::fileKind(standard) != platform::FileKind::Missing) GTEST_SKIP() << "a worker is installed at " << u8(standard);
  const std::u16string self = testing_support::siblingProgram(u"x");
  const std::u16string built = self.substr(0, platform::pathFindFileName(self));
  for (const char* folder : {"tree/bin", "tree/lib/veskin"}) {
    const uint32_t made = platform::createDirectoryTree(path(folder));
    ASSERT_TRUE(made == platform::kErrorSuccess || made == platform::kErrorAlreadyExists);
  }
  const std::u16string host = path("tree/bin/veskin-host");
  ASSERT_TRUE(platform::copyFile(hostProgram(), host));
  ASSERT_TRUE(platform::copyFile(built + u"" VESKIN_BRIDGE_FILE, path("tree/lib/" VESKIN_BRIDGE_FILE)));
  ASSERT_TRUE(platform::copyFile(built + u"" DRAXEL_FILE, path("tree/lib/veskin/" DRAXEL_FILE)));
  const std::u16string common = platform::environmentVariable(u"VESKIN_COMMON_FILES_DIR");
  testing_support::setEnvironment("VESKIN_COMMON_FILES_DIR", u"");
  const HostRun installed = run(host, {u"updates-enabled"});
  testing_support::setEnvironment("VESKIN_COMMON_FILES_DIR", common);
  EXPECT_EQ(0, installed.status) << installed.output;
  EXPECT_TRUE(contains(installed.output, "Product updates enabled: true")) << installed.output;
  // With the common files set, their worker is the one: none there, none loaded.
  ASSERT_TRUE(platform::removeFile(root_.commonFiles() + u"/Corvane/Corvane Desktop Common/Orlith/" DRAXEL_FILE));
  const HostRun set = run(host, {u"updates-enabled"});
  EXPECT_EQ(1, set.status) << set.output;
  EXPECT_TRUE(contains(set.output, "is not there")) << set.output;
}

}  // namespace
}  // namespace e2etest
