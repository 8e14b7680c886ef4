// Ctrl-C at the host on POSIX: SIGINT makes the host cancel the running
// install, which then leaves nothing behind; SIGTERM and SIGHUP (a closed
// terminal) are handled the same way. (On Windows the console's Ctrl-C
// cannot be sent to a child of a test program without a console.)
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;

TEST_F(EndToEnd, InterruptCancelsTheRunningInstall) {
  ProductFile product;
  product.payload = path("payload");
  Tree files;
  // Far more than the signal needs: ninety percent of the install (27 s)
  // is still to come when it is sent, however late.
  for (int i = 0; i < 600; ++i) files["part" + std::to_string(i)] = "x";
  writeTree(product.payload, files);
  product.paceMs = 50;
  const std::u16string dir = path("app");
  const std::u16string output = path("out.txt");
  platform::Process hostProcess =
      platform::Process::start(hostProgram(), {u"install", u"--product", writeProduct(product), u"--install-dir", dir}, output);
  ASSERT_TRUE(hostProcess.valid());
  ASSERT_TRUE(testing_support::waitUntil([&] { return readBytes(output).find("progress 10%") != std::string::npos; }))
      << readBytes(output);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(hostProcess.id()), SIGINT));
  EXPECT_EQ(2, hostProcess.wait(120000)) << readBytes(output);
  EXPECT_NE(std::string::npos, readBytes(output).find("Cancelling...")) << readBytes(output);
  EXPECT_FALSE(platform::exists(dir));
}

// One signal and the situation it arrives in; the name becomes the last part of the test's name.
struct Interruption {
  const char* name;
  int signal;
  bool update;  // interrupt an update of an installed version; else a first install
};

class HostSignal : public EndToEnd, public ::testing::WithParamInterface<Interruption> {};

TEST_P(HostSignal, CancelsUndoesLogsAndEndsWithTheCancelResult) {
  const Interruption& c = GetParam();
  const std::u16string dir = path("app");
  Tree before;
  if (c.update) {
    ProductFile first;
    first.payload = path("payload-1");
    writeTree(first.payload, {{"a.txt", "one"}, {"old/b.txt", "b"}});
    const std::u16string out = path("first.txt");
    platform::Process installed =
        platform::Process::start(hostProgram(), {u"install", u"--product", writeProduct(first), u"--install-dir", dir}, out);
    ASSERT_EQ(0, installed.wait(120000)) << readBytes(out);
    before = readTree(dir);
  }
  ProductFile product;
  product.version = c.update ? "2.0" : "1.0";
  product.payload = path("payload");
  Tree files;
  // Far more than the signal needs: ninety percent of the install (27 s)
  // is still to come when it is sent, however late.
  for (int i = 0; i < 600; ++i) files["part" + std::to_string(i)] = "x";
  files["a.txt"] = "two";
  writeTree(product.payload, files);
  product.paceMs = 50;
  const std::u16string output = path("out.txt");
  platform::Process hostProcess = platform::Process::start(
      hostProgram(), {c.update ? u"update" : u"install", u"--product", writeProduct(product), u"--install-dir", dir}, output);
  ASSERT_TRUE(hostProcess.valid());
  ASSERT_TRUE(testing_support::waitUntil([&] { return readBytes(output).find("progress 10%") != std::string::npos; }))
      << readBytes(output);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(hostProcess.id()), c.signal));
  EXPECT_EQ(2, hostProcess.wait(120000)) << readBytes(output);
  EXPECT_EQ(before, readTree(dir));
  if (!c.update) {
    EXPECT_FALSE(platform::exists(dir));
  }
  bool logged = false;
  for (const Record& record : records()) {
    if (record.level == "[ERROR]" && record.message.find("was cancelled") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged) << logText();
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignal,
                         ::testing::Values(Interruption{"TermDuringInstall", SIGTERM, false},
                                           Interruption{"HangUpDuringInstall", SIGHUP, false},
                                           Interruption{"TermDuringUpdate", SIGTERM, true},
                                           Interruption{"HangUpDuringUpdate", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2etest
