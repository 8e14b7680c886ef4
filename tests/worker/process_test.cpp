// The platform layer's processes and file copy, with real child processes of
// the probe program: argument quoting, exit codes, output, ending a child,
// the names of running processes, detached starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "worker_harness.h"

namespace workertest {
namespace {

using testing_support::readBytes;
using testing_support::TempDir;
using testing_support::u16;
using testing_support::u8;

// The comparison is exact and made on one fresh list without retrying, so the caller must already
// know that the process has reached the state it checks.
bool listed(const std::u16string& name) {
  const std::vector<std::u16string> names = platform::runningProcessNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The probe writes each text as a line of its own, so a lost, split or altered argument changes
// the file; even the empty text must leave its empty line.
TEST(PlatformProcess, ArgumentsReachTheChildUnchanged) {
  TempDir temp;
  const std::u16string out = temp.file(u"args.txt");
  // The texts that command-line quoting gets wrong most easily.
  const std::vector<std::u16string> awkward = {
      u"plain", u"two words", u"", u"quote \" inside", u"\"quoted\"", u"trailing\\", u"back\\\\slashes\\\"quote",
      u"tab\there", u"semi;colon & ampersand | pipe", u"$HOME %PATH% `tick`", u"Gr\u00fc\u00dfe \u65e5\u672c"};
  std::vector<std::u16string> args = {u"write", out};
  args.insert(args.end(), awkward.begin(), awkward.end());
  platform::Process child = platform::Process::start(probeProgram(), args);
  ASSERT_TRUE(child.valid());
  EXPECT_NE(0u, child.id());
  // The probe renames the finished file into place before it exits with 0, so after this wait the
  // file is there and whole; 3 or 4 would mean that writing or renaming it failed.
  ASSERT_EQ(0, child.wait(testing_support::kEventBoundMs));
  EXPECT_FALSE(child.valid());
  std::string expected;
  for (const std::u16string& arg : awkward) expected += u8(arg) + "\n";
  EXPECT_EQ(expected, readBytes(out));
}

TEST(PlatformProcess, ExitCodesAndOutput) {
  TempDir temp;
  // 131 still fits the eight bits that POSIX keeps of an exit status, but would come back as -125
  // if it passed through a signed byte.
  for (int code : {0, 1, 42, 131}) {
    platform::Process child = platform::Process::start(probeProgram(), {u"exit", u16(std::to_string(code))});
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(code, child.wait(testing_support::kEventBoundMs)) << code;
  }
  const std::u16string out = temp.file(u"out.txt");
  platform::Process echo = platform::Process::start(probeProgram(), {u"echo", u"said"}, out);
  ASSERT_TRUE(echo.valid());
  ASSERT_EQ(0, echo.wait(testing_support::kEventBoundMs));
  EXPECT_EQ("said", readBytes(out));
  // A program that cannot be started shows at once as an invalid object, not later as an exit
  // code.
  EXPECT_FALSE(platform::Process::start(temp.file(u"no-such-program"), {}).valid());
}

TEST(PlatformProcess, TerminateEndsARunningChildAndItsNameGoesAway) {
  TempDir temp;
  // The name list covers other processes too, so the copy gets a unique name that no other running
  // probe can match.
  const std::u16string name = uniqueName("probe-named");
  const std::u16string fileName = programFileName(name);
  const std::u16string program = temp.file(fileName);
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  platform::Process child = platform::Process::start(program, {u"sleep"});
  ASSERT_TRUE(child.valid());
  // A wait that times out returns -1 and leaves the child valid, so it can still be terminated
  // below.
  EXPECT_EQ(-1, child.wait(100));  // still running
  EXPECT_TRUE(testing_support::waitUntilListed(fileName)) << u8(fileName);
  EXPECT_TRUE(child.terminate());
  EXPECT_FALSE(child.valid());
  // Checked once, without polling: the child must be gone from the list by the time terminate()
  // returns.
  EXPECT_FALSE(listed(fileName));
}

TEST(PlatformProcess, AnEndedChildIsNotListedBeforeItIsWaitedFor) {
  TempDir temp;
  const std::u16string fileName = programFileName(uniqueName("probe-ended"));
  const std::u16string program = temp.file(fileName);
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  platform::Process child = platform::Process::start(program, {u"exit", u"0"});
  ASSERT_TRUE(child.valid());
  // Ended, but not reaped yet (a zombie on POSIX, a process handle still
  // open on Windows).
  ASSERT_TRUE(testing_support::waitUntil([&] { return testing_support::childHasEnded(child.id()); }));
  // This has to come before wait(), which collects the child and would leave nothing to prove
  // here.
  EXPECT_FALSE(listed(fileName));
  EXPECT_EQ(0, child.wait(testing_support::kEventBoundMs));
}

TEST(PlatformProcess, DetachedProgramsRunOnTheirOwn) {
  TempDir temp;
  const std::u16string marker = temp.file(u"detached.txt");
  ASSERT_TRUE(platform::startDetachedProcess(probeProgram(), {u"write", marker, u"on its own"}));
  // A detached start gives no object to wait on, so the marker file is the only sign that the
  // program ran.
  ASSERT_TRUE(testing_support::waitForFile(marker));
  EXPECT_EQ("on its own\n", readBytes(marker));
  EXPECT_FALSE(platform::startDetachedProcess(temp.file(u"no-such-program"), {}));
}

TEST(PlatformFiles, CopyFileReplacesTheTargetAndKeepsAProgramRunnable) {
  TempDir temp;
  const std::u16string from = temp.file(u"from.txt");
  const std::u16string to = temp.file(u"to.txt");
  // The explicit length of 11 (3 + 1 + 7) keeps the part after the zero byte, which a plain C
  // string would drop.
  ASSERT_TRUE(testing_support::writeBytes(from, std::string("new\0content", 11)));
  // The old content is longer than the new, so a copy that did not truncate the target would leave
  // a tail behind.
  ASSERT_TRUE(testing_support::writeBytes(to, "older and longer content"));
  ASSERT_TRUE(platform::copyFile(from, to));
  EXPECT_EQ(std::string("new\0content", 11), readBytes(to));
  EXPECT_FALSE(platform::copyFile(temp.file(u"missing"), to));
  EXPECT_FALSE(platform::copyFile(temp.path(), temp.file(u"folder-copy")));

  const std::u16string program = temp.file(programFileName(u"copied-probe"));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  // On POSIX this start succeeds only if the copy carries the execute permission as well as the
  // bytes.
  platform::Process child = platform::Process::start(program, {u"exit", u"5"});
  ASSERT_TRUE(child.valid());
  EXPECT_EQ(5, child.wait(testing_support::kEventBoundMs));
}

TEST(PlatformProcess, ExecutablePathNamesTheRunningProgram) {
  std::u16string self;
  ASSERT_TRUE(platform::executablePath(self));
  EXPECT_TRUE(platform::exists(self));
  const std::u16string name = self.substr(platform::pathFindFileName(self));
  // The expected name is that of the test binary itself, so renaming the binary means changing it
  // here.
  EXPECT_EQ(programFileName(u"worker_tests"), name);
}

}  // namespace
}  // namespace workertest
