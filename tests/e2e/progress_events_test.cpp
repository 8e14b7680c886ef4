// How many progress events a host receives, through the real bridge and the
// real worker: at most one per percent of progress or per 50 ms, however
// many files the payload holds, and always the last one at 100 %.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;

struct Payload {
  const char* name;
  int smallFiles;        // of 16 bytes each
  size_t largeFileSize;  // 0: none; else one file first, the small ones after it empty
};

void PrintTo(const Payload& c, std::ostream* os) { *os << c.name; }

class ProgressEvents : public EndToEnd, public ::testing::WithParamInterface<Payload> {};

TEST_P(ProgressEvents, AreAtMostOnePerPercentOrPer50Ms) {
  const Payload& c = GetParam();
  ProductFile product;
  product.payload = path("payload");
  Tree files;
  if (c.largeFileSize > 0) files["a-large.bin"] = std::string(c.largeFileSize, 'L');
  for (int i = 0; i < c.smallFiles; ++i) {
    files["files/f" + std::to_string(i)] = c.largeFileSize > 0 ? std::string() : std::string(16, char('a' + i % 26));
  }
  writeTree(product.payload, files);
  const std::u16string dir = path("app");
  const std::u16string output = path("count.txt");
  platform::Process child = platform::Process::start(testing_support::siblingProgram(u"callback_host"),
                                                     {u"count", writeProduct(product), dir}, output);
  ASSERT_TRUE(child.valid());
  ASSERT_EQ(0, child.wait(testing_support::kEventBoundMs * 2)) << readBytes(output);
  const std::string said = readBytes(output);
  int count = 0;
  long long ms = -1;
  double last = -1.0;
  ASSERT_EQ(3, std::sscanf(said.c_str(), "progress %d %lld %lf", &count, &ms, &last)) << said;
  // 101 percents (0 to 100), the first and the last, and one per 50 ms of
  // the time between the first event and the last.
  EXPECT_LE(count, 103 + ms / 50) << said;
  EXPECT_GE(count, 2) << said;
  EXPECT_EQ(1.0, last) << said;
  EXPECT_EQ(files.size() + 1, readTree(dir).size());  // and the folder "files/"
}

INSTANTIATE_TEST_SUITE_P(Payloads, ProgressEvents,
                         ::testing::Values(Payload{"ManySmallFiles", 2000, 0},
                                           Payload{"ALargeFileThenManyEmptyOnes", 1000, 8u << 20}),
                         [](const ::testing::TestParamInfo<Payload>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2etest
