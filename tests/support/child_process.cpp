#include "support/child_process.h"

#include <algorithm>
#include <chrono>

#include "support/temp_dir.h"

namespace testing_support {

ChildProcess::~ChildProcess() { kill(); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended before process_ is replaced, or it would lose its owner here.
    kill();
    process_ = std::move(other.process_);
  }
  return *this;
}

bool ChildProcess::start(const std::u16string& program, const std::vector<std::u16string>& args) {
  // One object holds one child at a time; a second start fails and leaves the first alone.
  if (started()) return false;
  process_ = platform::Process::start(program, args);
  return started();
}

int ChildProcess::wait(uint32_t timeoutMs) { return process_.wait(timeoutMs); }

bool ChildProcess::kill() { return process_.terminate(); }

std::u16string programFileName(const std::u16string& name) {
  const std::u16string path = siblingProgram(name);
  return path.substr(platform::pathFindFileName(path));
}

std::u16string probeProgram() { return siblingProgram(u"draxel_probe"); }

std::u16string uniqueName(const std::string& stem) {
  // The remainder has at most eight digits and repeats after about 27.8 hours: 1700000012345 gives
  // 12345.
  return u16(stem + "-" + std::to_string(platform::nowUtcMillis() % 100000000) + "-" +
             std::to_string(platform::currentThreadId()));
}

bool waitUntil(const std::function<bool()>& done, uint32_t boundMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return done();
    sleepMilliseconds(10);
  }
}

bool waitForFile(const std::u16string& path, uint32_t boundMs) {
  return waitUntil([&] { return platform::exists(path); }, boundMs);
}

bool waitUntilListed(const std::u16string& fileName, uint32_t boundMs) {
  return waitUntil(
      [&] {
        const std::vector<std::u16string> names = platform::runningProcessNames();
        return std::find(names.begin(), names.end(), fileName) != names.end();
      },
      boundMs);
}

}  // namespace testing_support
