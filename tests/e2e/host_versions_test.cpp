// Versions through the real host, bridge and worker: a version is dotted
// numbers, and a lower version replaces an installed one only when the
// request allows a downgrade (veskin-host --allow-downgrade), as apt and
// msiexec refuse one unless asked.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"

namespace e2etest {
namespace {

using testing_support::u8;

// Drives the host program end to end to check which product versions it accepts and when it
// replaces an installed one. Each test fills in a ProductFile, writes its payload tree, passes the
// description to the host and judges the exit status, the printed text and, in places, the files
// on disk. In these tests status 0 is success, 3 a malformed version and 13 a refused downgrade.
// The downgrade cases come from one table, and each starts from a fresh install of 2.10 with one
// file deleted.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using HostVersions = EndToEnd;

TEST_F(HostVersions, AVersionThatIsNotDottedNumbersIsRefusedNamingItAndTheRule) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  for (const char* version : {"one", "1..0", ".1", "1.", "1.0-beta", "1,0", "v2", "1 0"}) {
    SCOPED_TRACE(version);
    product.version = version;
    const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")});
    EXPECT_EQ(3, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, "Result: refused (result 3)")) << run.output;
    EXPECT_TRUE(contains(run.output, std::string("Version \"") + version + "\" is not a version")) << run.output;
    EXPECT_TRUE(contains(run.output, "dotted numbers")) << run.output;
    // The cases share one folder, so this holds only while every version before this one was
    // refused as well.
    EXPECT_FALSE(platform::exists(path("app"))) << run.output;
  }
  // Numbers of any length and with leading zeros are versions.
  for (const char* version : {"1", "1.0", "2.10.3", "007.0", "123456789012345678901234567890.1"}) {
    // These install over one another in the same folder without --allow-downgrade, so the list
    // must never step down: 1, 1.0, 2.10.3, 7.0, then the 30-digit number. Moving 2.10.3 after
    // 007.0 would turn its status into 13.
    SCOPED_TRACE(version);
    product.version = version;
    const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")});
    EXPECT_EQ(0, run.status) << run.output;
  }
}

// Installed 2.10; what each request over it does.
struct OverInstalled {
  // Becomes the test's name suffix, where GoogleTest takes only letters, digits and underscores,
  // and must be unique: hence Update2_9 rather than 2.9.
  const char* what;
  const char* command;
  const char* version;
  bool allow;
  int status;
  // The version the list command must show afterwards; a repair with 2.10.0 replaces the recorded
  // spelling 2.10.
  const char* installedAfter;
  const char* said;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OverInstalled.
void PrintTo(const OverInstalled& c, std::ostream* os) { *os << c.what; }

class HostDowngrade : public HostVersions, public ::testing::WithParamInterface<OverInstalled> {};

TEST_P(HostDowngrade, ALowerVersionNeedsAllowDowngrade) {
  const OverInstalled& c = GetParam();
  ProductFile installed;
  installed.version = "2.10";
  installed.payload = path("payload-2.10");
  // share/old.txt is missing from the next payload, so it tells the outcomes apart: gone after a
  // success, still there after a refusal.
  writeTree(installed.payload, {{"bin/tool", "2.10"}, {"share/old.txt", "old"}});
  const std::u16string dir = path("app");
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(installed), u"--install-dir", dir}).status);
  // A damaged install: the repair of the same version puts the file back.
  ASSERT_TRUE(platform::removeFile(path("app/bin/tool")));

  ProductFile next;
  next.version = c.version;
  next.payload = path("payload-next");
  writeTree(next.payload, {{"bin/tool", c.version}});
  // No --install-dir is given, even for install: the product must land in the folder of the
  // existing installation, which is read back below.
  std::vector<std::u16string> args = {testing_support::u16(c.command), u"--product", writeProduct(next)};
  if (c.allow) args.push_back(u"--allow-downgrade");
  const HostRun run = host(args);
  EXPECT_EQ(c.status, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, c.said)) << c.said << " in\n" << run.output;

  const HostRun list = host({u"list"});
  // The trailing space ends the version, so that 2.10 does not match a listed 2.10.0.
  EXPECT_TRUE(contains(list.output, std::string("Sample ") + c.installedAfter + " ")) << list.output;
  Tree expected;
  if (c.status == 0) {
    expected = {{"bin/", ""}, {"bin/tool", c.version}};
  } else {
    // Refused: nothing changed, the damage included.
    expected = {{"bin/", ""}, {"share/", ""}, {"share/old.txt", "old"}};
  }
  EXPECT_EQ(expected, readTree(dir)) << run.output;
  // A refusal leaves nothing to retry.
  if (c.status == 13) {
    EXPECT_EQ(8, host({u"retry"}).status);
  }
}

// 2.9 against 2.10 shows that parts compare as numbers: 9 is below 10, though as text "2.9" sorts
// after "2.10".
INSTANTIATE_TEST_SUITE_P(
    Requests, HostDowngrade,
    ::testing::Values(
        OverInstalled{"Update2_9", "update", "2.9", false, 13, "2.10",
                      "Sample 2.10 is installed, which is newer than 2.9"},
        OverInstalled{"Install2_9", "install", "2.9", false, 13, "2.10", "--allow-downgrade"},
        OverInstalled{"Update2_9Allowed", "update", "2.9", true, 0, "2.9", "Result: succeeded"},
        OverInstalled{"Install1Allowed", "install", "1", true, 0, "1", "Result: succeeded"},
        OverInstalled{"Update2_11", "update", "2.11", false, 0, "2.11", "Result: succeeded"},
        OverInstalled{"SameVersionRepairs", "update", "2.10.0", false, 0, "2.10.0", "Result: succeeded"}),
    [](const ::testing::TestParamInfo<OverInstalled>& info) { return std::string(info.param.what); });

TEST_F(HostVersions, TheRefusalSaysWhatToDoInWordsAndJson) {
  ProductFile installed;
  installed.version = "3.0";
  installed.payload = path("payload");
  writeTree(installed.payload, {{"a.txt", "a"}});
  const std::u16string dir = path("app");
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(installed), u"--install-dir", dir}).status);
  // Only the version differs from the installed product, so nothing else can cause the refusal.
  ProductFile older = installed;
  older.version = "2.0";
  const HostRun run = host({u"update", u"--product", writeProduct(older)});
  EXPECT_EQ(13, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "Result: refused (result 13)")) << run.output;
  EXPECT_TRUE(contains(run.output, "Reason: a newer version of the product is installed")) << run.output;
  // The same request can be repeated because the refusal above left 3.0 installed.
  const HostRun json = host({u"update", u"--json", u"--product", writeProduct(older)});
  EXPECT_EQ(13, json.status) << json.output;
  EXPECT_TRUE(contains(json.output, "\"exitCode\":13")) << json.output;
  EXPECT_TRUE(contains(json.output, "Sample 3.0 is installed, which is newer than 2.0")) << json.output;
  const HostRun help = host({u"update", u"--help"});
  EXPECT_TRUE(contains(help.output, "--allow-downgrade")) << help.output;
}

}  // namespace
}  // namespace e2etest
