// A worker library for the bridge tests, loaded by the real bridge from the
// real worker path. It does what its script tells it and records every call.
//
// Both files live next to the library, in the Orlith folder under the common
// program files folder:
//   script.txt  read afresh at each call; lines "<function> <key> <args>":
//     <function> result <n>                    the function's result (default 0)
//     <function> event <type> <result> <v1> <v2> <v3> [<document file>]
//                                              an event, raised from a thread of
//                                              the worker's own, in line order
//     <function> log <level> <text>            one record through the log callback
//     <function> threads <count> <records>     that many threads log that many
//                                              records each while the events go out
//     <function> inline                        the events go out on the calling
//                                              thread, before the call returns
//     <function> share-events                  records the event callback it got
//                                              ("eventCallback <address>"), so
//                                              that a test can call it from
//                                              threads of its own
//     <function> async                         the call returns before its events
//                                              and logging threads end; terminate
//                                              session joins them
//     terminate event ...                      terminate session sends these with
//                                              the event callback of the last
//                                              operation (a worker that cancels
//                                              what runs and reports it), before
//                                              it returns; "terminate inline"
//                                              sends them on the calling thread
//     updateInfo answer <text> | updateInfo answer-null
//     updatesEnabled flag <0|1>
//   calls.txt   one line per call: the function and its arguments, tab
//               separated, with tab, CR, LF and backslash escaped.
// <function> is one of createSession install uninstall control launch check
// updateInfo updatesEnabled terminate.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"
#include "veskin/worker.h"

namespace {

int g_sessionObject;
VeskinLogCallback g_log = nullptr;
DraxelEventCallback g_events = nullptr;  // of the last operation, for terminate
std::mutex g_mutex;  // guards calls.txt and the thread list
std::vector<std::thread> g_pending;

std::u16string folder() {
  std::u16string path;
  getCommonFilesMakerFolder(path);
  path += platform::pathSeparator();
  path += u"Corvane Desktop Common";
  appendPath(path, u"Orlith");
  return path;
}

std::u16string fileInFolder(const std::string& name) {
  std::u16string path = folder();
  std::u16string wide;
  utf8ToWide(name, wide);
  appendPath(path, wide);
  return path;
}

std::string readFile(const std::u16string& path) {
  platform::File f = platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite,
                                          platform::Disposition::OpenExisting);
  std::string out;
  char buffer[4096];
  long long n;
  while (f && (n = f.read(buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string narrow(const VeskinChar* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  wideToUTF8(reinterpret_cast<const char16_t*>(text), out);
  return out;
}

void record(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + escape(fields[i]);
  line += "\n";
  std::lock_guard<std::mutex> lock(g_mutex);
  platform::File f = platform::File::open(fileInFolder("calls.txt"), platform::Access::Append,
                                          platform::Share::ReadWrite, platform::Disposition::OpenAlways);
  if (f) f.append(line.data(), line.size());
}

std::string sessionField(void* session) { return session == &g_sessionObject ? "session" : "other-session"; }

struct Event {
  int32_t type = 0, result = 0;
  float v1 = 0, v2 = 0, v3 = 0;
  std::string document;  // a file name, or empty for none
};

struct Script {
  int32_t result = 0;
  std::vector<Event> events;
  std::vector<std::pair<int32_t, std::string>> logs;
  int threads = 0, records = 0;
  bool async = false;
  bool inlineEvents = false;
  bool shareEvents = false;
  std::string answer;
  bool answerGiven = false, answerNull = false;
  uint8_t flag = 0;
};

Script scriptFor(const std::string& function) {
  Script script;
  std::istringstream lines(readFile(fileInFolder("script.txt")));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string name, key;
    in >> name >> key;
    if (name != function) continue;
    if (key == "result") {
      in >> script.result;
    } else if (key == "event") {
      Event e;
      in >> e.type >> e.result >> e.v1 >> e.v2 >> e.v3 >> e.document;
      script.events.push_back(e);
    } else if (key == "log") {
      int32_t level = 0;
      in >> level;
      std::string text;
      std::getline(in >> std::ws, text);
      script.logs.emplace_back(level, text);
    } else if (key == "threads") {
      in >> script.threads >> script.records;
    } else if (key == "async") {
      script.async = true;
    } else if (key == "inline") {
      script.inlineEvents = true;
    } else if (key == "share-events") {
      script.shareEvents = true;
    } else if (key == "answer") {
      script.answerGiven = true;
      std::getline(in >> std::ws, script.answer);
    } else if (key == "answer-null") {
      script.answerNull = true;
    } else if (key == "flag") {
      int flag = 0;
      in >> flag;
      script.flag = static_cast<uint8_t>(flag);
    }
  }
  return script;
}

// The bridge promises that nothing comes back out of its callbacks; a
// worker written in C could not even catch it. Anything that does ends the
// process here, where a test sees it.
template <typename Fn>
void callIntoTheBridge(const char* which, Fn call) {
  try {
    call();
  } catch (...) {
    std::fputs("scripted worker: an exception came out of the bridge's ", stderr);
    std::fputs(which, stderr);
    std::fputs(" callback\n", stderr);
    std::abort();
  }
}

void logText(int32_t level, const std::string& text) {
  if (g_log == nullptr) return;
  std::u16string wide;
  utf8ToWide(text, wide);
  callIntoTheBridge("log", [&] { g_log(level, reinterpret_cast<const VeskinChar*>(u"Draxel"), reinterpret_cast<const VeskinChar*>(u"ScriptedWorker"),
        reinterpret_cast<const VeskinChar*>(u""), reinterpret_cast<const VeskinChar*>(u""),
        reinterpret_cast<const VeskinChar*>(u"%s"), reinterpret_cast<const VeskinChar*>(wide.c_str())); });
}

void sendEvents(const std::vector<Event>& events, DraxelEventCallback callback) {
  for (const Event& e : events) {
    DraxelWorkerEvent event;
    std::memset(&event, 0xA5, sizeof event);  // reserved words hold garbage, as they may
    event.type = e.type;
    event.result = e.result;
    event.value1 = e.v1;
    event.value2 = e.v2;
    event.value3 = e.v3;
    std::u16string document;
    event.errorDocument = nullptr;
    if (!e.document.empty()) {
      utf8ToWide(readFile(fileInFolder(e.document)), document);
      event.errorDocument = reinterpret_cast<const VeskinChar*>(document.c_str());
    }
    callIntoTheBridge("event", [&] { callback(&event); });
  }
}

// Raises the script's events on a thread of the worker's own while the
// logging threads run.
int32_t perform(const char* function, const Script& script, DraxelEventCallback callback) {
  if (callback != nullptr) g_events = callback;
  if (callback != nullptr && script.shareEvents) {
    record({"eventCallback", formatNarrow("%p", reinterpret_cast<void*>(callback))});
  }
  for (const auto& entry : script.logs) logText(entry.first, entry.second);
  std::vector<std::thread> threads;
  for (int t = 0; t < script.threads; ++t) {
    threads.emplace_back([t, records = script.records, fn = std::string(function)] {
      static const int32_t levels[] = {40, 50, 30, 60, 20};
      for (int i = 0; i < records; ++i) {
        logText(levels[i % 5], fn + " thread " + std::to_string(t) + " record " + std::to_string(i));
      }
    });
  }
  if (callback != nullptr && script.inlineEvents) {
    sendEvents(script.events, callback);
  } else if (callback != nullptr && !script.events.empty()) {
    threads.emplace_back([events = script.events, callback] { sendEvents(events, callback); });
  }
  if (script.async) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (std::thread& t : threads) g_pending.push_back(std::move(t));
  } else {
    for (std::thread& t : threads) t.join();
  }
  return script.result;
}

}  // namespace

extern "C" {

VESKIN_EXPORT int32_t draxelCreateSession(void** session, VeskinLogCallback log, int32_t mode) {
  g_log = log;
  const Script script = scriptFor("createSession");
  record({"createSession", log != nullptr ? "log" : "(null)", std::to_string(mode),
          formatNarrow("%p", reinterpret_cast<void*>(log))});
  for (const auto& entry : script.logs) logText(entry.first, entry.second);
  if (script.result == 0) *session = &g_sessionObject;
  return script.result;
}

VESKIN_EXPORT int32_t draxelInstallProduct(void* session, const VeskinChar* request, DraxelEventCallback events) {
  record({"install", sessionField(session), narrow(request), events != nullptr ? "events" : "(null)"});
  return perform("install", scriptFor("install"), events);
}

VESKIN_EXPORT int32_t draxelDownloadProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  record({"download", sessionField(session), narrow(payload)});
  return 1;
}

VESKIN_EXPORT int32_t draxelUnInstallProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  record({"uninstall", sessionField(session), narrow(payload), events != nullptr ? "events" : "(null)"});
  return perform("uninstall", scriptFor("uninstall"), events);
}

VESKIN_EXPORT int32_t draxelRepairProduct(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  record({"repair", sessionField(session), narrow(payload)});
  return 1;
}

VESKIN_EXPORT int32_t draxelControlProgress(void* session, int32_t code, const VeskinChar* text) {
  record({"control", sessionField(session), std::to_string(code), narrow(text)});
  return perform("control", scriptFor("control"), nullptr);
}

#ifndef SCRIPTED_WORKER_WITHOUT_LAUNCH
VESKIN_EXPORT int32_t draxelLaunchProduct(void* session, const VeskinChar* payload, void* reserved) {
  record({"launch", sessionField(session), narrow(payload), reserved != nullptr ? "reserved" : "(null)"});
  return perform("launch", scriptFor("launch"), nullptr);
}
#endif

VESKIN_EXPORT int32_t draxelCheckForUpdate(void* session, const VeskinChar* payload, DraxelEventCallback events) {
  record({"check", sessionField(session), narrow(payload), events != nullptr ? "events" : "(null)"});
  return perform("check", scriptFor("check"), events);
}

VESKIN_EXPORT int32_t draxelGetAvailableUpdateInfo(void* session, const VeskinChar* query, void** answer) {
  record({"updateInfo", sessionField(session), narrow(query), answer != nullptr ? "slot" : "(null)"});
  const Script script = scriptFor("updateInfo");
  if (script.answerNull) *answer = nullptr;
  if (script.answerGiven) {
    std::u16string wide;
    utf8ToWide(script.answer, wide);
    void* text = std::malloc((wide.size() + 1) * sizeof(char16_t));
    std::memcpy(text, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    *answer = text;
  }
  return script.result;
}

VESKIN_EXPORT int32_t draxelAreUpdatesEnabled(uint8_t* enabled) {
  record({"updatesEnabled", enabled != nullptr && *enabled == 0 ? "false" : "not-false"});
  const Script script = scriptFor("updatesEnabled");
  *enabled = script.flag;
  return script.result;
}

#ifndef SCRIPTED_WORKER_WITHOUT_TERMINATE
VESKIN_EXPORT int32_t draxelTerminateSession(void* session) {
  std::vector<std::thread> pending;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    pending.swap(g_pending);
  }
  // Terminated from inside one of its own events (the host ended there):
  // that thread cannot wait for itself; it returns through this library on
  // its own, which the bridge must keep loaded for it.
  for (std::thread& t : pending) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  record({"terminate", sessionField(session)});
  const Script script = scriptFor("terminate");
  Script cancelled;
  cancelled.events = script.events;
  cancelled.inlineEvents = script.inlineEvents;
  perform("terminate", cancelled, g_events);
  g_events = nullptr;
  g_log = nullptr;
  return script.result;
}
#endif

}  // extern "C"
