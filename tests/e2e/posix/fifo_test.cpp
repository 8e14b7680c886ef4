// A FIFO where a file should be: the host's product description, an
// installed product's update description and the install log are read (and
// the log's folder probed) only as regular files, so a FIFO that nobody
// writes never holds the host up. (Windows has no FIFOs in its folders.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::setEnvironment;
using testing_support::u8;

class FifoInsteadOfAFile : public EndToEnd {
 protected:
  std::u16string makeFifo(const std::string& name) const {
    const std::u16string fifo = path(name);
    EXPECT_EQ(0, ::mkfifo(u8(fifo).c_str(), 0644));
    return fifo;
  }

  // The host's run, ended by the test if it is still waiting after a
  // generous while (it should end at once).
  HostRun bounded(const std::vector<std::u16string>& args) const {
    const std::u16string output = path("bounded-output.txt");
    platform::Process child = platform::Process::start(hostProgram(), args, output);
    HostRun run;
    if (!child.valid()) {
      ADD_FAILURE() << "cannot start the host";
      return run;
    }
    run.status = child.wait(60000);
    if (run.status == -1) {
      child.terminate();
      child.wait(60000);
    }
    run.output = readBytes(output);
    return run;
  }
};

TEST_F(FifoInsteadOfAFile, AProductDescriptionThatIsAFifoIsRefusedAtOnce) {
  const std::u16string fifo = makeFifo("description.xml");
  struct Case {
    const char* what;
    std::vector<std::u16string> args;
  } cases[] = {
      {"install", {u"install", u"--product", fifo, u"--install-dir", path("app")}},
      {"update", {u"update", u"--product", fifo, u"--install-dir", path("app")}},
      {"uninstall", {u"uninstall", u"--product", fifo}},
      {"check-update", {u"check-update", u"--product", fifo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = bounded(c.args);
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(u8(fifo) + " is not a regular file")) << run.output;
  }
  EXPECT_FALSE(platform::exists(path("app")));
}

TEST_F(FifoInsteadOfAFile, AnUpdateDescriptionThatIsAFifoOffersNoUpdate) {
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  product.updateDescription = makeFifo("update.xml");
  ASSERT_EQ(0, host({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")}).status);
  const HostRun check = bounded({u"check-update", u"--product", u"Sample"});
  EXPECT_EQ(0, check.status) << check.output;
  EXPECT_NE(std::string::npos, check.output.find("No update is available.")) << check.output;
  const HostRun updates = bounded({u"updates"});
  EXPECT_EQ(0, updates.status) << updates.output;
  EXPECT_NE(std::string::npos, updates.output.find("No updates are available.")) << updates.output;
}

// Install.log replaced by a FIFO: the reader refuses it as no install log,
// and a workflow (whose records the library does not write there) ends and
// says that the log folder took no records.
TEST_F(FifoInsteadOfAFile, AnInstallLogThatIsAFifoHoldsNothingUp) {
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(logFolder()));
  const std::u16string log = logFolder() + platform::pathSeparator() + u"Install.log";
  ASSERT_EQ(0, ::mkfifo(u8(log).c_str(), 0644));
  const std::u16string other = makeFifo("other.log");
  struct Case {
    const char* what;
    std::vector<std::u16string> args;
  } cases[] = {
      {"log --file", {u"log", u"--file", other}},
      {"log --folder", {u"log", u"--folder", logFolder()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = bounded(c.args);
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("is not an install log")) << run.output;
  }
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const HostRun installed = bounded({u"install", u"--product", writeProduct(product), u"--install-dir", path("app")});
  EXPECT_EQ(0, installed.status) << installed.output;
  EXPECT_NE(std::string::npos, installed.output.find("the log folder " + u8(logFolder()) + " is not writable"))
      << installed.output;
}

// A FIFO where the bridge looks for a file of its own: the user's language
// preference (read for the request's InstallLanguage and the log's header)
// and the version resource of the Quen program (the log's header). Root may
// run with a user's HOME or XDG_CONFIG_HOME, so the first is anybody's to
// plant; neither may hold an install or a query up.
TEST_F(FifoInsteadOfAFile, ALanguagePreferenceOrAProgramThatIsAFifoHoldsNothingUp) {
  const std::u16string config = path("config");
  setEnvironment("XDG_CONFIG_HOME", config);
  struct Restore {
    ~Restore() { testing_support::setEnvironment("XDG_CONFIG_HOME", u""); }
  } restore;
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(config + u"/Corvane/Lorvic"));
  ASSERT_EQ(0, ::mkfifo(u8(config + u"/Corvane/Lorvic/FennickLangPref").c_str(), 0644));
  const std::u16string quen = platform::environmentVariable(u"VESKIN_PROGRAM_FILES_DIR") + u"/Corvane/Corvane Fennick/Quen";
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(quen));
  ASSERT_EQ(0, ::mkfifo(u8(quen + u"/Fennick.exe").c_str(), 0644));

  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, {{"a.txt", "a"}});
  const std::u16string description = writeProduct(product);
  struct Case {
    const char* what;
    std::vector<std::u16string> args;
  } cases[] = {
      {"install", {u"install", u"--product", description, u"--install-dir", path("app")}},
      {"updates-enabled", {u"updates-enabled"}},
      {"uninstall", {u"uninstall", u"--product", u"Sample"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = bounded(c.args);
    EXPECT_EQ(0, run.status) << run.output;
  }
  EXPECT_FALSE(platform::exists(path("app")));
}

}  // namespace
}  // namespace e2etest
