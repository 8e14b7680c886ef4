// The terminal on POSIX: isatty, the window size, SIGINT, SIGTERM and SIGHUP.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

namespace platform {

namespace {

int descriptor(Stream stream) { return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

std::atomic<void (*)()> interruptHandler{nullptr};

void onSignal(int) {
  if (void (*handler)() = interruptHandler.load()) handler();
}

}  // namespace

bool isTerminal(Stream stream) { return ::isatty(descriptor(stream)) == 1; }

int terminalColumns(Stream stream) {
  if (!isTerminal(stream)) return 0;
  winsize size{};
  if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// Terminals here take UTF-8 as it is.
void useUtf8Console() {}

void onInterrupt(void (*handler)()) {
  interruptHandler.store(handler);
  struct sigaction action {};
  action.sa_handler = handler != nullptr ? onSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Blocking calls go on after the flag is set; the caller polls the flag.
  action.sa_flags = SA_RESTART;
  // Ctrl-C, a polite request to end (kill, a shutdown) and a closed
  // terminal all mean: stop what runs and leave things as they were.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace platform
