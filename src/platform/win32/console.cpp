// The console on Windows: console modes, the screen buffer, the Ctrl-C
// handler and the output code page.
#include <atomic>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {

namespace {

HANDLE streamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::atomic<void (*)()> interruptHandler{nullptr};

BOOL WINAPI onControl(DWORD type) {
  void (*handler)() = interruptHandler.load();
  if (handler == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      handler();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: wait here
      // while the program cancels, undoes and exits by itself (the system
      // gives up waiting after a few seconds).
      handler();
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool isTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(streamHandle(stream), &mode) != FALSE;
}

int terminalColumns(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!GetConsoleScreenBufferInfo(streamHandle(stream), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void useUtf8Console() { SetConsoleOutputCP(CP_UTF8); }

void onInterrupt(void (*handler)()) {
  interruptHandler.store(handler);
  SetConsoleCtrlHandler(onControl, handler != nullptr ? TRUE : FALSE);
}

}  // namespace platform
