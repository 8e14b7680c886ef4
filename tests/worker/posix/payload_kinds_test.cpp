// Payload entries that are neither regular files nor folders (POSIX only:
// FIFOs, sockets and symbolic links made without privileges). Each ends the
// install with an error naming it, before anything is copied; nothing opens
// a FIFO and waits for a writer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "worker/worker_harness.h"

namespace workertest {
namespace {

using testing_support::u8;

struct OddEntry {
  const char* name;
  const char* entry;  // relative to the payload
  std::function<bool(const std::string& path, const std::string& outside)> make;
};

bool makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the socket file stays
  return bound;
}

const OddEntry kOddEntries[] = {
    {"Fifo", "lib/pipe", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0644) == 0; }},
    {"Socket", "lib/sock", [](const std::string& p, const std::string&) { return makeSocket(p); }},
    {"LinkToAFileOutside", "lib/passwd",
     [](const std::string& p, const std::string& outside) { return ::symlink((outside + "/secret.txt").c_str(), p.c_str()) == 0; }},
    {"LinkToAFolderOutside", "lib/elsewhere",
     [](const std::string& p, const std::string& outside) { return ::symlink(outside.c_str(), p.c_str()) == 0; }},
    {"LinkInsideThePayload", "lib/again",
     [](const std::string& p, const std::string&) { return ::symlink("a.txt", p.c_str()) == 0; }},
};

class WorkerPayloadKinds : public WorkerTest, public ::testing::WithParamInterface<OddEntry> {};

TEST_P(WorkerPayloadKinds, EndsTheInstallNamingTheEntryAndCopiesNothing) {
  const OddEntry& c = GetParam();
  // Short paths: a socket's name must fit in sockaddr_un.
  Product p = product({{"a.txt", "a"}, {"lib/a.txt", "a"}, {"z.txt", "z"}});
  writeTree(path("outside"), {{"secret.txt", "secret"}});
  ASSERT_TRUE(c.make(u8(p.payload) + "/" + c.entry, u8(path("outside"))));

  ASSERT_EQ(0, install(p));
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_FAILED, done.type);
  EXPECT_EQ(3, done.result);
  EXPECT_FALSE(platform::exists(p.installDir));
  bool named = false;
  for (const LogRecord& record : logRecords()) {
    if (record.level == 50 && u8(record.message).find(c.entry) != std::string::npos) named = true;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(4, uninstall(p.name));
}

INSTANTIATE_TEST_SUITE_P(Entries, WorkerPayloadKinds, ::testing::ValuesIn(kOddEntries),
                         [](const ::testing::TestParamInfo<OddEntry>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace workertest
