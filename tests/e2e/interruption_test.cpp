// Real host processes that overlap or die half way: one installation at a
// time across processes, and what a killed one left undone by the next.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Tree numberedFiles(int count) {
  Tree files;
  for (int i = 0; i < count; ++i) files["data/part" + std::to_string(i) + ".bin"] = std::string(64, char('a' + i % 26));
  return files;
}

bool holdsLeftovers(const Tree& tree) {
  for (const auto& entry : tree) {
    if (contains(entry.first, ".draxel-")) return true;
  }
  return false;
}

class HostOverlap : public EndToEnd {
 protected:
  // Draxel.ini in the worker's state folder.
  void writeWorkerSettings(const std::string& text) {
    std::u16string folder = root_.programData();
    for (const char16_t* part : {u"Corvane", u"Draxel"}) {
      folder += platform::pathSeparator();
      folder += part;
    }
    platform::createDirectoryTree(folder);
    ASSERT_TRUE(writeBytes(folder + platform::pathSeparator() + u"Draxel.ini", text));
  }

  // A host started in the background; its output goes to a file.
  platform::Process startHost(const std::vector<std::u16string>& args, const std::u16string& output) {
    platform::Process process = platform::Process::start(hostProgram(), args, output);
    EXPECT_TRUE(process.valid());
    return process;
  }

  // Waits (generously) until the host's output shows progress of at least
  // the given percentage.
  bool waitForProgress(const std::u16string& output, int percent) {
    for (int i = 0; i < 1200; ++i) {
      const std::string text = readBytes(output);
      for (size_t at = text.find("progress "); at != std::string::npos; at = text.find("progress ", at + 1)) {
        if (std::atoi(text.c_str() + at + 9) >= percent) return true;
      }
      testing_support::sleepMilliseconds(50);
    }
    return false;
  }

  std::string records(const std::string& level) const {
    std::string lines;
    for (const Record& record : EndToEnd::records()) {
      if (record.level == level) lines += record.message + "\n";
    }
    return lines;
  }
};

TEST_F(HostOverlap, ASecondInstallWaitsThenIsRefusedNamingTheHolder) {
  writeWorkerSettings("InstallLockWaitSeconds=1\n");
  ProductFile product;
  product.payload = path("payload");
  const Tree files = numberedFiles(40);
  writeTree(product.payload, files);
  product.paceMs = 100;  // four seconds at least: longer than the second one waits
  const std::u16string description = writeProduct(product);
  const std::u16string dir = path("app");
  const std::u16string firstOutput = path("first.txt");

  platform::Process first = startHost({u"install", u"--product", description, u"--install-dir", dir}, firstOutput);
  ASSERT_TRUE(waitForProgress(firstOutput, 5)) << readBytes(firstOutput);
  const HostRun second = host({u"install", u"--product", description, u"--install-dir", dir});
  EXPECT_EQ(11, second.status) << second.output;
  // The host says why in words, and names the holder from the error record.
  EXPECT_TRUE(contains(second.output, "Reason: another installation is in progress")) << second.output;
  EXPECT_TRUE(contains(second.output, "process " + std::to_string(first.id()))) << second.output;
  const std::string errors = records("[ERROR]");
  EXPECT_TRUE(contains(errors, "Another installation is in progress")) << errors;
  EXPECT_TRUE(contains(errors, "Sample")) << errors;
  EXPECT_TRUE(contains(errors, "process " + std::to_string(first.id()))) << errors;

  ASSERT_EQ(0, first.wait(180000)) << readBytes(firstOutput);
  Tree expected = files;
  expected["data/"] = "";
  EXPECT_EQ(expected, readTree(dir));
  // The record of the first install is whole: uninstall removes every file.
  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output;
  EXPECT_FALSE(platform::exists(dir));
}

// apt's "Waiting for cache lock": the host says once whom it waits for,
// while a real second process holds the lock, and goes on when it is free.
TEST_F(HostOverlap, AnOperationThatWaitsForTheLockSaysOnceForWhom) {
  writeWorkerSettings("InstallLockWaitSeconds=600\n");
  ProductFile holding;
  holding.payload = path("payload");
  writeTree(holding.payload, numberedFiles(2));
  holding.paceMs = 99999;  // holds the lock until the test ends it
  const std::u16string firstOutput = path("first.txt");
  platform::Process first =
      startHost({u"install", u"--product", writeProduct(holding), u"--install-dir", path("app")}, firstOutput);
  ASSERT_TRUE(waitForProgress(firstOutput, 50)) << readBytes(firstOutput);

  ProductFile other;
  other.name = "Other";
  other.payload = path("other-payload");
  const Tree files = numberedFiles(3);
  writeTree(other.payload, files);
  const std::u16string secondOutput = path("second.txt");
  platform::Process second =
      startHost({u"install", u"--product", writeProduct(other), u"--install-dir", path("other")}, secondOutput);
  const std::string line = "Waiting for the installation of Sample by process " + std::to_string(first.id()) +
                           " (install) ...";
  EXPECT_TRUE(testing_support::waitUntil([&]() { return contains(readBytes(secondOutput), line); }))
      << readBytes(secondOutput);
  // The holder goes (as a killed one does: the system frees its lock).
  ASSERT_TRUE(first.terminate());
  ASSERT_EQ(0, second.wait(testing_support::kEventBoundMs)) << readBytes(secondOutput);
  const std::string said = readBytes(secondOutput);
  size_t count = 0;
  for (size_t at = said.find("Waiting for"); at != std::string::npos; at = said.find("Waiting for", at + 1)) ++count;
  EXPECT_EQ(1u, count) << said;
  EXPECT_LT(said.find(line), said.find("Result: succeeded")) << said;
  Tree expected = files;
  expected["data/"] = "";
  EXPECT_EQ(expected, readTree(path("other")));
  // The log says it too, naming the holder.
  EXPECT_TRUE(contains(records("[INFO]"), "for the installation of Sample by process " + std::to_string(first.id())))
      << logText();
}

// What the operation after a killed install does with what it left.
struct AfterKill {
  const char* name;
  bool reinstall;  // install a smaller payload; else uninstall
};

class HostKilled : public HostOverlap, public ::testing::WithParamInterface<AfterKill> {};

TEST_P(HostKilled, NeverBlocksTheNextOperationWhichUndoesItsLeftovers) {
  const AfterKill& c = GetParam();
  ProductFile product;
  product.payload = path("payload");
  writeTree(product.payload, numberedFiles(40));
  product.paceMs = 100;
  const std::u16string dir = path("app");
  const std::u16string output = path("killed.txt");

  platform::Process killed = startHost({u"install", u"--product", writeProduct(product), u"--install-dir", dir}, output);
  ASSERT_TRUE(waitForProgress(output, 10)) << readBytes(output);
  ASSERT_TRUE(killed.terminate());
  ASSERT_TRUE(holdsLeftovers(readTree(dir)));

  if (c.reinstall) {
    ProductFile smaller;
    smaller.version = "1.1";
    smaller.payload = path("payload-small");
    const Tree files = numberedFiles(5);
    writeTree(smaller.payload, files);
    const HostRun run = host({u"install", u"--product", writeProduct(smaller), u"--install-dir", dir});
    EXPECT_EQ(0, run.status) << run.output;
    Tree expected = files;
    expected["data/"] = "";
    EXPECT_EQ(expected, readTree(dir));
    EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
  } else {
    const HostRun run = host({u"uninstall", u"--product", u"Sample"});
    EXPECT_EQ(0, run.status) << run.output;
  }
  EXPECT_FALSE(platform::exists(dir)) << testing::PrintToString(readTree(dir));
  EXPECT_TRUE(contains(records("[WARN]"), "interrupted")) << logText();
}

INSTANTIATE_TEST_SUITE_P(Next, HostKilled,
                         ::testing::Values(AfterKill{"Install", true}, AfterKill{"Uninstall", false}),
                         [](const ::testing::TestParamInfo<AfterKill>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2etest
