// A host that calls tolv_endWorkflow from inside its own event callback:
// on the worker's thread (completion and progress events) and on its own
// thread (an update check answers before the action returns). The workflow
// ends whole and the process lives on.
#include <gtest/gtest.h>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;

struct EndCase {
  const char* name;
  const char16_t* mode;
  bool installed;  // what the install folder holds afterwards
};

class EndInCallback : public EndToEnd, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndInCallback, FinishesTheWorkflowAndReturns) {
  const EndCase& c = GetParam();
  ProductFile product;
  product.payload = path("payload");
  Tree files;
  for (int i = 0; i < 20; ++i) files["part" + std::to_string(i)] = "x";
  writeTree(product.payload, files);
  product.paceMs = 20;
  const std::u16string description = writeProduct(product);
  const std::u16string dir = path("app");
  std::vector<std::u16string> args = {c.mode, description, dir};
  if (std::u16string(c.mode) == u"check") {
    ASSERT_EQ(0, host({u"install", u"--product", description, u"--install-dir", dir}).status);
    args = {c.mode, u"Sample"};
  }
  const std::u16string output = path("callback-host.txt");
  platform::Process child = platform::Process::start(testing_support::siblingProgram(u"callback_host"), args, output);
  ASSERT_TRUE(child.valid());
  EXPECT_EQ(0, child.wait(180000)) << readBytes(output);

  EXPECT_EQ(c.installed, platform::exists(dir));
  if (c.installed) {
    EXPECT_EQ(files.size(), readTree(dir).size());
  }
  // The workflow's last record is its end banner, written once per start.
  const std::vector<Record> all = records();
  ASSERT_FALSE(all.empty());
  size_t ends = 0;
  for (const Record& record : all) {
    if (record.message.find("END Corvane Setup") != std::string::npos) ++ends;
  }
  EXPECT_EQ(std::u16string(c.mode) == u"check" ? 2u : 1u, ends) << logText();
  EXPECT_NE(std::string::npos, all.back().message.find("END Corvane Setup")) << logText();
}

INSTANTIATE_TEST_SUITE_P(Events, EndInCallback,
                         ::testing::Values(EndCase{"Completion", u"completion", true},
                                           EndCase{"Progress", u"progress", false},
                                           EndCase{"CheckOnTheCallersThread", u"check", true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2etest
