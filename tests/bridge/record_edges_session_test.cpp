// The session callback as a hostile worker would call it: a module and a
// component that end on the last readable unit before an inaccessible page,
// and several threads calling at once with columns of their own. Every
// record must hold the bytes of the plain way of making it
// (record_reference.h), in a real Install.log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "bridge/log_session.h"
#include "bridge/log_session_test.h"
#include "logging/log_record.h"
#include "support/guarded_page.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

using log_session_tests::LogSessionTest;
using record_reference::show;
using testing_support::GuardedPage;

namespace {

constexpr uint64_t kPinned = 1797584707042ull;  // the fixture's moment

std::u16string letters(size_t length, size_t seed) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char16_t>(u'A' + (i * 3 + seed) % 26);
  return text;
}

// The line a call of the callback must add: columns 3 and 4 are the module
// and component (given every call here), column 5 the fifth text, column 6
// the module.
std::u16string expectedLine(const std::u16string& module, const std::u16string& component,
                            const std::u16string& message) {
  const std::u16string cells[6] = {u"", u"Brennet", module, component, u"", module};
  return record_reference::line(kPinned, ostrel::kInfo, cells, u" | ", message);
}

int32_t call(const char16_t* module, const char16_t* component, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t result = LogSession::sessionLogCallbackV(ostrel::kInfo, module, component, u"", format, args);
  va_end(args);
  return result;
}

class SessionRecordEdges : public LogSessionTest {
 protected:
  void SetUp() override {
    start();
    offset = testing_support::readBytes(logPath()).size();
  }
  std::u16string written() const {
    return record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
  }
  size_t offset = 0;
};

// The module, then the component, then both end at a page edge, 0 to 20
// units from it at even and odd addresses, each after a call with longer
// ones and again after a call with the same.
TEST_F(SessionRecordEdges, ModuleAndComponentEndingAtThePageEdge) {
  GuardedPage modulePage, componentPage;
  ASSERT_TRUE(modulePage.ready() && componentPage.ready());
  const size_t lengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 20};
  std::u16string expected;
  int n = 0;
  for (int which = 0; which < 3; ++which) {
    for (size_t length : lengths) {
      for (size_t gapBytes : testing_support::edgeGaps()) {
        const std::u16string module = letters(length, gapBytes), component = letters(length + 1, gapBytes + 7);
        const std::u16string before = letters(gapBytes % 2 == 0 ? 12 : 24, 1);
        const char16_t* placedModule = which != 1 ? modulePage.place(module, gapBytes) : nullptr;
        const char16_t* placedComponent = which != 0 ? componentPage.place(component, gapBytes) : nullptr;
        const std::u16string& moduleText = which != 1 ? module : before;
        const std::u16string& componentText = which != 0 ? component : before;
        ASSERT_EQ(call(before.c_str(), before.c_str(), u"before %d", n), 0);
        expected += expectedLine(before, before, u"before " + record_reference::ascii(std::to_string(n).c_str()));
        for (int again = 0; again < 2; ++again) {
          ASSERT_EQ(call(which != 1 ? placedModule : before.c_str(), which != 0 ? placedComponent : before.c_str(),
                         u"at the edge %d", n),
                    0);
          expected += expectedLine(moduleText, componentText,
                                   u"at the edge " + record_reference::ascii(std::to_string(n).c_str()));
        }
        ++n;
      }
    }
  }
  const std::u16string log = written();
  if (log != expected) {
    size_t first = 0;
    while (first < log.size() && first < expected.size() && log[first] == expected[first]) ++first;
    FAIL() << "the log differs from unit " << first << ":\n  written:  "
           << show(std::u16string_view(log).substr(first > 200 ? first - 200 : 0)) << "\n  expected: "
           << show(std::u16string_view(expected).substr(first > 200 ? first - 200 : 0));
  }
}

// Four threads call the callback at once, each with a module and component
// of its own (short and long, so that the kept fields change at nearly
// every record): every record is whole, carries its thread's id and
// columns, and each thread's records come in the order of its calls.
TEST_F(SessionRecordEdges, ThreadsCallingAtOnceWithColumnsOfTheirOwn) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  std::vector<std::vector<std::u16string>> expected(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &expected] {
      const std::u16string name = u"thread" + std::u16string(1, static_cast<char16_t>(u'0' + t));
      const std::u16string module = name + letters(static_cast<size_t>(t) * 5, 2);
      const std::u16string component = letters(static_cast<size_t>(3 + t * 6), static_cast<size_t>(t));
      for (int i = 0; i < kCalls; ++i) {
        // Every other call with the columns of the last but with the
        // texts at other addresses.
        const std::u16string moduleCopy = module, componentCopy = component;
        const char16_t* m = i % 2 == 0 ? module.c_str() : moduleCopy.c_str();
        const char16_t* c = i % 2 == 0 ? component.c_str() : componentCopy.c_str();
        call(m, c, u"%s call %d", name.c_str(), i);
        expected[t].push_back(expectedLine(module, component,
                                           name + u" call " + record_reference::ascii(std::to_string(i).c_str())));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The lines of the log, each with its CR LF, dealt to the thread that its
  // message names.
  const std::u16string log = written();
  std::vector<std::vector<std::u16string>> got(kThreads);
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find(u"\r\n", at);
    ASSERT_NE(end, std::u16string::npos) << "a torn last line: " << show(std::u16string_view(log).substr(at));
    const std::u16string line = log.substr(at, end + 2 - at);
    const size_t mark = line.find(u" | thread");
    ASSERT_NE(mark, std::u16string::npos) << show(line);
    const size_t owner = line.rfind(u" | thread");
    const int t = line[owner + 9] - u'0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << show(line);
    got[static_cast<size_t>(t)].push_back(line);
    at = end + 2;
  }
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    ASSERT_EQ(got[t].size(), expected[t].size());
    for (size_t i = 0; i < got[t].size(); ++i) {
      ASSERT_EQ(show(got[t][i]), show(expected[t][i])) << "call " << i;
    }
  }
}

}  // namespace
