/*
 * Loads the built worker library, binds its functions and collects the events and log records that
 * it sends, so that a test can wait for them. The fixture opens a session; a case then writes a
 * payload, turns a product into a request document, starts the operation and blocks until
 * recordEvent has stored a completion. Events, records and the hold state belong to the whole
 * process, not to a session, and one mutex guards them. To act in the middle of an operation, a
 * case calls holdAtProgress before starting it, then waitUntilHeld, and resumeWorker at the end.
 */
#include "worker_harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "utils/native_library.h"
#include "utils/wide_format.h"

namespace workertest {

using testing_support::u16;
using testing_support::u8;

namespace {

std::mutex g_mutex;
// Used in both directions: tests wait on it for events or for the hold, and the held worker thread
// waits on it for the resume. That is why notify_all is used; notify_one could wake the wrong
// side.
std::condition_variable g_changed;
std::vector<Event> g_events;
// holdAtProgress: the fraction at which recordEvent holds the worker's
// thread (negative: none), whether it is held, whether it may go on.
float g_holdAt = -1.0f;
bool g_held = false;
bool g_resumed = false;
std::vector<LogRecord> g_records;

// Null gives an empty string, so recordEvent keeps hasDocument apart to tell a missing document
// from an empty one.
std::u16string copyOf(const VeskinChar* text) {
  std::u16string out;
  for (const VeskinChar* p = text; p != nullptr && *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// One pass over the source, so the & of an inserted entity is not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Quotes stay as they are, which is enough for element text but not for attribute
// values.
std::u16string escaped(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'&') out += u"&amp;";
    else if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else out += c;
  }
  return out;
}

std::u16string element(const char16_t* name, const std::u16string& text) {
  return std::u16string(u"<") + name + u">" + escaped(text) + u"</" + name + u">";
}

// The file called x need not exist; only the folder part of its path is kept, with the trailing
// separator that Worker::get() relies on when it appends the library's name.
std::u16string testFolder() {
  std::u16string self = testing_support::siblingProgram(u"x");
  return self.substr(0, platform::pathFindFileName(self));
}

// A missing function fails the test but does not stop the binding, so one run names every function
// that is missing.
template <typename Fn>
Fn bind(NativeLibrary& library, const char* name) {
  Fn fn = reinterpret_cast<Fn>(library.getFunction(name));
  if (fn == nullptr) ADD_FAILURE() << "the worker lacks " << name;
  return fn;
}

}  // namespace

const Worker& Worker::get() {
  // Static like the worker below, so that the library object outlives this call and the function
  // pointers taken from it stay usable. The loading runs once, and a failed load is not tried
  // again.
  static NativeLibrary library;
  static Worker worker = []() {
    Worker w{};
    const std::u16string path = testFolder() + u"" DRAXEL_FILE;
    if (!library.load(path)) {
      ADD_FAILURE() << "cannot load " << u8(path);
      return w;
    }
    w.createSession = bind<DraxelCreateSessionFn>(library, "draxelCreateSession");
    w.installProduct = bind<DraxelInstallProductFn>(library, "draxelInstallProduct");
    w.downloadProduct = bind<DraxelDownloadProductFn>(library, "draxelDownloadProduct");
    w.uninstallProduct = bind<DraxelUnInstallProductFn>(library, "draxelUnInstallProduct");
    w.repairProduct = bind<DraxelRepairProductFn>(library, "draxelRepairProduct");
    w.controlProgress = bind<DraxelControlProgressFn>(library, "draxelControlProgress");
    w.launchProduct = bind<DraxelLaunchProductFn>(library, "draxelLaunchProduct");
    w.checkForUpdate = bind<DraxelCheckForUpdateFn>(library, "draxelCheckForUpdate");
    w.getAvailableUpdateInfo = bind<DraxelGetAvailableUpdateInfoFn>(library, "draxelGetAvailableUpdateInfo");
    w.areUpdatesEnabled = bind<DraxelAreUpdatesEnabledFn>(library, "draxelAreUpdatesEnabled");
    w.terminateSession = bind<DraxelTerminateSessionFn>(library, "draxelTerminateSession");
    return w;
  }();
  return worker;
}

// Runs on whichever thread the worker reports from, which for an update check is the caller's own.
// The event is stored and announced before any hold, so a test can already read the event that the
// worker is held in.
int32_t recordEvent(const DraxelWorkerEvent* event) {
  Event copy;
  copy.type = event->type;
  copy.result = event->result;
  copy.value1 = event->value1;
  copy.value2 = event->value2;
  copy.value3 = event->value3;
  copy.hasDocument = event->errorDocument != nullptr;
  copy.document = copyOf(event->errorDocument);
  copy.thread = platform::currentThreadId();
  std::unique_lock<std::mutex> lock(g_mutex);
  g_events.push_back(copy);
  g_changed.notify_all();
  if (copy.type == DRAXEL_EVENT_PROGRESS && g_holdAt >= 0.0f && copy.value1 >= g_holdAt) {
    // Disarmed before waiting, so one holdAtProgress call holds one event. With 0.1 armed, values
    // of 0 and 0.05 pass and 0.12 is held.
    g_holdAt = -1.0f;
    g_held = true;
    g_changed.notify_all();
    // The wait releases the mutex, so the test can read events and resume meanwhile. The time
    // limit lets the worker go on even if no resume comes.
    g_changed.wait_for(lock, std::chrono::milliseconds(testing_support::kEventBoundMs), [] { return g_resumed; });
    g_held = false;
  }
  return 0;
}

// Call it before starting the operation, or the progress may already have passed. Clearing
// g_resumed matters because an earlier resumeWorker, such as the one in each fixture's destructor,
// leaves it true and would end the new hold at once.
void holdAtProgress(float fraction) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_holdAt = fraction;
  g_held = false;
  g_resumed = false;
}

bool waitUntilHeld() {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::milliseconds(testing_support::kEventBoundMs), [] { return g_held; });
}

// Also disarms a hold that has not been reached yet, and does no harm when nothing is held, so the
// destructor can call it in every case.
void resumeWorker() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_holdAt = -1.0f;
  g_resumed = true;
  g_changed.notify_all();
}

// The text is formatted here because the variable arguments exist only during the call. Storing a
// record does not notify g_changed, so a test that waits for a message has to poll logRecords().
int32_t recordLog(int32_t level, const VeskinChar* module, const VeskinChar* component, const VeskinChar*,
                  const VeskinChar*, const VeskinChar* format, ...) {
  char16_t buffer[4096];
  va_list args;
  va_start(args, format);
  formatWideV(buffer, 4096, reinterpret_cast<const char16_t*>(format), args);
  va_end(args);
  LogRecord record{level, copyOf(module), copyOf(component), buffer, platform::currentThreadId()};
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records.push_back(record);
  return 0;
}

std::vector<Event> events() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}

std::vector<LogRecord> logRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_records;
}

void clearRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.clear();
  g_records.clear();
}

// Each wake scans again from the given index, so a completion that arrived before the call counts
// too. For a second operation, pass events().size() taken before it starts: with 5 events
// recorded, the search begins at index 5 and skips the first completion. On a timeout the returned
// event has type 0.
Event waitForCompletion(size_t after) {
  std::unique_lock<std::mutex> lock(g_mutex);
  Event found;
  const bool done = g_changed.wait_for(lock, std::chrono::milliseconds(testing_support::kEventBoundMs), [&]() {
    for (size_t i = after; i < g_events.size(); ++i) {
      if (g_events[i].type == DRAXEL_EVENT_FAILED || g_events[i].type == DRAXEL_EVENT_SUCCEEDED) {
        found = g_events[i];
        return true;
      }
    }
    return false;
  });
  if (!done) ADD_FAILURE() << "no completion event";
  return found;
}

// Looks at all events since the last clearRecords(), so progress of an earlier operation in the
// same case satisfies it as well. A timeout returns false without failing the test.
bool waitForProgress(float fraction) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::milliseconds(testing_support::kEventBoundMs), [&]() {
    for (const Event& e : g_events) {
      if (e.type == DRAXEL_EVENT_PROGRESS && e.value1 >= fraction) return true;
    }
    return false;
  });
}

// InstallDir is written even when empty, which is how a case asks for an install without a folder;
// the optional parts are left out when they are not set.
std::u16string requestFor(const Product& product) {
  std::u16string xml = u"<DriverInfo><RequestInfo>" + element(u"InstallDir", product.installDir) +
                       element(u"InstallLanguage", u"en-US") + element(u"deleteUserPreferences", u"false") +
                       u"</RequestInfo><Product>" + element(u"Name", product.name) +
                       element(u"Version", product.version) + element(u"Payload", product.payload);
  if (!product.blocking.empty()) {
    xml += u"<BlockingProcesses>";
    for (const std::u16string& name : product.blocking) xml += element(u"Process", name);
    xml += u"</BlockingProcesses>";
  }
  if (!product.launchProgram.empty()) {
    xml += u"<Launch>" + element(u"Program", product.launchProgram);
    for (const std::u16string& argument : product.launchArguments) xml += element(u"Argument", argument);
    xml += u"</Launch>";
  }
  if (!product.updateDescription.empty()) xml += element(u"UpdateDescription", product.updateDescription);
  if (product.paceMs > 0) xml += element(u"CopyPaceMs", u16(std::to_string(product.paceMs)));
  return xml + u"</Product></DriverInfo>";
}

// A failed assertion leaves only this helper; the calling test records the failure but goes on.
void writeTree(const std::u16string& folder, const Tree& tree) {
  std::string failed;
  ASSERT_TRUE(testing_support::writeTree(folder, tree, failed)) << failed;
}

WorkerTest::WorkerTest() : worker_(Worker::get()) {
  // Drops what earlier cases left, before the session opens, so that records sent while it is
  // created are kept.
  clearRecords();
  EXPECT_EQ(0, worker_.createSession(&session_, &recordLog, 1));
}

// This body runs before root_ and temp_ are destroyed, so the session is ended while its folders
// still exist.
WorkerTest::~WorkerTest() {
  resumeWorker();  // a case that failed while the worker was held
  if (session_ != nullptr) worker_.terminateSession(session_);
}

std::u16string WorkerTest::path(const std::string& relative) const { return testing_support::joinRelative(temp_.path(), relative); }

// The payload folder depends on the name, the install folder does not: a second product that must
// not share "app" needs its own installDir.
Product WorkerTest::product(const Tree& files, const std::u16string& name) {
  Product p;
  p.name = name;
  p.payload = path("payload-" + u8(name));
  writeTree(p.payload, files);
  p.installDir = path("app");
  return p;
}

// The return value only tells whether the request was accepted; the outcome of the install comes
// later as a completion event.
int32_t WorkerTest::install(const Product& product) {
  const std::u16string request = requestFor(product);
  return worker_.installProduct(session_, reinterpret_cast<const VeskinChar*>(request.c_str()), &recordEvent);
}

int32_t WorkerTest::uninstall(const std::u16string& payload) {
  return worker_.uninstallProduct(session_, reinterpret_cast<const VeskinChar*>(payload.c_str()), &recordEvent);
}

// The caller must terminate this session, since the destructor ends only session_. Its log records
// go into the same list as those of the first.
void* WorkerTest::openSession() {
  void* session = nullptr;
  EXPECT_EQ(0, worker_.createSession(&session, &recordLog, 1));
  return session;
}

}  // namespace workertest
