#include "support/child_process.h"

namespace testing_support {

ChildProcess::~ChildProcess() { kill(); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    process_ = std::move(other.process_);
  }
  return *this;
}

bool ChildProcess::start(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (started()) return false;
  process_ = platform::Process::start(program, args);
  return started();
}

int ChildProcess::wait(uint32_t timeoutMs) { return process_.wait(timeoutMs); }

bool ChildProcess::kill() { return process_.terminate(); }

}  // namespace testing_support
