// Summary.htm is written only as a regular file. A FIFO at its path (the
// installer folder is shared by every installer of the machine) would hold
// the completion event up for good in open() while nobody reads it, and the
// host would never hear that its operation ended; with a reader it would get
// the page instead of the file. Either way it is refused at once, like a
// link, and the event goes on with the path that was tried. (Windows has no
// FIFOs in its folders.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

using testing_support::u8;

using SummaryFifoTest = BridgeTest;

// The suite's usual callback reads the page, which a FIFO would hold up.
struct Seen {
  int32_t kind, result;
  std::u16string summaryPath;
};
std::vector<Seen> g_seen;

void recordWithoutReading(const VeskinHostEvent* event) {
  g_seen.push_back({event->kind, event->result, event->summaryPath != nullptr ? u(event->summaryPath) : u""});
}

TEST_F(SummaryFifoTest, ACompletionNeverWritesItsPageIntoAFifo) {
  g_seen.clear();
  placeWorker();
  VeskinStartRecord record{recordWithoutReading};
  ASSERT_EQ(0, bridge_.startWorkflow(&record));
  ASSERT_TRUE(platform::createDirectoryTree(summaryFolder()) == platform::kErrorSuccess);
  const std::string fifo = u8(summaryFile());
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
  // A reader of the test's own, so that the code under test cannot block
  // in its open whatever it does; what reaches the FIFO shows what it did.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  script("install event 8 7 0 0 0\ninstall inline\n");
  EXPECT_EQ(0, action(u"install", u"<DriverInfo/>"));
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(4, g_seen[0].kind);
  EXPECT_EQ(7, g_seen[0].result);
  EXPECT_EQ(fifo, u8(g_seen[0].summaryPath));

  char buffer[256];
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  EXPECT_LE(n, 0) << "the summary page went into the FIFO: " << std::string(buffer, n > 0 ? size_t(n) : 0);
  ::close(reader);
  struct stat st;
  ASSERT_EQ(0, ::lstat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  EXPECT_EQ(7, endAndReadExitCode());
  // The refusal is in the log, with the path.
  const std::string text = logText();
  EXPECT_NE(std::string::npos, text.find("Failed to create file at path :" + fifo)) << text;
}

}  // namespace
}  // namespace bridgetest
