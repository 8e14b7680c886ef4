// Ctrl-C during a retry in a later session on POSIX: SIGINT cancels the
// repeated install as it cancels the install itself, and nothing stays.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::u8;

TEST_F(EndToEnd, InterruptCancelsARetryInALaterSession) {
  const std::u16string name = uniqueName("e2eintr");
  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  ChildProcess blocker;
  ASSERT_TRUE(blocker.start(program, {u"sleep"}));
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));
  ProductFile product;
  product.payload = path("payload");
  Tree files;
  // Far more than the signal needs: ninety percent of the install (27 s)
  // is still to come when it is sent, however late.
  for (int i = 0; i < 600; ++i) files["part" + std::to_string(i)] = "x";
  writeTree(product.payload, files);
  product.paceMs = 50;
  product.blocking = {u8(name)};
  const std::u16string dir = path("app");
  ASSERT_EQ(131, host({u"install", u"--product", writeProduct(product), u"--install-dir", dir}).status);
  blocker.kill();

  const std::u16string output = path("out.txt");
  platform::Process hostProcess = platform::Process::start(hostProgram(), {u"retry"}, output);
  ASSERT_TRUE(hostProcess.valid());
  ASSERT_TRUE(testing_support::waitUntil([&] { return readBytes(output).find("progress 10%") != std::string::npos; }))
      << readBytes(output);
  ASSERT_EQ(0, ::kill(static_cast<pid_t>(hostProcess.id()), SIGINT));
  EXPECT_EQ(2, hostProcess.wait(120000)) << readBytes(output);
  EXPECT_NE(std::string::npos, readBytes(output).find("Cancelling...")) << readBytes(output);
  EXPECT_NE(std::string::npos, readBytes(output).find("Result: cancelled")) << readBytes(output);
  EXPECT_FALSE(platform::exists(dir));
}

}  // namespace
}  // namespace e2etest
