// install_root.h - the machine-wide folders of a workflow (common program
// files, common application data, the temporary folder), made private to
// one test for its lifetime.
//
// POSIX points the known-folder variables and TMPDIR at a fresh temporary
// folder, and the syslog socket of the outcome events into it (where nothing
// listens). Windows cannot move its known folders for one process, so there
// the test takes a cross-process lock shared by every test that uses an
// InstallRoot (tests of one build run in parallel in one Wine prefix),
// clears the "Corvane" folders under the real known folders, and clears
// them again at the end. Use one InstallRoot per test, before the library
// under test reads any folder.
#pragma once

#include <memory>
#include <string>

namespace testing_support {

class InstallRoot {
 public:
  InstallRoot();
  ~InstallRoot();
  InstallRoot(const InstallRoot&) = delete;
  InstallRoot& operator=(const InstallRoot&) = delete;

  // Known folder 43 (common program files) and 35 (common application data).
  const std::u16string& commonFiles() const { return commonFiles_; }
  const std::u16string& programData() const { return programData_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::u16string commonFiles_;
  std::u16string programData_;
};

}  // namespace testing_support
