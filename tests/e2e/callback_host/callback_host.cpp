// callback_host: a host that ends its workflow from inside its own event
// callback, as a front end that closes once the outcome is known does.
//   callback_host completion FILE DIR   install; end in the completion event
//   callback_host progress FILE DIR     install; end in the first progress event
//                                       past 0, then wait for the undo
//   callback_host check NAME            check for an update (whose completion
//                                       comes on this thread); end in it
//   callback_host count FILE DIR        install; count the progress events
//                                       until the completion, print
//                                       "progress <count> <first-to-last ms>
//                                       <last value 1>", end after it
// Exit status: 0 when the workflow ended in the callback and everything
// returned; 3 no event came; 4 an export refused; 5 the program is misused.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "utils/native_library.h"
#include "utils/string_utils.h"
#include "veskin/veskin.h"

namespace {

using StartFn = int32_t (*)(const VeskinStartRecord*);
using ActionFn = int32_t (*)(const VeskinRequestRecord*);
using EndFn = int32_t (*)();

EndFn g_end = nullptr;
std::string g_mode;
std::atomic<bool> g_ended{false};
std::atomic<int32_t> g_endResult{-1};

// Mode count: the progress events seen, the time of the first and the last.
int g_progressCount = 0;
float g_lastFraction = -1.0f;
std::chrono::steady_clock::time_point g_firstProgress, g_lastProgress;
std::atomic<bool> g_completed{false};
// The count mode's main thread waits on this for the completion event.
std::mutex g_completedLock;
std::condition_variable g_completedSignal;

void onEvent(const VeskinHostEvent* event) {
  if (g_mode == "count") {
    if (event->kind == VESKIN_EVENT_PROGRESS) {
      g_lastProgress = std::chrono::steady_clock::now();
      if (g_progressCount++ == 0) g_firstProgress = g_lastProgress;
      g_lastFraction = event->value1;
    } else if (event->kind == VESKIN_EVENT_COMPLETION) {
      {
        std::lock_guard<std::mutex> hold(g_completedLock);
        g_completed = true;
      }
      g_completedSignal.notify_all();
    }
    return;
  }
  if (g_ended) return;
  const bool completion = event->kind == VESKIN_EVENT_COMPLETION;
  const bool progress = event->kind == VESKIN_EVENT_PROGRESS && event->value1 > 0.0f && event->value1 < 1.0f;
  if ((g_mode == "progress" && progress) || (g_mode != "progress" && completion)) {
    g_endResult = g_end();
    g_ended = true;
  }
}

bool readText(const std::u16string& path, std::u16string& out) {
  platform::File file =
      platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
  if (!file) return false;
  std::string bytes;
  char buffer[4096];
  for (long long n; (n = file.read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return utf8ToWide(bytes, out);
}

const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 5;
  g_mode = argv[1];
  std::u16string self;
  if (!platform::executablePath(self)) return 5;
  platform::pathRemoveFileSpec(self);
  NativeLibrary bridge;
  if (!bridge.load(self + platform::pathSeparator() + u"" VESKIN_BRIDGE_FILE)) return 5;
  auto start = reinterpret_cast<StartFn>(bridge.getFunction("tolv_startWorkflow"));
  auto action = reinterpret_cast<ActionFn>(bridge.getFunction("tolv_UserAction"));
  g_end = reinterpret_cast<EndFn>(bridge.getFunction("tolv_endWorkflow"));
  if (start == nullptr || action == nullptr || g_end == nullptr) return 5;

  VeskinStartRecord record{};
  record.callback = onEvent;
  if (start(&record) != 0) return 4;
  std::u16string first, second;
  utf8ToWide(argv[2], first);
  if (argc > 3) utf8ToWide(argv[3], second);
  VeskinRequestRecord request{};
  std::u16string payload;
  const std::u16string name = g_mode == "check" ? u"checkForUpdate" : u"install";
  request.name = v(name);
  if (g_mode == "check") {
    payload = first;
  } else {
    if (argc < 4 || !readText(first, payload)) return 5;
    request.installDir = v(second);
  }
  request.payload = v(payload);
  if (action(&request) != 0) return 4;
  if (g_mode == "count") {
    {
      std::unique_lock<std::mutex> hold(g_completedLock);
      if (!g_completedSignal.wait_for(hold, std::chrono::seconds(120), [] { return g_completed.load(); })) return 3;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(g_lastProgress - g_firstProgress).count();
    std::printf("progress %d %lld %.3f\n", g_progressCount, static_cast<long long>(ms), static_cast<double>(g_lastFraction));
    std::fflush(stdout);
    return g_end() == 0 ? 0 : 4;
  }
  for (int i = 0; i < 1200 && !g_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!g_ended) return 3;
  if (g_endResult != 0) return 4;
  // Ending in a progress event cancels the install; its undo runs on.
  if (g_mode == "progress") {
    for (int i = 0; i < 1200 && platform::exists(second); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Ending twice is harmless.
  return g_end() == 0 ? 0 : 4;
}
