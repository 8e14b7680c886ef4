// Worker events through the bridge's event callback to the host's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_host.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "veskin/worker.h"

namespace bridgetest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;

// This line and kHyphens are compared byte for byte with Summary.htm, so their lengths matter.
const std::string kSummaryLine =
    "-------------------------------------- Summary --------------------------------------";
const std::string kHyphens(85, '-');

using EventRelayTest = BridgeTest;

TEST_F(EventRelayTest, EventTypesBecomeHostKinds) {
  struct Case {
    int32_t type;
    int32_t kind;
  };
  const Case cases[] = {{2, 3},  {4, 3},  {8, 4},  {16, 4}, {1, 2},           {32, 2},
                        {0, 2},  {3, 2},  {17, 2}, {-8, 2}, {2147483647, 2}, {-2147483647 - 1, 2}};
  std::string text;
  for (const Case& c : cases) text += "uninstall event " + std::to_string(c.type) + " 101 0.25 0.5 0.75\n";
  placeWorker();
  ASSERT_EQ(0, start());
  script(text);
  EXPECT_EQ(0, action(u"uninstall", u"product"));
  const std::vector<HostEvent> events = HostEvents::take();
  ASSERT_EQ(sizeof cases / sizeof cases[0], events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    const HostEvent& e = events[i];
    SCOPED_TRACE("type " + std::to_string(cases[i].type));
    EXPECT_EQ(cases[i].kind, e.kind);
    EXPECT_EQ(1, e.result);
    EXPECT_EQ(0, e.zero);
    EXPECT_EQ(0.25f, e.value1);
    EXPECT_EQ(0.5f, e.value2);
    EXPECT_EQ(0.75f, e.value3);
    EXPECT_EQ(e.kind == 4, e.hasSummaryPath);
    EXPECT_FALSE(e.hasDetails);
    if (e.kind == 4) {
      EXPECT_EQ(cases[i].type == 16 ? 1 : 0, e.completed);
    }
  }
}

// A first action returning 3 sets the exit code. The progress events that follow carry result 7,
// and their action returns 0, yet neither may replace the 3.
TEST_F(EventRelayTest, ProgressChangesNothingElse) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("check result 3\n");
  ASSERT_EQ(3, action(u"checkForUpdate", u"product"));
  script("check event 1 7 0 0 0\ncheck event 32 7 0 0 0\ncheck event 2 7 0 0 0\n");
  ASSERT_EQ(0, action(u"checkForUpdate", u"product"));
  EXPECT_EQ(3u, HostEvents::take().size());
  EXPECT_FALSE(platform::exists(summaryFile()));
  EXPECT_EQ(3, endAndReadExitCode());
  // A completion would have logged an exit code of its own; the single line here comes from the
  // end of the workflow.
  EXPECT_EQ(1u, countOf(logText(), "Exit Code: "));
}

TEST_F(EventRelayTest, CompletionSetsTheExitCodeAndWritesTheSummaryFirst) {
  struct Case {
    const char* name;
    int32_t type, result;
    int32_t hostResult;
    uint8_t completed;
  };
  const Case cases[] = {{"failure 101", 8, 101, 1, 0},
                        {"success after a failure", 16, 0, 0, 1},
                        {"failure with its code", 8, 42, 42, 0},
                        {"success event with a failure code", 16, 5, 5, 1}};
  placeWorker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, start());
    script("install result 9\n");
    ASSERT_EQ(9, action(u"install", u"<DriverInfo/>"));
    script("install event " + std::to_string(c.type) + " " + std::to_string(c.result) + " 1 0 0\n");
    ASSERT_EQ(0, action(u"install", u"<DriverInfo/>"));
    const std::vector<HostEvent> events = HostEvents::take();
    ASSERT_EQ(1u, events.size());
    const HostEvent& e = events[0];
    EXPECT_EQ(4, e.kind);
    EXPECT_EQ(c.hostResult, e.result);
    EXPECT_EQ(c.completed, e.completed);
    EXPECT_FALSE(e.hasDetails);
    ASSERT_TRUE(e.hasSummaryPath);
    EXPECT_EQ(u8(summaryFile()), u8(e.summaryPath));
    // Summary.htm was complete when the host heard of it.
    EXPECT_EQ("<PRE>Exit Code: " + std::to_string(c.hostResult) + "\r\n" + kSummaryLine +
                  "\r\n - 0 fatal error(s), 0 error(s), 0 warnings(s) \r\n\r\n" + kHyphens + "\r\n</PRE>",
              splitSummaryPage(e.summaryFile).summary);
    EXPECT_EQ(c.hostResult, endAndReadExitCode());
    // Once for the completion, once for the end.
    EXPECT_EQ(2u, countOf(logText(), "Exit Code: " + std::to_string(c.hostResult) + "\r\n"));
  }
}

// The process text needs both result 131 and a document that parses as XML. With another result,
// or text that is not XML, the host gets the worker's document unchanged, and without a document
// it gets no details.
TEST_F(EventRelayTest, ConflictingProcessesReachTheHostAsText) {
  struct Case {
    const char* name;
    int32_t result;
    std::string document;  // empty: the event carries none
    bool processText;      // details: the text below, else the worker's document
    std::u16string text;
  };
  // Used with result 131 and again with 130, so that the result alone accounts for the different
  // details.
  const std::string two =
      "<errorData><conflictingProcesses><process>A.exe</process><process>B.exe</process>"
      "</conflictingProcesses></errorData>";
  // Names are escaped twice, for HTML and then for the XML around it. The name a<b arrives in the
  // document as a&lt;b, is parsed to a<b, becomes a&lt;b as HTML and ends as a&amp;lt;b in the
  // expected text.
  const Case cases[] = {
      {"two processes", 131, two, true,
       u"<conflictingProcess>&lt;br&gt;- A.exe&lt;br&gt;- B.exe&lt;br&gt;</conflictingProcess>"},
      {"no process nodes", 131, "<errorData><other/></errorData>", true,
       u"<conflictingProcess>&lt;br&gt;</conflictingProcess>"},
      {"deeper document", 131,
       "<report><errorData><conflictingProcesses><process>Fennick</process></conflictingProcesses></errorData>"
       "</report>",
       true, u"<conflictingProcess>&lt;br&gt;- Fennick&lt;br&gt;</conflictingProcess>"},
      {"names with markup are escaped like the line breaks", 131,
       "<errorData><conflictingProcesses><process>a&lt;b</process><process>R&amp;D \"x\" 'y'.exe</process>"
       "<process>&lt;img src=x onerror=alert(1)&gt;</process></conflictingProcesses></errorData>",
       true,
       u"<conflictingProcess>&lt;br&gt;- a&amp;lt;b&lt;br&gt;- R&amp;amp;D &amp;quot;x&amp;quot; &amp;#39;y&amp;#39;.exe"
       u"&lt;br&gt;- &amp;lt;img src=x onerror=alert(1)&amp;gt;&lt;br&gt;</conflictingProcess>"},
      {"not XML", 131, "processes: A.exe", false, u""},
      {"other result", 130, two, false, u""},
      {"no document", 131, "", false, u""},
  };
  placeWorker();
  ASSERT_EQ(0, start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = "install event 8 " + std::to_string(c.result) + " 0 0 0";
    if (!c.document.empty()) {
      // The file must be written before the action, because the script line only names it and the
      // worker picks it up from its own folder.
      workerFile("error.xml", c.document);
      line += " error.xml";
    }
    script(line + "\n");
    ASSERT_EQ(0, action(u"install", u"<DriverInfo/>"));
    const std::vector<HostEvent> events = HostEvents::take();
    ASSERT_EQ(1u, events.size());
    const HostEvent& e = events[0];
    EXPECT_EQ(4, e.kind);
    if (c.processText) {
      ASSERT_TRUE(e.hasDetails);
      EXPECT_EQ(u8(c.text), u8(e.details));
    } else if (c.document.empty()) {
      EXPECT_FALSE(e.hasDetails);
    } else {
      ASSERT_TRUE(e.hasDetails);
      EXPECT_EQ(c.document, u8(e.details));
    }
  }
  // All cases share one workflow, so the exit code is that of the last completion, 131, and not
  // the 130 of the case before it.
  EXPECT_EQ(131, endAndReadExitCode());
}

TEST_F(EventRelayTest, AWorkerThatFailedItsBindingSendsNoCompletion) {
  // The partial worker fails the start before the callback is kept; its
  // install function is bound and would send a completion, but a worker
  // whose binding failed is never called.
  placeWorker(SCRIPTED_WORKER_PARTIAL_FILE);
  ASSERT_EQ(1, start());
  script("install event 8 77 0 0 0\n");
  EXPECT_EQ(1, action(u"install", u"<DriverInfo/>"));
  // The script would have sent a completion with result 77. No event, no summary and a final exit
  // code of 0 together show that it never ran, although start and action both returned 1.
  EXPECT_TRUE(HostEvents::take().empty());
  EXPECT_FALSE(platform::exists(summaryFile()));
  EXPECT_EQ(0, endAndReadExitCode());
}

// With "install async" the action may return before its events are sent, so the queue is read only
// after the end. Taking the events earlier could find none or just the first.
TEST_F(EventRelayTest, EventsStillRunningAtTheEndAreDeliveredBeforeItFinishes) {
  placeWorker();
  ASSERT_EQ(0, start());
  script("install async\ninstall event 2 0 0.5 0 0\ninstall event 16 0 1 0 0\n");
  ASSERT_EQ(0, action(u"install", u"<DriverInfo/>"));
  // The worker joins its threads when its session ends.
  EXPECT_EQ(0, endAndReadExitCode());
  const std::vector<HostEvent> events = HostEvents::take();
  ASSERT_EQ(2u, events.size());
  // Progress before completion, in the order of the script.
  EXPECT_EQ(3, events[0].kind);
  EXPECT_EQ(4, events[1].kind);
  EXPECT_EQ(1, events[1].completed);
  // The END record must be the last one: an event handled after it would have left a later record.
  const std::vector<std::string> r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_NE(std::string::npos, r.back().find("END Corvane Setup"));
}

// A host that ends its workflow on every completion (it closes once the
// outcome is known), and a worker that cancels what runs when its session
// ends and reports that cancelled operation's completion before it returns.
// Ending the workflow then brings a completion whose callback ends the
// workflow again, on a thread of the worker's own or on the thread inside
// tolv_endWorkflow: that end finds the workflow ending, answers 0, and the
// end in progress finishes it, once.
std::atomic<int> g_endsInCallback{0};
std::atomic<int> g_endResults{0};

void endOnCompletion(const VeskinHostEvent* event) {
  HostEvents::callback(event);
  if (event->kind != VESKIN_EVENT_COMPLETION) return;
  ++g_endsInCallback;
  g_endResults += Bridge::get().endWorkflow();
}

TEST_F(EventRelayTest, ACompletionThatTheEndBringsMayEndTheWorkflowAgain) {
  for (const bool inlineEvents : {false, true}) {
    SCOPED_TRACE(inlineEvents ? "on the ending thread" : "on the worker's thread");
    g_endsInCallback = 0;
    g_endResults = 0;
    placeWorker();
    script(std::string("terminate event 8 3 0 0 0\n") + (inlineEvents ? "terminate inline\n" : ""));
    VeskinStartRecord record{endOnCompletion};
    ASSERT_EQ(0, bridge_.startWorkflow(&record));
    ASSERT_EQ(0, action(u"install", u"<DriverInfo/>"));
    EXPECT_EQ(0, end());

    const std::vector<HostEvent> events = HostEvents::take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(4, events[0].kind);
    EXPECT_EQ(3, events[0].result);
    EXPECT_EQ(1, g_endsInCallback.load());
    EXPECT_EQ(0, g_endResults.load());
    EXPECT_FALSE(libraryLoaded(workerPath()));
    // One END banner, the last record; the exit code is the cancelled
    // operation's.
    const std::string text = logText();
    EXPECT_EQ(1u, countOf(text, "END Corvane Setup")) << text;
    const std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_NE(std::string::npos, r.back().find("END Corvane Setup"));
    const size_t last = text.rfind("Exit Code: ");
    ASSERT_NE(std::string::npos, last);
    EXPECT_EQ("Exit Code: 3\r\n", text.substr(last, 14));
    // The next workflow begins afresh.
    placeWorker();
    script("");
    ASSERT_EQ(0, start());
    EXPECT_EQ(0, endAndReadExitCode());
    ASSERT_TRUE(platform::removeFile(installLog()));
  }
}

// A host that ends its workflow inside an event on the worker's own thread:
// that thread still returns through the worker's code, so the worker stays
// loaded however the context is torn down, and the process lives on.
struct EndInEvent {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool ended = false;
  bool loadedAfterTheEnd = false;
  std::u16string workerPath;
};
EndInEvent* g_endInEvent = nullptr;

void endInProgress(const VeskinHostEvent* event) {
  if (event->kind != VESKIN_EVENT_PROGRESS) return;
  EndInEvent& state = *g_endInEvent;
  const bool ended = Bridge::get().endWorkflow() == 0;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.ended = ended;
  state.loadedAfterTheEnd = libraryLoaded(state.workerPath);
  state.done = true;
  state.changed.notify_all();
}

TEST_F(EventRelayTest, AnEndInsideAnEventOnTheWorkersThreadKeepsTheWorkerLoaded) {
  EndInEvent state;
  state.workerPath = workerPath();
  g_endInEvent = &state;
  placeWorker();
  script("uninstall async\nuninstall event 2 0 0.5 0 0\n");
  VeskinStartRecord record{endInProgress};
  ASSERT_EQ(0, bridge_.startWorkflow(&record));
  ASSERT_EQ(0, action(u"uninstall", u"product"));
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.changed.wait(lock, [&] { return state.done; });
  }
  EXPECT_TRUE(state.ended);
  EXPECT_TRUE(state.loadedAfterTheEnd) << "the worker was unloaded under the thread of its event";
  EXPECT_EQ(1u, callsOf("terminate").size());
  const std::vector<std::string> r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_NE(std::string::npos, r.back().find("END Corvane Setup"));
}

// An end from inside a worker event keeps the worker's code mapped, for the
// thread still has to return through it. A worker may deliver events from
// more threads at once than the bridge keeps places for: an end inside an
// event on a thread beyond them must keep the worker loaded too. The test's
// threads call the bridge's event callback as the worker's would.
struct CrowdedEvents {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  bool ended = false;
  bool loadedAfterTheEnd = false;
  std::u16string workerPath;
};
CrowdedEvents* g_crowd = nullptr;

void crowdCallback(const VeskinHostEvent* event) {
  CrowdedEvents& crowd = *g_crowd;
  if (event->kind == VESKIN_EVENT_PROGRESS) {
    std::unique_lock<std::mutex> lock(crowd.mutex);
    ++crowd.inside;
    crowd.changed.notify_all();
    crowd.changed.wait(lock, [&] { return crowd.release; });
    return;
  }
  const bool ended = Bridge::get().endWorkflow() == 0;
  std::lock_guard<std::mutex> lock(crowd.mutex);
  crowd.ended = ended;
  crowd.loadedAfterTheEnd = libraryLoaded(crowd.workerPath);
}

TEST_F(EventRelayTest, AnEndInsideAnEventOfOneOfManyThreadsKeepsTheWorkerLoaded) {
  constexpr int kCrowd = 40;
  CrowdedEvents crowd;
  crowd.workerPath = workerPath();
  g_crowd = &crowd;
  placeWorker();
  script("uninstall share-events\n");
  VeskinStartRecord record{crowdCallback};
  ASSERT_EQ(0, bridge_.startWorkflow(&record));
  ASSERT_EQ(0, action(u"uninstall", u"product"));
  const std::vector<Call> shared = callsOf("eventCallback");
  ASSERT_EQ(1u, shared.size());
  ASSERT_EQ(2u, shared[0].size());
  const DraxelEventCallback relay =
      reinterpret_cast<DraxelEventCallback>(static_cast<uintptr_t>(std::stoull(shared[0][1], nullptr, 16)));

  DraxelWorkerEvent progress{};
  progress.type = DRAXEL_EVENT_PROGRESS;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCrowd; ++i) threads.emplace_back([&] { relay(&progress); });
  {
    std::unique_lock<std::mutex> lock(crowd.mutex);
    crowd.changed.wait(lock, [&] { return crowd.inside == kCrowd; });
  }
  // One more event while the crowd is inside its own: its callback ends.
  DraxelWorkerEvent other{};
  other.type = 1;
  relay(&other);
  {
    std::lock_guard<std::mutex> lock(crowd.mutex);
    crowd.release = true;
  }
  crowd.changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  g_crowd = nullptr;
  EXPECT_TRUE(crowd.ended);
  EXPECT_TRUE(crowd.loadedAfterTheEnd) << "the worker was unloaded under a thread inside one of its events";
  const std::vector<std::string> r = records();
  ASSERT_FALSE(r.empty());
  EXPECT_NE(std::string::npos, r.back().find("END Corvane Setup"));
}

}  // namespace
}  // namespace bridgetest
