// The worker under overlap and interruption: one operation that changes
// products at a time (across sessions and processes), a large file copied
// in pieces that a cancel stops at once.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "worker_harness.h"

namespace workertest {
namespace {

using testing_support::u8;
using testing_support::writeBytes;

// Nothing is copied, so the string must outlive every use of the pointer; the tests below keep
// their requests in named variables for this.
const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

Tree manyFiles(int count) {
  Tree files;
  // Each file holds 32 copies of one letter, and the letters repeat after 26 files: part0 and
  // part26 both hold 'a'.
  for (int i = 0; i < count; ++i) files["data/part" + std::to_string(i) + ".bin"] = std::string(32, char('a' + i % 26));
  return files;
}

bool anyRecord(int32_t level, const std::string& part) {
  for (const LogRecord& record : logRecords()) {
    // The level must match exactly, while the text may stand anywhere in the message.
    if (record.level == level && u8(record.message).find(part) != std::string::npos) return true;
  }
  return false;
}

class WorkerFaults : public WorkerTest {
 protected:
  void writeSettings(const std::string& text) {
    const std::u16string folder = root_.programData() + platform::pathSeparator() + u"Corvane" +
                                  platform::pathSeparator() + u"Draxel";
    // A failed ASSERT leaves this method alone, not the test that called it.
    ASSERT_TRUE(writeBytes(folder + platform::pathSeparator() + u"Draxel.ini", text));
  }
};

// Event recorders of a second session: its completion alone.
std::mutex g_otherMutex;
std::vector<Event> g_other;
int32_t recordOther(const DraxelWorkerEvent* event) {
  std::lock_guard<std::mutex> lock(g_otherMutex);
  Event copy;
  copy.type = event->type;
  copy.result = event->result;
  copy.value1 = event->value1;
  copy.value2 = event->value2;
  g_other.push_back(copy);
  return 0;
}

TEST_F(WorkerFaults, ASecondSessionIsRefusedWhileTheFirstInstalls) {
  writeSettings("InstallLockWaitSeconds=1\n");
  Product first = product(manyFiles(30));
  first.paceMs = 100;
  // The first one is held at a tenth, installing, until the second is refused.
  holdAtProgress(0.1f);
  ASSERT_EQ(0, install(first));
  ASSERT_TRUE(waitUntilHeld());

  void* other = openSession();
  {
    std::lock_guard<std::mutex> lock(g_otherMutex);
    g_other.clear();
  }
  Product second = product({{"b.txt", "b"}}, u"Other");
  second.installDir = path("other-app");
  const std::u16string request = requestFor(second);
  ASSERT_EQ(0, worker_.installProduct(other, v(request), &recordOther));
  Event refused;
  for (int i = 0; i < 1200; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_otherMutex);
      // The completion; a waiting event comes first.
      if (!g_other.empty() && (g_other.back().type == DRAXEL_EVENT_FAILED || g_other.back().type == DRAXEL_EVENT_SUCCEEDED)) {
        refused = g_other.back();
        break;
      }
    }
    testing_support::sleepMilliseconds(50);
  }
  EXPECT_EQ(DRAXEL_EVENT_FAILED, refused.type);
  EXPECT_EQ(11, refused.result);
  EXPECT_FALSE(platform::exists(second.installDir));
  EXPECT_TRUE(anyRecord(50, "Another installation is in progress: Sample (install, process "));
  EXPECT_EQ(0, worker_.terminateSession(other));
  resumeWorker();

  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  EXPECT_EQ(30u + 1u, readTree(first.installDir).size());
}

TEST_F(WorkerFaults, ACancelEndsTheWaitForAnotherInstallation) {
  writeSettings("InstallLockWaitSeconds=600\n");
  Product first = product(manyFiles(40));
  first.paceMs = 100;
  // The first one is held at a tenth, installing, until the second one's
  // wait has been cancelled.
  holdAtProgress(0.1f);
  ASSERT_EQ(0, install(first));
  ASSERT_TRUE(waitUntilHeld());

  void* other = openSession();
  {
    std::lock_guard<std::mutex> lock(g_otherMutex);
    g_other.clear();
  }
  Product second = product({{"b.txt", "b"}}, u"Other");
  second.installDir = path("other-app");
  const std::u16string request = requestFor(second);
  ASSERT_EQ(0, worker_.installProduct(other, v(request), &recordOther));
  // The second one waits (it has nothing to show yet); a cancel ends that.
  bool waiting = false;
  for (int i = 0; i < 1200 && !waiting; ++i) {
    waiting = anyRecord(30, "Waiting up to 600 s");
    if (!waiting) testing_support::sleepMilliseconds(50);
  }
  ASSERT_TRUE(waiting);
  ASSERT_EQ(0, worker_.controlProgress(other, DRAXEL_CONTROL_CANCEL, v(u"")));
  Event ended;
  for (int i = 0; i < 1200 && ended.type == 0; ++i) {
    {
      std::lock_guard<std::mutex> lock(g_otherMutex);
      if (!g_other.empty() && (g_other.back().type == DRAXEL_EVENT_FAILED || g_other.back().type == DRAXEL_EVENT_SUCCEEDED)) {
        ended = g_other.back();
      }
    }
    if (ended.type == 0) testing_support::sleepMilliseconds(50);
  }
  EXPECT_EQ(DRAXEL_EVENT_FAILED, ended.type);
  EXPECT_EQ(2, ended.result);
  {
    // The wait was told once, as it began, naming this process as the holder.
    std::lock_guard<std::mutex> lock(g_otherMutex);
    size_t waits = 0;
    for (const Event& e : g_other) {
      if (e.type == 1) {
        ++waits;
        EXPECT_EQ(static_cast<float>(platform::currentProcessId()), e.value2);
        EXPECT_EQ(600.0f, e.value1);
      }
    }
    EXPECT_EQ(1u, waits);
  }
  EXPECT_FALSE(platform::exists(second.installDir));
  EXPECT_EQ(0, worker_.terminateSession(other));
  resumeWorker();
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
}

TEST_F(WorkerFaults, ALargeFileIsCopiedInPiecesThatACancelStops) {
  // One file of several pieces: progress moves while it is copied.
  Product p = product({});
  platform::createDirectoryTree(p.payload);
  ASSERT_TRUE(testing_support::makeSizedFile(p.payload + platform::pathSeparator() + u"big.bin", 6u << 20, "head"));
  p.paceMs = 200;
  // Held at its first progress past the start, inside the one file.
  holdAtProgress(0.01f);
  ASSERT_EQ(0, install(p));
  ASSERT_TRUE(waitUntilHeld());
  bool partly = false;
  for (const Event& e : events()) {
    if (e.type == DRAXEL_EVENT_PROGRESS && e.value1 > 0.0f && e.value1 < 1.0f) partly = true;
  }
  ASSERT_TRUE(partly);
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_FAILED, done.type);
  EXPECT_EQ(2, done.result);
  EXPECT_FALSE(platform::exists(p.installDir));
}

}  // namespace
}  // namespace workertest
