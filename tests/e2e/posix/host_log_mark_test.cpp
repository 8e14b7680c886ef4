// veskin-host prints the warnings of its own workflow, read back from the
// part of Install.log that this workflow wrote (from where the log ended
// when it began): not the warnings of an earlier workflow, also when the
// log rotates during the workflow, so that this workflow's records are
// partly in the new backup and partly in the new Install.log.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u8;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// An earlier workflow's records as another process left them: its start
// banner and a warning, logged by the thread id given, then INFO records
// up to about size bytes.
std::string earlierWorkflow(const std::string& thread, size_t size) {
  const std::string prefix = "01/03/27 10:00:00:000 | ";
  const std::string columns = " |  | Brennet | Veskin | ApplicationContext |  | Veskin | " + thread + " | ";
  std::string text = prefix + "[INFO]" + columns +
                     "************************* START Corvane Setup *************************\r\n" + prefix +
                     "[WARN]" + columns + "the earlier workflow's own warning\r\n";
  std::string bytes = "\xFF\xFE" + utf16(text);
  const std::string filler = utf16(prefix + "[INFO]" + columns + std::string(200, 'x') + "\r\n");
  while (bytes.size() + filler.size() <= size) bytes += filler;
  return bytes;
}

using HostLogMark = EndToEnd;

TEST_F(HostLogMark, OnlyThisWorkflowsWarningsAlsoAcrossARotation) {
  struct Case {
    const char* name;
    size_t size;      // of the earlier workflow's log
    size_t backups;   // dated backups after the workflow
  };
  // 10 MiB is the rotation limit at INFO: the second log passes it, and the
  // workflow's session rotates it when it opens the log, after the host
  // marked where the log ended.
  const Case cases[] = {{"a small log", 4096, 0}, {"a log past the rotation limit", 10485760 + 512, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string earlier = earlierWorkflow("1", c.size);
    const std::u16string folder = logFolder();
    const std::u16string log = folder + u"/Install.log";
    platform::createDirectoryTree(folder);
    ASSERT_TRUE(testing_support::writeBytes(log, earlier));
    const std::u16string dir = path(std::string("app-") + std::to_string(c.size));
    writeTree(dir, {{"mine.txt", "the user's"}});
    ProductFile product;
    product.payload = path("payload");
    writeTree(product.payload, {{"mine.txt", "ours"}});
    const HostRun run = host({u"install", u"--product", writeProduct(product), u"--install-dir", dir});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, "WARN: Kept ")) << run.output;
    EXPECT_TRUE(contains(run.output, "mine.txt")) << run.output;
    EXPECT_FALSE(contains(run.output, "the earlier workflow's own warning")) << run.output;
    size_t backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(u8(folder))) {
      const std::string name = entry.path().filename().string();
      backups += name.rfind("Install ", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
      if (name.rfind("Install ", 0) == 0) std::filesystem::remove(entry.path());
    }
    EXPECT_EQ(c.backups, backups);
    const HostRun again = host({u"uninstall", u"--product", u"Sample"});
    EXPECT_EQ(0, again.status) << again.output;
    EXPECT_FALSE(contains(again.output, "Kept ")) << again.output;
  }
}

}  // namespace
}  // namespace e2etest
