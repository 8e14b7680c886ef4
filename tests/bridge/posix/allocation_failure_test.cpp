// Allocation failures inside the bridge, injected one at a time at every
// allocation a whole workflow makes: no failure may cross an export or the
// callbacks handed to the worker, and the next workflow must run as if
// nothing had happened.
//
// POSIX only: the suite replaces the global operator new, which the built
// library and the worker (linked against the shared C++ runtime) bind to.
// The Windows libraries carry their runtime statically and keep their own.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/log_session_test.h"
#include "logging/log_record.h"
#include "logging/log_rotation.h"
#include "logging/logger.h"
#include "logging/log_targets.h"
#include "platform/platform.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

namespace {

std::atomic<long> g_countdown{-1};  // allocations to let through; -1: never fail
std::atomic<bool> g_failed{false};

void* allocate(std::size_t size) {
  if (g_countdown.load(std::memory_order_relaxed) >= 0 && g_countdown.fetch_sub(1) == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too: the library uses them, and their memory comes back
// through the delete operators above, so both sides must be malloc and free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace bridgetest {
namespace {

using AllocationFailureTest = BridgeTest;

struct Results {
  int32_t start, install, enabled, end;
};

TEST_F(AllocationFailureTest, EveryFailedAllocationIsContained) {
  // A failure that escapes ends the process here: say where.
  std::set_terminate([] {
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, 2);
    std::abort();
  });
  placeWorker();
  // The events go out on the host's thread: a failure there is contained
  // by the relay just the same, and the run stays on one thread.
  script("createSession log 40 session opened\ninstall log 50 a failure\ninstall inline\n"
         "install event 2 0 0.5 0 0\ninstall event 8 131 0 0 0 error.xml\nupdatesEnabled flag 1\n");
  workerFile("error.xml",
             "<errorData><conflictingProcesses><process>A.exe</process></conflictingProcesses></errorData>");
  auto workflow = [this] {
    Results r;
    void* answer = nullptr;
    r.start = start();
    r.install = action(u"install", u"<DriverInfo/>", u"/opt/product", u"en-US");
    r.enabled = query(u"isProductUpdateEnabled", nullptr, &answer);
    r.end = end();
    std::free(answer);
    return r;
  };
  long injected = 0;
  for (long at = 0;; ++at) {
    SCOPED_TRACE("allocation " + std::to_string(at));
    g_failed = false;
    g_countdown = at;
    const Results r = workflow();
    g_countdown = -1;
    // Whatever failed, every answer is one the host knows.
    EXPECT_TRUE(r.start == 0 || r.start == 1);
    EXPECT_TRUE(r.install == 0 || r.install == 1);
    EXPECT_TRUE(r.enabled == 0 || r.enabled == 1);
    EXPECT_EQ(0, r.end);
    EXPECT_LE(HostEvents::take().size(), 2u);
    if (!g_failed) break;
    ++injected;
    end();  // a workflow left half made ends here
    ASSERT_LT(at, 100000) << "the workflow never ran without a failure";
  }
  EXPECT_GT(injected, 10);

  // And the bridge is whole: a clean workflow behaves normally.
  testing_support::writeBytes(installLog(), "");
  const Results r = workflow();
  EXPECT_EQ(0, r.start);
  EXPECT_EQ(0, r.install);
  EXPECT_EQ(0, r.enabled);
  const std::vector<HostEvent> events = HostEvents::take();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(u"<conflictingProcess>&lt;br&gt;- A.exe&lt;br&gt;</conflictingProcess>", events[1].details);
  const std::vector<std::string> rec = records();
  ASSERT_FALSE(rec.empty());
  EXPECT_NE(std::string::npos, rec.front().find("START Corvane Setup"));
  EXPECT_NE(std::string::npos, rec.back().find("END Corvane Setup"));
}


// The session callback with allocations failing one at a time at every
// allocation that a fresh session's first records make (the kept formats,
// the kept fields of the record line, the columns): no failure leaves the
// callback, and once allocations succeed again the same calls write the
// bytes of the plain way - nothing half made is used.
using RecordAllocationTest = log_session_tests::LogSessionTest;

TEST_F(RecordAllocationTest, FailedAllocationsInTheRecordPathLeaveNothingHalfMade) {
  constexpr uint64_t kPinned = 1797584707042ull;  // the fixture's moment
  const std::u16string shortModule = u"Mod", longModule(40, u'm'), component(19, u'c');
  const std::u16string longText(300, u't');
  const std::u16string longFormat = longText + u" %d %s";
  struct Call {
    const std::u16string* module;
    const char16_t* format;
  };
  const Call calls[] = {{&shortModule, u"first %d %s"},
                        {&shortModule, u"first %d %s"},
                        {&longModule, u"second %d %s"},
                        {&longModule, longFormat.c_str()},
                        {&shortModule, u"<b>%d %s</b>"}};
  auto run = [&](std::u16string* expected) {
    int escaped = 0;
    int k = 0;
    for (const Call& c : calls) {
      try {
        LogSession::sessionLogCallback(ostrel::kInfo, logsink::boundary(c.module->c_str()),
                                       logsink::boundary(component.c_str()), logsink::boundary(u""),
                                       logsink::boundary(u""), logsink::boundary(c.format), k, u"arg");
      } catch (...) {
        ++escaped;
      }
      if (expected != nullptr) {
        const std::u16string cells[6] = {u"", u"Brennet", *c.module, component, u"", *c.module};
        std::u16string message = c.format;
        const size_t d = message.find(u"%d");
        message.replace(d, 2, record_reference::ascii(std::to_string(k).c_str()));
        message.replace(message.find(u"%s"), 2, u"arg");
        *expected += record_reference::line(kPinned, ostrel::kInfo, cells, u" | ", message);
      }
      ++k;
    }
    return escaped;
  };
  long injected = 0;
  for (long at = 0;; ++at) {
    SCOPED_TRACE("allocation " + std::to_string(at));
    start();
    g_failed = false;
    g_countdown = at;
    const int escaped = run(nullptr);
    g_countdown = -1;
    EXPECT_EQ(escaped, 0) << "a failed allocation left the callback";
    const bool failed = g_failed;
    // The same calls again, allocations succeeding: the plain way's bytes.
    const size_t offset = testing_support::readBytes(logPath()).size();
    std::u16string expected;
    EXPECT_EQ(run(&expected), 0);
    const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
    EXPECT_EQ(record_reference::show(written, 4000), record_reference::show(expected, 4000));
    stop();
    if (!failed) break;
    ++injected;
    ASSERT_LT(at, 10000) << "the calls never ran without a failure";
  }
  EXPECT_GT(injected, 3);
}


// A target that counts the records it is handed.
class CountingTarget : public ostrel::LogTargetBase {
 public:
  explicit CountingTarget(const char16_t* targetName) { name = targetName; }
  bool openFile(platform::File&) override { return true; }
  bool open() override { return true; }
  bool close() override { return true; }
  bool write(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char*,
             const char*, const char*, va_list*, uint64_t, bool) override {
    ++calls;
    return true;
  }
  bool write(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, const char16_t*, va_list*, uint64_t, bool) override {
    ++calls;
    return true;
  }
  void writeHeader(ostrel::LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                   const ostrel::LogHeader*, bool) override {}
  void writeLine(std::string_view) override {}
  void writeLine(std::u16string_view) override {}
  size_t calls = 0;
};

// The logger's kept lookup when keeping the new name fails: the next call
// under the old name must reach the old name's targets, not the answer
// found for the name whose copy failed.
TEST(LoggerLookupAllocationTest, AFailedCopyOfTheNameKeepsNoAnswer) {
  LogTargetRegistry registry;
  CountingTarget brennet(u"Brennet"), other(u"AnotherTargetWithALongName");
  registry.addTarget(&brennet);
  registry.addTarget(&other);
  ostrel::Logger logger;
  logger.registry = &registry;
  logger.info(u"first %d", 1);
  ASSERT_EQ(brennet.calls, 1u);
  // Each allocation of the call under the long name fails in turn.
  for (long at = 0; at < 8; ++at) {
    SCOPED_TRACE("allocation " + std::to_string(at));
    logger.targetName = u"AnotherTargetWithALongName";
    g_countdown = at;
    try {
      logger.info(u"other %d", 2);
    } catch (const std::bad_alloc&) {
    }
    g_countdown = -1;
    logger.targetName = u"Brennet";
    const size_t before = brennet.calls, otherBefore = other.calls;
    logger.info(u"back %d", 3);
    EXPECT_EQ(brennet.calls, before + 1);
    EXPECT_EQ(other.calls, otherBefore);
  }
  registry.removeTarget(&other);
  registry.removeTarget(&brennet);
}


// A new segment's header with allocations failing one at a time while the
// record that starts the segment writes it: a failure leaves the header due
// rather than lost, and the next record begins the segment with all of it,
// once. The segment begins in two ways: the log went away under the target
// and the record makes it afresh, or the log has reached its size limit and
// the record's size check rotates it.
TEST(HeaderAllocationTest, AHeaderKeptOutByAFailedAllocationComesWithTheNextRecord) {
  const struct {
    const char* name;
    bool rotate;
  } cases[] = {{"the log removed", false}, {"the log rotated", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long injected = 0;
    for (long at = 0;; ++at) {
      SCOPED_TRACE("allocation " + std::to_string(at));
      testing_support::TempDir dir;
      ostrel::LogTargetDefault target;
      ASSERT_TRUE(target.setLogFolder(dir.path().c_str()));
      ASSERT_TRUE(target.open());
      target.write(ostrel::kInfo, u"", u"", u"", u"", u"", u"", u"zero", nullptr, 0, true);
      if (c.rotate) {
        // Past the limit (a sparse tail), and the size check due.
        ASSERT_EQ(::truncate(testing_support::u8(target.filePath).c_str(),
                             static_cast<off_t>(ostrel::rotationLimit(target.threshold)) + 2),
                  0);
        target.setLastCheckTime(target.lastRecordTime - ostrel::kRotationCheckSeconds);
      } else {
        // The log goes away under the target: its next record makes it afresh.
        target.fileHandle.close();
        ASSERT_TRUE(platform::removeFile(target.filePath));
      }
      g_failed = false;
      g_countdown = at;
      try {
        target.write(ostrel::kInfo, u"", u"", u"", u"", u"", u"", u"one", nullptr, 0, true);
      } catch (...) {
      }
      g_countdown = -1;
      const bool failed = g_failed;
      target.write(ostrel::kInfo, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);

      std::vector<std::u16string> expected;
      if (!target.header.firstLine.empty()) expected.push_back(target.header.firstLine);
      for (const auto& entry : target.header.entries) expected.push_back(entry.first + entry.second);
      if (!target.header.lastLine.empty()) expected.push_back(target.header.lastLine);
      std::vector<std::u16string> messages;
      const std::u16string text = log_session_tests::readLogText(target.filePath);
      for (size_t from = 0; from < text.size();) {
        const size_t end = text.find(u"\r\n", from);
        const std::u16string line = text.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
        const size_t message = line.rfind(u" | ");
        messages.push_back(message == std::u16string::npos ? line.substr(0, 80) : line.substr(message + 3));
        if (end == std::u16string::npos) break;
        from = end + 2;
      }
      // The record that met the failure may be lost; nothing else.
      std::vector<std::u16string> whole = expected;
      if (messages.size() == expected.size() + 2) whole.push_back(u"one");
      whole.push_back(u"two");
      EXPECT_EQ(messages, whole);
      target.close();
      if (!failed) break;
      ++injected;
      ASSERT_LT(at, 10000) << "the record never ran without a failure";
    }
    EXPECT_GT(injected, 2);
  }
}

// The lines of a header block, in the order a target writes them.
std::vector<std::u16string> headerLines(const ostrel::LogHeader& block) {
  std::vector<std::u16string> lines;
  if (!block.firstLine.empty()) lines.push_back(block.firstLine);
  for (const auto& entry : block.entries) lines.push_back(entry.first + entry.second);
  if (!block.lastLine.empty()) lines.push_back(block.lastLine);
  return lines;
}

// The messages of the records of a UTF-16 log, in order.
std::vector<std::u16string> logMessages(const std::u16string& path) {
  std::vector<std::u16string> messages;
  const std::u16string text = log_session_tests::readLogText(path);
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find(u"\r\n", from);
    const std::u16string line = text.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
    const size_t message = line.rfind(u" | ");
    messages.push_back(message == std::u16string::npos ? line.substr(0, 80) : line.substr(message + 3));
    if (end == std::u16string::npos) break;
    from = end + 2;
  }
  return messages;
}

// A header handed to the target, merged into its own or written as it is,
// with allocations failing one at a time while it is written. A failure
// changes nothing half way: the target's own header is as it was or has
// all of the given block, and the log holds the given lines from the first
// on, then the next record. No header of the target's own follows unless a
// segment began; when the log was due to rotate, the new segment begins
// with the own header once, whether the first given line's size check or
// the next record's made it.
TEST(HeaderAllocationTest, AGivenHeaderThatMeetsAFailedAllocationLeavesNothingHalfDone) {
  const struct {
    const char* name;
    bool merge;
    bool rotate;
  } cases[] = {
      {"as given", false, false},
      {"merged", true, false},
      {"as given, the log due to rotate", false, true},
      {"merged, the log due to rotate", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::LogHeader given;
    given.firstLine = u"== given header ==";
    given.entries[u"Bit: "] = u"99";
    given.entries[u"Zeta: "] = u"the last entry";
    given.lastLine = u"== end of the given header ==";
    given.merge = c.merge;
    long injected = 0;
    for (long at = 0;; ++at) {
      SCOPED_TRACE("allocation " + std::to_string(at));
      testing_support::TempDir dir;
      ostrel::LogTargetDefault target;
      ASSERT_TRUE(target.setLogFolder(dir.path().c_str()));
      ASSERT_TRUE(target.open());
      target.write(ostrel::kInfo, u"", u"", u"", u"", u"", u"", u"zero", nullptr, 0, true);
      if (c.rotate) {
        ASSERT_EQ(::truncate(testing_support::u8(target.filePath).c_str(),
                             static_cast<off_t>(ostrel::rotationLimit(target.threshold)) + 2),
                  0);
        target.setLastCheckTime(target.lastRecordTime - ostrel::kRotationCheckSeconds);
      }
      const ostrel::LogHeader own = target.header;
      ostrel::LogHeader merged = own;
      merged.firstLine = given.firstLine;
      for (const auto& entry : given.entries) merged.entries[entry.first] = entry.second;
      merged.lastLine = given.lastLine;
      g_failed = false;
      g_countdown = at;
      try {
        target.writeHeader(ostrel::kInfo, u"", u"", u"", u"", &given, true);
      } catch (...) {
      }
      g_countdown = -1;
      const bool failed = g_failed;
      const ostrel::LogHeader now = target.header;
      target.write(ostrel::kInfo, u"", u"", u"", u"", u"", u"", u"two", nullptr, 0, true);

      if (c.merge) {
        const bool asBefore =
            now.firstLine == own.firstLine && now.entries == own.entries && now.lastLine == own.lastLine;
        const bool whole =
            now.firstLine == merged.firstLine && now.entries == merged.entries && now.lastLine == merged.lastLine;
        EXPECT_TRUE(asBefore || whole) << "the target's own header is merged in part";
      } else {
        EXPECT_EQ(headerLines(now), headerLines(own));
      }
      const std::vector<std::u16string> block = headerLines(c.merge ? merged : given);
      std::vector<std::u16string> messages = logMessages(target.filePath);
      ASSERT_GE(messages.size(), 2u);
      if (c.rotate) {
        // The segment's own header (as it stood when the segment began).
        bool opened = false;
        for (const auto& start : {headerLines(own), headerLines(merged)}) {
          if (!opened && messages.size() >= start.size() &&
              std::equal(start.begin(), start.end(), messages.begin())) {
            messages.erase(messages.begin(), messages.begin() + static_cast<long>(start.size()));
            opened = true;
          }
        }
        EXPECT_TRUE(opened) << "the new segment does not begin with the header";
        messages.insert(messages.begin(), u"zero");
      }
      ASSERT_GE(messages.size(), 2u);
      EXPECT_EQ(messages.front(), u"zero");
      EXPECT_EQ(messages.back(), u"two");
      const std::vector<std::u16string> between(messages.begin() + 1, messages.end() - 1);
      ASSERT_LE(between.size(), block.size());
      EXPECT_EQ(between, std::vector<std::u16string>(block.begin(), block.begin() + between.size()));
      if (!failed) {
        EXPECT_EQ(between, block);
      }
      target.close();
      if (!failed) break;
      ++injected;
      ASSERT_LT(at, 10000) << "the header never went out without a failure";
    }
    EXPECT_GT(injected, 2);
  }
}

// How many descriptors this process has open.
size_t openDescriptors() {
  size_t count = 0;
  for (const auto& name : platform::listFolder(u"/proc/self/fd", u"")) count += !name.empty();
  return count;
}

// A folder listed while allocations fail one at a time (the names it
// collects, their conversions, the small files read for each running
// process): a failure leaves no folder handle, and no descriptor, open
// behind it. The rotation's clean-up lists the log folder under the log's
// lock, the worker lists the running processes before an install, and a
// session goes on after a failure it contained.
TEST(ListingAllocationTest, AFailedAllocationWhileAFolderIsListedLeavesNoDescriptorOpen) {
  testing_support::TempDir dir;
  for (const char16_t* name : {u"Install.log", u"Install 2026-12-1 10-00-00.log", u"Install 2026-12-2 10-00-00.log",
                               u"Install 2026-12-3 10-00-00.log", u"other.txt"}) {
    ASSERT_TRUE(testing_support::writeBytes(dir.file(name), "x"));
  }
  ostrel::LogTargetDefault target;
  ASSERT_TRUE(target.setLogFolder(dir.path().c_str()));
  // first: failures at every allocation up to this one (-1: all of them);
  // the running processes are many, each one's names allocate, and every
  // failure inside the listing is one with the folder open.
  const struct {
    const char* name;
    std::function<void()> list;
    long first;
  } cases[] = {
      {"every entry", [&] { platform::listFolder(dir.path(), u""); }, -1},
      {"files of a prefix", [&] { platform::listFolderFiles(dir.path(), u"Install"); }, -1},
      {"the old logs' clean-up", [&] { target.cleanUpBackups(); }, -1},
      {"the running processes", [] { platform::runningProcessNames(); }, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long injected = 0;
    for (long at = 0;; ++at) {
      SCOPED_TRACE("allocation " + std::to_string(at));
      const size_t before = openDescriptors();
      g_failed = false;
      g_countdown = at;
      try {
        c.list();
      } catch (...) {
      }
      g_countdown = -1;
      EXPECT_EQ(openDescriptors(), before);
      if (!g_failed || at == c.first) break;
      ++injected;
      ASSERT_LT(at, 10000) << "the listing never ran without a failure";
    }
    EXPECT_GT(injected, 2);
  }
}

}  // namespace
}  // namespace bridgetest
