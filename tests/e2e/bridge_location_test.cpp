// Where veskin-host finds the bridge: beside itself, then in an installed
// tree's library folder; a relative --library against the working folder;
// and, when the load fails, the loader's own reason on the host's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::u16;
using testing_support::u8;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::u16string bridgeName() { return u"" VESKIN_BRIDGE_FILE; }

std::u16string builtBridge() {
  const std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, platform::pathFindFileName(self)) + bridgeName();
}

class BridgeLocation : public EndToEnd {
 protected:
  // A copy of the host in the folder bin of the test's folder.
  std::u16string placeHost() {
    const std::u16string bin = path("bin");
    const uint32_t made = platform::createDirectoryTree(bin);
    EXPECT_TRUE(made == platform::kErrorSuccess || made == platform::kErrorAlreadyExists);
    const std::u16string program = testing_support::joinRelative(bin, u8(testing_support::programFileName(u"veskin-host")));
    EXPECT_TRUE(platform::copyFile(hostProgram(), program));
    return program;
  }
  // A copy of the built bridge in the folder relative (to the test's folder).
  std::u16string placeBridge(const std::string& relative) {
    const std::u16string folder = path(relative);
    const uint32_t made = platform::createDirectoryTree(folder);
    EXPECT_TRUE(made == platform::kErrorSuccess || made == platform::kErrorAlreadyExists);
    const std::u16string file = testing_support::joinRelative(folder, u8(bridgeName()));
    EXPECT_TRUE(platform::copyFile(builtBridge(), file));
    return file;
  }
};

TEST_F(BridgeLocation, TheHostFindsTheBridgeBesideItselfOrInTheLibraryFolder) {
  std::vector<std::string> folders = {"bin"};
  // The GNU layout's library folder ("../lib" from bin) where the build has one.
  const std::string libraryFolder = VESKIN_BRIDGE_LIBRARY_FOLDER;
  if (!libraryFolder.empty()) folders.push_back("bin/" + libraryFolder);
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::u16string program = placeHost();
    const std::u16string bridge = placeBridge(folder);
    const HostRun run = this->run(program, {u"updates-enabled"});
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_FALSE(contains(run.output, "bridge library")) << run.output;
    ASSERT_TRUE(platform::removeFile(bridge));
  }
}

TEST_F(BridgeLocation, WithoutABridgeTheHostNamesEveryPlaceItLooked) {
  const std::u16string program = placeHost();
  const HostRun run = this->run(program, {u"updates-enabled"});
  EXPECT_NE(0, run.status);
  EXPECT_TRUE(contains(run.output, u8(testing_support::joinRelative(path("bin"), u8(bridgeName()))))) << run.output;
  const std::string libraryFolder = VESKIN_BRIDGE_LIBRARY_FOLDER;
  if (!libraryFolder.empty()) {
    // The second place, as the host spells it: the program's folder joined
    // with the relative library folder.
    EXPECT_TRUE(contains(run.output, "/" + libraryFolder + "/" + u8(bridgeName()))) << run.output;
  }
}

TEST_F(BridgeLocation, ARelativeLibraryIsTakenAgainstTheWorkingFolder) {
  const std::u16string program = placeHost();
  placeBridge("elsewhere/libs");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(path("elsewhere")));
  const std::u16string relative = u"libs" + std::u16string(1, platform::pathSeparator()) + bridgeName();
  const HostRun run = this->run(program, {u"--library", relative, u"updates-enabled"});
  std::filesystem::current_path(before);
  EXPECT_EQ(0, run.status) << run.output;
}

TEST_F(BridgeLocation, ALoadFailureShowsTheLoadersReason) {
  const std::u16string program = placeHost();
  const std::u16string broken = path("broken-" + u8(bridgeName()));
  ASSERT_TRUE(testing_support::writeBytes(broken, "no library, only text"));
  // What the system's loader says about this file, asked here directly.
  std::string reason;
  ASSERT_EQ(nullptr, platform::loadLibrary(broken, &reason));
  ASSERT_FALSE(reason.empty());
  const HostRun run = this->run(program, {u"--library", broken, u"updates-enabled"});
  EXPECT_NE(0, run.status);
  EXPECT_TRUE(contains(run.output, reason)) << "reason: " << reason << "\noutput: " << run.output;
  EXPECT_TRUE(contains(run.output, u8(broken))) << run.output;
}

}  // namespace
}  // namespace e2etest
