// child_process.h - real child processes for the tests that need several
// processes on one file or one lock, started through the platform layer's
// Process (posix_spawn on POSIX, CreateProcessW on Windows).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is killed: a failed test leaves no stray process.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const std::u16string& program, const std::vector<std::u16string>& args);
  // The exit code, or -1 when the child did not end within timeoutMs (it is
  // left running) or could not be waited for.
  int wait(uint32_t timeoutMs);
  // Ends the child at once, as a crash would, and reaps it.
  bool kill();
  bool started() const { return process_.valid(); }
  // The system's process id while the child runs.
  uint32_t id() const { return process_.id(); }

 private:
  platform::Process process_;
};

// The full path of a program built next to the running test program
// (".exe" is added on Windows).
std::u16string siblingProgram(const std::u16string& name);
// The file name alone of such a program: the name a process list shows.
std::u16string programFileName(const std::u16string& name);
// The probe program that the worker and end-to-end suites start as a
// process the worker must find running.
std::u16string probeProgram();
// A process name unique to this test run.
std::u16string uniqueName(const std::string& stem);

void sleepMilliseconds(uint32_t ms);

// Tests wait for the event they need, not for a time. The bound of such a
// wait is far past what a loaded two-CPU machine (or Wine on one) takes, so
// that only a fault ever reaches it.
constexpr uint32_t kEventBoundMs = 120000;
// Asks done() every few milliseconds until it answers true or boundMs has
// passed; answers done()'s last answer.
bool waitUntil(const std::function<bool()>& done, uint32_t boundMs = kEventBoundMs);
// Waits until something is at path.
bool waitForFile(const std::u16string& path, uint32_t boundMs = kEventBoundMs);
// Waits until the system lists a running process of this image name (see
// platform::runningProcessNames), as a worker looking for it would see it.
bool waitUntilListed(const std::u16string& fileName, uint32_t boundMs = kEventBoundMs);
// Whether the child of this process with that id has ended, without
// reaping it: its exit code stays for Process::wait (POSIX: a zombie;
// Windows: the process object the starter's handle keeps).
bool childHasEnded(uint32_t id);
// Whether the thread of this process with that id (platform::currentThreadId
// on it) has ended and is gone.
bool threadHasEnded(uint32_t id);

// True when the Windows build runs under Wine (its ntdll exports
// wine_get_version); always false on POSIX.
bool runningUnderWine();

// Creates path with head as its first bytes, extended to size bytes without
// writing them (sparse where the file system allows).
bool makeSizedFile(const std::u16string& path, uint64_t size, const std::string& head);

// Points the system temporary folder (TMPDIR on POSIX, TMP and TEMP on
// Windows) at folder for the lifetime of the object; children inherit it.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::u16string& folder);
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  std::vector<std::pair<std::string, std::u16string>> saved_;  // name, old value (empty when unset)
};

// Which of the given processes holds the file at path open, 0 when none
// does or the system does not tell (POSIX reads /proc/<pid>/fd; Windows
// offers a test no such listing, so there it is always 0).
uint32_t processHoldingOpen(const std::vector<uint32_t>& ids, const std::u16string& path);

// Whether the process sleeps in a wait on a lock (POSIX: its main thread
// waits on a futex, by /proc/<pid>/wchan, or, where that is not told, it
// sleeps at all). Windows offers a test no such look: true.
bool processWaitsOnLock(uint32_t id);

// Sets (or with an empty value, removes) an environment variable.
void setEnvironment(const std::string& name, const std::u16string& value);

}  // namespace testing_support
