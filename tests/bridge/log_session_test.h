// log_session_test.h - the fixture of the session-log tests: a temporary
// root that holds the known folders, an empty temporary folder (no switch
// files) and the log folder, with the clock pinned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/log_session.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/install_root.h"
#include "support/temp_dir.h"
#include "utils/log_sink.h"

namespace log_session_tests {

// Points the common program files and common application data folders at
// <root>/common and <root>/data for the lifetime of the object where the
// system lets a process do that (POSIX). Under Windows the shell's folders
// belong to the machine (the Wine prefix): there the object holds an
// InstallRoot, so that no other test of the build uses those folders at the
// same time, and the cases that use them tell their records apart by
// markers of their own. One form per platform, in log_session_folders.cpp.
class ScopedKnownFolders {
 public:
  explicit ScopedKnownFolders(const std::u16string& root);
  ~ScopedKnownFolders();
  ScopedKnownFolders(const ScopedKnownFolders&) = delete;
  ScopedKnownFolders& operator=(const ScopedKnownFolders&) = delete;

 private:
  std::unique_ptr<testing_support::InstallRoot> machineFolders_;
};

// A marker unique to this process and call, for records in shared folders.
std::u16string uniqueMarker();

// A call of the callback as the worker or a utility would make it.
template <typename... Args>
int32_t logVia(int32_t level, const char16_t* module, const char16_t* component, const char16_t* fifth,
               const char16_t* format, Args... args) {
  using logsink::boundary;
  return LogSession::sessionLogCallback(level, boundary(module), boundary(component), boundary(u"ignored"),
                                        boundary(fifth), boundary(format), args...);
}

// The UTF-16LE log read back as one text, byte-order mark removed.
std::u16string readLogText(const std::u16string& path);
size_t countOf(const std::u16string& text, const std::u16string& needle);
size_t countOf(const std::string& text, const std::string& needle);

// The record of the pinned moment, on this thread, up to its message.
std::u16string recordStart(const char16_t* level, const std::u16string& module, const std::u16string& component,
                           const std::u16string& fifth);

// The summary block of the given counts and collected lines (each begins
// with CRLF), built by hand as a reader of the log would expect it.
std::string expectedBlock(int fatal, int error, int warning, const std::string& lines);

class LogSessionTest : public ::testing::Test {
 protected:
  LogSessionTest();
  ~LogSessionTest() override;

  // A session that logs into logs/, published as the current one.
  LogSession& start();
  // Unpublishes and destroys the session.
  void stop();
  std::u16string logPath() const { return logs + platform::pathSeparator() + u"Install.log"; }

  testing_support::TempDir root;
  std::u16string temp;
  std::u16string logs;
  std::unique_ptr<testing_support::ScopedTempFolder> tempOverride;
  std::unique_ptr<ScopedKnownFolders> folders;
  testing_support::FakeClock clock{2026, 12, 18, 9, 5, 7, 42};
  std::unique_ptr<LogSession> session;
};

}  // namespace log_session_tests
