// veskin-host's command-line conventions and the requests it completes:
// usage errors, --version and --help, "list", an update into the folder of
// the installed product, descriptions in UTF-8 and UTF-16, and an
// unwritable log or state folder named to the user.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

// Runs the host program as a child process through the fixture's host() and judges it by its exit
// status and by pieces of its combined output, which contains() looks for. GoogleTest builds a new
// fixture object for each test, while runs within one test build on what the earlier ones left on
// disk. The order of runs therefore matters: an install has to succeed before list, update or
// uninstall has anything to find. Where a state cannot come from an ordinary run, the test makes
// it by hand, by rewriting Sample.manifest or by putting a plain file where a folder belongs.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Kept apart from the workflow codes expected further down (0, 3 and 10), so a command line that
// was turned away cannot pass for a workflow that ran and was refused.
constexpr int kUsageError = 64;

using HostCommandLine = EndToEnd;

// No row needs an installed product. The row with --cancel-at 2 names the same absent file as the
// row that expects "no product description file", yet its output still has to mention the option.
TEST_F(HostCommandLine, UsageErrorsExitWithTheirOwnCode) {
  struct Case {
    std::vector<std::u16string> args;
    std::string said;
  } cases[] = {
      {{u"frobnicate"}, "unknown command frobnicate"},
      {{}, "a command is required"},
      {{u"install"}, "--product"},
      {{u"install", u"--product", path("none.xml")}, "no product description file"},
      {{u"uninstall", u"--product", u"Sample", u"--retries", u"3"}, "--retries needs --retry-after"},
      {{u"install", u"--product", path("none.xml"), u"--cancel-at", u"2"}, "--cancel-at"},
      {{u"log", u"--level", u"loud"}, "unknown level loud"},
      {{u"log", u"--since", u"yesterday-ish"}, "--since"},
      {{u"log", u"--tail", u"-1"}, "--tail"},
      {{u"list", u"--json", u"--quiet"}, "--json and --quiet"},
  };
  for (const Case& c : cases) {
    const HostRun run = host(c.args);
    // Neither check below prints the whole output itself, so the trace adds it to whichever of
    // them fails.
    SCOPED_TRACE(run.output);
    EXPECT_EQ(kUsageError, run.status);
    EXPECT_TRUE(contains(run.output, c.said)) << c.said;
  }
}

TEST_F(HostCommandLine, VersionAndHelpTellWhatTheyShould) {
  const HostRun version = host({u"--version"});
  EXPECT_EQ(0, version.status) << version.output;
  // With position 0, rfind can match at the very start only, which makes this a "starts with"
  // check. The blank at the end requires the name to stand as a whole word before the version.
  EXPECT_EQ(0u, version.output.rfind("veskin-host ", 0)) << version.output;
  const HostRun help = host({u"--help"});
  EXPECT_EQ(0, help.status) << help.output;
  // The exit codes stand between blanks so that they match as whole numbers: " 0 " is not found
  // inside "10" or "100".
  for (const char* part : {"Exit codes:", " 0 ", " 64 ", " 131 ", "list", "--json", "--quiet", "--worker"}) {
    EXPECT_TRUE(contains(help.output, part)) << part << " in\n" << help.output;
  }
  // Every variable that the host or the library reads from the environment.
  std::vector<const char*> variables = {"VESKIN_WORKER_LIBRARY", "VESKIN_SYSLOG ", "VESKIN_JSON_LOG"};
#ifndef _WIN32
  // VESKIN_SYSLOG_SOCKET begins with the name VESKIN_SYSLOG, which is why the shorter entry above
  // carries a blank at its end: without it, help that listed the longer name alone would satisfy
  // both.
  for (const char* name : {"VESKIN_COMMON_FILES_DIR", "VESKIN_PROGRAM_FILES_DIR", "VESKIN_PROGRAM_DATA_DIR", "TMPDIR",
                           "XDG_CONFIG_HOME", "HOME", "LC_ALL", "LC_MESSAGES", "LANG", "VESKIN_DEBUG_OUTPUT",
                           "VESKIN_SYSLOG_SOCKET", "TZ"}) {
    variables.push_back(name);
  }
#endif
  // This has to stop the test when the heading is absent: find would then give npos, and substr
  // throws for a start beyond the end.
  ASSERT_TRUE(contains(help.output, "Environment (read by veskin-host and the bridge library):")) << help.output;
  // The names are sought from the heading onwards, so a variable that is mentioned earlier, say
  // beside an option, does not count as documented.
  const std::string environment = help.output.substr(help.output.find("Environment (read by"));
  for (const char* name : variables) EXPECT_TRUE(contains(environment, name)) << name << " in\n" << environment;
}

// Beta is installed before Alpha but has to be listed after it, so a listing in order of
// installation would fail.
TEST_F(HostCommandLine, ListShowsTheInstalledProductsWithVersionAndFolder) {
  const HostRun none = host({u"list"});
  EXPECT_EQ(0, none.status) << none.output;
  EXPECT_TRUE(contains(none.output, "No products are installed.")) << none.output;
  for (const char* name : {"Beta", "Alpha"}) {
    ProductFile product;
    product.name = name;
    // Alpha gets 2.10 and Beta 1.0. Both end in a zero that would be lost if a version were
    // handled as a decimal number, and the full lines expected below would then not be found.
    product.version = name[0] == 'A' ? "2.10" : "1.0";
    product.payload = path(std::string("payload-") + name);
    writeTree(product.payload, {{"a.txt", name}});
    ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path(std::string("app-") + name)})
                     .status);
  }
  const HostRun listed = host({u"list"});
  EXPECT_EQ(0, listed.status) << listed.output;
  // The line feed at the end is part of the match: the folder has to close the line, with nothing
  // after it.
  const size_t alpha = listed.output.find("Alpha 2.10 " + u8(path("app-Alpha")) + "\n");
  const size_t beta = listed.output.find("Beta 1.0 " + u8(path("app-Beta")) + "\n");
  ASSERT_NE(std::string::npos, alpha) << listed.output;
  ASSERT_NE(std::string::npos, beta) << listed.output;
  EXPECT_LT(alpha, beta) << listed.output;
}

// A record of an installed product that cannot be read (an emptied or cut
// file) is named, not passed over as if nothing were installed.
TEST_F(HostCommandLine, ListNamesARecordThatCannotBeRead) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);
  const std::u16string manifest = root_.programData() + platform::pathSeparator() + u"Corvane" +
                                  platform::pathSeparator() + u"Draxel" + platform::pathSeparator() + u"Sample.manifest";
  // Proves that the path built above is the one the install wrote to. With a wrong path, the loop
  // would create an unrelated file and leave the real record whole.
  ASSERT_TRUE(platform::exists(manifest));
  const std::string note = "the record of Sample (" + u8(manifest) + ") cannot be read";
  struct Case {
    const char* what;
    // A std::string with a length of its own, because the last row contains a zero byte: FF FE 00
    // is three bytes, but would be cut to two if it were built from a plain C string.
    std::string bytes;
  } cases[] = {{"emptied", ""}, {"cut after its first line", "name=Sample\n"}, {"not text", std::string("\xFF\xFE\x00", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(manifest, c.bytes));
    const HostRun listed = host({u"list"});
    // A damaged record does not make the command fail: list still exits with 0 and reports the
    // trouble as a note.
    EXPECT_EQ(0, listed.status) << listed.output;
    EXPECT_TRUE(contains(listed.output, note)) << listed.output;
    EXPECT_FALSE(contains(listed.output, "No products are installed.")) << listed.output;
    const HostRun json = host({u"list", u"--json"});
    // (The path's backslashes on Windows are escaped in JSON.)
    EXPECT_TRUE(contains(json.output, "\"notes\":[\"the record of Sample (")) << json.output;
    // The message is checked in two halves that leave out the path between them. The bracket
    // straight after the closing quote also shows that no further note follows.
    EXPECT_TRUE(contains(json.output, "Sample.manifest) cannot be read\"]")) << json.output;
  }
}

TEST_F(HostCommandLine, UpdateUsesTheFolderOfTheInstalledProduct) {
  ProductFile product;
  product.payload = path("payload-1.0");
  // old.txt exists in 1.0 only. The comparison of the whole tree after the update therefore fails
  // if the file is left behind, not just if a.txt is stale.
  writeTree(product.payload, {{"a.txt", "a"}, {"old.txt", "old"}});
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);
  // The copy keeps the name Sample, and that is what ties the update to the installed product, as
  // no --install-dir is passed with it.
  ProductFile newer = product;
  newer.version = "1.1";
  newer.payload = path("payload-1.1");
  writeTree(newer.payload, {{"a.txt", "a, better"}});
  const HostRun updated = host({u"update", u"--product", writeProduct(newer)});
  EXPECT_EQ(0, updated.status) << updated.output;
  EXPECT_EQ((Tree{{"a.txt", "a, better"}}), readTree(path("app")));
  EXPECT_TRUE(contains(host({u"list"}).output, "Sample 1.1 " + u8(path("app")))) << host({u"list"}).output;
  // Nothing installed: the folder is still required.
  ProductFile other = newer;
  other.name = "Other";
  EXPECT_EQ(3, host({u"update", u"--product", writeProduct(other)}).status);
}

// Swaps the two bytes of each unit that utf16File produced. The loop starts at 2 to skip the
// little-endian mark, which the FE FF already in place replaces: the text "A" comes in as FF FE 41
// 00 and goes out as FE FF 00 41.
std::string utf16be(const std::string& utf8) {
  std::string little = utf16File(utf8);
  std::string big = "\xFE\xFF";
  for (size_t i = 2; i + 1 < little.size(); i += 2) {
    big += little[i + 1];
    big += little[i];
  }
  return big;
}

TEST_F(HostCommandLine, DescriptionsInUtf8AndUtf16AreRead) {
  const std::u16string payload = path("payload");
  writeTree(payload, {{"a.txt", "a"}});
  // The description holds this path as its UpdateDescription, so the file stays in one place and
  // each row rewrites it in its own encoding.
  const std::u16string update = path("update.xml");
  // The argument changes the XML declaration and nothing else; turning the bytes into UTF-16 is
  // left to the rows of the table, which have to keep the two in step.
  const auto document = [&](const char* encoding) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding +
           "\"?>\r\n<DriverInfo>\r\n  <RequestInfo/>\r\n  <Product><Name>Sample</Name><Version>1.0</Version><Payload>" +
           u8(payload) + "</Payload><UpdateDescription>" + u8(update) +
           "</UpdateDescription></Product>\r\n</DriverInfo>\r\n";
  };
  // The UTF-8 rows cut this text after the first "?>", since a declaration of UTF-16 would
  // contradict their bytes; XML without a declaration is read as UTF-8. Version 1.1 is above the
  // installed 1.0, so check-update has something to offer.
  const std::string updateText = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Update><Version>1.1</Version></Update>";
  struct Case {
    const char* what;
    std::string description;
    std::string update;
  } cases[] = {
      {"UTF-8", document("UTF-8"), updateText.substr(updateText.find("?>") + 2)},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + document("UTF-8"), "\xEF\xBB\xBF" + updateText.substr(updateText.find("?>") + 2)},
      {"UTF-16LE with a byte-order mark", utf16File(document("UTF-16")), utf16File(updateText)},
      {"UTF-16BE with a byte-order mark", utf16be(document("UTF-16")), utf16be(updateText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string file = path("description.xml");
    ASSERT_TRUE(writeBytes(file, c.description));
    ASSERT_TRUE(writeBytes(update, c.update));
    const HostRun installed = host({u"install", u"--product", file, u"--install-dir", path("app")});
    EXPECT_EQ(0, installed.status) << installed.output;
    EXPECT_EQ("a", readBytes(path("app/a.txt")));
    const HostRun check = host({u"check-update", u"--product", u"Sample"});
    EXPECT_TRUE(contains(check.output, "An update is available.")) << check.output;
    // Leaves nothing installed for the next row, so that its install starts afresh and the a.txt
    // it reads is its own.
    EXPECT_EQ(0, host({u"uninstall", u"--product", file}).status);
  }
}

// The description a product was installed from still names it after an
// update: an uninstall given that file removes what is installed, as one
// given the bare name does (the host names the installed version).
TEST_F(HostCommandLine, UninstallWithTheDescriptionOfAnEarlierVersionRemovesTheInstalledOne) {
  ProductFile product;
  product.payload = path("payload-1.0");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string first = writeProduct(product);
  ASSERT_EQ(0, host({u"install", u"--product", first, u"--install-dir", path("app")}).status);
  ProductFile newer = product;
  newer.version = "1.1";
  newer.payload = path("payload-1.1");
  writeTree(newer.payload, {{"a.txt", "a, better"}});
  // Has to succeed: if 1.0 were still installed, the first description would match it exactly and
  // the uninstall below would prove nothing.
  ASSERT_EQ(0, host({u"update", u"--product", writeProduct(newer)}).status);
  const HostRun removed = host({u"uninstall", u"--product", first});
  EXPECT_EQ(0, removed.status) << removed.output;
  EXPECT_FALSE(platform::exists(path("app/a.txt")));
  // The file being gone is not enough; the product's record has to be gone from the listing too.
  EXPECT_FALSE(contains(host({u"list"}).output, "Sample")) << host({u"list"}).output;
}

// Records written before versions had to be dotted numbers hold versions
// of any text: one with markup characters, and one with a character that
// no XML document may hold, still uninstall by name.
TEST_F(HostCommandLine, UninstallByNameReadsAnyRecordedVersion) {
  const std::u16string manifest = root_.programData() + platform::pathSeparator() + u"Corvane" +
                                  platform::pathSeparator() + u"Draxel" + platform::pathSeparator() + u"Sample.manifest";
  // The second literal is written in two parts because a hex escape takes in every hex digit that
  // follows: "\x07beta" would swallow b, e and a.
  for (const std::string version : {"1.0 & <beta> \"q\" 'a'", "1.0\x07" "beta", "1.0\x1B"}) {
    SCOPED_TRACE(version);
    ProductFile product;
    product.payload = path("payload");
    writeTree(product.payload, {{"a.txt", "a"}});
    ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);
    std::string record = readBytes(manifest);
    // (The line ends as the record's lines end: LF or CR LF.)
    const size_t at = record.find("version=1.0\n") != std::string::npos ? record.find("version=1.0\n")
                                                                          : record.find("version=1.0\r\n");
    // Guards the replace below, which throws when it is given npos as its position.
    ASSERT_NE(std::string::npos, at) << record;
    // 11 is the length of "version=1.0", so the line ending after it stays as it was, be it LF or
    // CR LF.
    record.replace(at, 11, "version=" + version);
    ASSERT_TRUE(writeBytes(manifest, record));
    const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
    EXPECT_EQ(0, removed.status) << removed.output;
    EXPECT_FALSE(platform::exists(path("app/a.txt")));
  }
}

// The tests run with every right there is: a plain file where a folder
// should be stands for a folder that the user may not write.
TEST_F(HostCommandLine, AnUnwritableLogFolderIsNamed) {
  // The worker's folder is there already, and the Corvane folder with it.
  ASSERT_TRUE(platform::isDirectory(root_.commonFiles() + platform::pathSeparator() + u"Corvane"));
  // The file takes the place of the folder before the first run, so the host meets it when it
  // first wants to log.
  ASSERT_TRUE(writeBytes(logFolder(), "not a folder"));
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")});
  // Losing the log is only reported and the install still succeeds, unlike the state folder in the
  // next test, without which it is refused.
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "the log folder " + u8(logFolder()) + " is not writable")) << run.output;
}

TEST_F(HostCommandLine, AnUnwritableStateFolderIsNamed) {
  std::u16string state = root_.programData() + platform::pathSeparator() + u"Corvane";
  // Creates the parent only. The last part, Draxel, is then written as a plain file, which needs
  // an existing folder to stand in.
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(state));
  state += platform::pathSeparator();
  state += u"Draxel";
  ASSERT_TRUE(writeBytes(state, "not a folder"));
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")});
  // The worker gives up here, as an install it cannot record could not be found again by a later
  // list or uninstall.
  EXPECT_EQ(10, run.status) << run.output;
  EXPECT_TRUE(contains(run.output, "Reason: the worker cannot keep its records: its state folder " + u8(state) +
                                       " is missing or not writable"))
      << run.output;
}

}  // namespace
}  // namespace e2etest
