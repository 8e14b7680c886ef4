// Ctrl-C at the host on POSIX: SIGINT makes the host cancel the running
// install, which then leaves nothing behind. (On Windows the console's
// Ctrl-C cannot be sent to a child of a test program without a console.)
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
  for (int i = 0; i < 60; ++i) files["part" + std::to_string(i)] = "x";
  writeTree(product.payload, files);
  product.paceMs = 50;
  const std::u16string dir = path("app");
  const std::u16string output = path("out.txt");
  platform::Process hostProcess =
      platform::Process::start(hostProgram(), {u"install", u"--product", writeProduct(product), u"--install-dir", dir}, output);
  ASSERT_TRUE(hostProcess.valid());
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    testing_support::sleepMilliseconds(50);
    started = readBytes(output).find("progress 10%") != std::string::npos;
  }
  ASSERT_TRUE(started) << readBytes(output);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(hostProcess.id()), SIGINT));
  EXPECT_EQ(2, hostProcess.wait(120000)) << readBytes(output);
  EXPECT_NE(std::string::npos, readBytes(output).find("Cancelling...")) << readBytes(output);
  EXPECT_FALSE(platform::exists(dir));
}

}  // namespace
}  // namespace e2etest
