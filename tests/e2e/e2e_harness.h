// e2e_harness.h - a private install root with the real worker in place, the
// real host program run as a child process, and readers for what a workflow
// leaves behind (Install.log, Summary.htm, the install folder).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/install_root.h"
#include "support/temp_dir.h"

namespace e2etest {

using testing_support::Tree;

struct ProductFile {
  std::string name = "Sample";
  std::string version = "1.0";
  std::u16string payload;
  std::vector<std::string> blocking;
  std::u16string updateDescription;
  std::u16string launchProgram;
  std::vector<std::u16string> launchArguments;
  int paceMs = 0;
  std::string extraXml;  // more elements of Product, as they are
};

struct HostRun {
  int status = -1;
  std::string output;
};

// One record line of Install.log split at " | ".
struct Record {
  std::string level;
  std::string module;
  std::string thread;
  std::string message;
};

class EndToEnd : public ::testing::Test {
 protected:
  EndToEnd();

  testing_support::InstallRoot root_;
  testing_support::TempDir temp_;

  std::u16string path(const std::string& relative) const;
  void writeTree(const std::u16string& folder, const Tree& tree) const;
  Tree readTree(const std::u16string& folder) const;
  // Writes the product description (without InstallDir: the host passes it).
  std::u16string writeProduct(const ProductFile& product) const;

  // Runs veskin-host with the arguments; its output (stdout and stderr),
  // lines ending with LF.
  HostRun host(const std::vector<std::u16string>& args) const;
  std::u16string hostProgram() const;
  // The same with a copy of the host program elsewhere.
  HostRun run(const std::u16string& program, const std::vector<std::u16string>& args) const;

  std::u16string logFolder() const;
  // Install.log decoded from UTF-16LE; fails the test without a byte-order mark.
  std::string logText() const;
  std::vector<Record> records() const;
  std::string summaryText() const;
};

using testing_support::probeProgram;
using testing_support::programFileName;
using testing_support::uniqueName;
// The UTF-16LE bytes of a text, with a byte-order mark first.
std::string utf16File(const std::string& utf8);

}  // namespace e2etest
