// in_child.h - a body run in a forked child of the test, for the hardening
// cases whose faults (file-size limits, signals) must not reach the suite.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace bridgetest {

// Runs body in a forked child; answers its exit code (128 + signal when it
// was killed), and what it wrote to stderr.
template <typename Body>
int inChild(Body body, std::string* errors = nullptr) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], 2);
    ::_exit(body());
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (errors) *errors = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace bridgetest
