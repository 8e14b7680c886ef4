// The records of the session callback hold exactly the bytes of the plain
// way of making them (see the record tests of the logging suite), with the
// session's own columns: the module and the component of each call, or the
// ones before them when a call leaves them out. Every case goes through the
// real session, both targets registered, into a real Install.log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/log_session.h"
#include "bridge/log_session_test.h"
#include "logging/log_record.h"
#include "support/record_cases.h"
#include "support/record_reference.h"
#include "support/temp_dir.h"

using log_session_tests::LogSessionTest;
using record_cases::MessageCase;
using record_reference::show;

namespace {

// The fixture's pinned moment, 2026-12-18 09:05:07.042 UTC.
constexpr uint64_t kPinned = 1797584707042ull;

// Calls the session callback and keeps the lines the calls must add.
class SessionWriter : public record_cases::RecordWriter {
 public:
  // column3 and column4: what the session's logger holds from the calls
  // before (a new session: "Brennet" and nothing).
  explicit SessionWriter(testing_support::FakeClock& clock, std::u16string column3 = u"Brennet",
                         std::u16string column4 = u"")
      : clock_(clock), column3_(std::move(column3)), column4_(std::move(column4)) {}

  uint64_t millis = kPinned;
  int32_t level = ostrel::kInfo;
  const char16_t* module = u"Veskin";
  const char16_t* component = u"ApplicationContext";
  const char16_t* fifth = u"";

  void writeV(const char16_t* format, va_list args) override {
    clock_.setMillis(millis);
    if (format != nullptr) expect(format, args);
    va_list copy;
    va_copy(copy, args);
    EXPECT_EQ(LogSession::sessionLogCallbackV(level, module, component, fifth, format, copy), 0);
    va_end(copy);
  }

  std::u16string lastText;
  std::vector<std::u16string> lines;
  const std::u16string& column3() const { return column3_; }
  const std::u16string& column4() const { return column4_; }

 private:
  void expect(const char16_t* format, va_list args) {
    lastText = record_reference::formatted(format, args);
    // A call without a module or component keeps the one before it in
    // columns 3 and 4; column 6 is the call's own module.
    if (module != nullptr) column3_ = module;
    if (component != nullptr) column4_ = component;
    if (level < ostrel::kInfo) return;
    const std::u16string cells[6] = {u"",
                                     u"Brennet",
                                     column3_,
                                     column4_,
                                     record_reference::column(fifth),
                                     record_reference::column(module)};
    lines.push_back(record_reference::line(millis, level, cells, u" | ", lastText));
  }

  testing_support::FakeClock& clock_;
  std::u16string column3_;
  std::u16string column4_;
};

class SessionRecordPaths : public LogSessionTest {
 protected:
  void SetUp() override {
    start();
    offset = testing_support::readBytes(logPath()).size();
    writer = std::make_unique<SessionWriter>(clock);
  }

  void expectLog() {
    const std::u16string written = record_reference::unitsOf(testing_support::readBytes(logPath()), offset);
    const std::string difference = record_reference::firstDifference(written, writer->lines);
    EXPECT_TRUE(difference.empty()) << difference;
  }

  std::unique_ptr<SessionWriter> writer;
  size_t offset = 0;
};

class MessageThroughSession : public SessionRecordPaths, public ::testing::WithParamInterface<std::string> {};

// Each call of a group three times: with a module and component, without
// either (the ones before are kept) at another level and second, and with
// new ones at a level that has no name of its own. The cases of a group
// follow one another in one log.
TEST_P(MessageThroughSession, RecordsHoldTheBytesOfThePlainWay) {
  for (const MessageCase& c : record_cases::messagesOf(GetParam())) {
    SCOPED_TRACE(c.name);
    offset = testing_support::readBytes(logPath()).size();
    writer = std::make_unique<SessionWriter>(clock, writer->column3(), writer->column4());
    c.call(*writer, c.format.c_str());
    EXPECT_EQ(writer->lastText, c.text) << "formatted:\n  " << show(writer->lastText) << "\nexpected:\n  "
                                        << show(c.text);

    writer->millis = kPinned + 2002;
    writer->level = ostrel::kError;
    writer->module = nullptr;
    writer->component = nullptr;
    writer->fifth = u"fifth column";
    c.call(*writer, c.format.c_str());

    writer->millis = kPinned + 2003;
    writer->level = 35;
    writer->module = u"M";
    writer->component = u"";
    writer->fifth = nullptr;
    c.call(*writer, c.format.c_str());
    expectLog();
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, MessageThroughSession, ::testing::ValuesIn(record_cases::messageGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The module and the component of lengths up to 20 change from call to call
// and change back; a null one keeps the one before; one rewritten in place
// (the same address, new content) is taken as it now reads.
TEST_F(SessionRecordPaths, ModuleAndComponentColumnsFollowEveryCall) {
  std::u16string moduleBuffer;
  std::u16string componentBuffer;
  moduleBuffer.reserve(64);
  componentBuffer.reserve(64);
  const char16_t* const moduleAddress = moduleBuffer.data();
  const char16_t* const componentAddress = componentBuffer.data();
  static const char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto text = [](int seed, size_t length) {
    std::u16string out;
    for (size_t i = 0; i < length; ++i) out += kLetters[(static_cast<size_t>(seed) + i) % 52];
    return out;
  };
  const int32_t levels[] = {ostrel::kInfo, ostrel::kWarn, ostrel::kInfo, ostrel::kDebug, ostrel::kFatal, 99};
  for (int step = 0; step < 60; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Every third step brings back the texts of two steps before.
    const int base = step % 3 == 2 ? step - 2 : step;
    // Copied into the buffers, which keep their storage.
    const std::u16string moduleText = text(base, static_cast<size_t>(base * 5 % 21));
    const std::u16string componentText = text(base + 9, static_cast<size_t>(base * 11 % 21));
    moduleBuffer.assign(moduleText.data(), moduleText.size());
    componentBuffer.assign(componentText.data(), componentText.size());
    ASSERT_EQ(moduleBuffer.data(), moduleAddress);
    ASSERT_EQ(componentBuffer.data(), componentAddress);
    writer->module = moduleBuffer.c_str();
    writer->component = componentBuffer.c_str();
    if (step % 4 == 1) writer->module = nullptr;
    if (step % 5 == 2) writer->component = nullptr;
    if (step % 11 == 7) writer->module = u"Literal";  // another address
    writer->fifth = step % 2 == 0 ? u"" : componentBuffer.c_str();
    writer->level = levels[step % 6];
    writer->millis = kPinned + static_cast<uint64_t>(step) * 333;
    writer->write(u"call %d %s", step, u"of the table");
    // A call without a format writes nothing and takes neither text.
    if (step % 13 == 6) {
      writer->module = u"not taken";
      writer->component = u"not taken";
      writer->write(nullptr);
    }
  }
  expectLog();
}

// Two threads call the session at once; each record carries the id of the
// thread that wrote it and the module of its own call.
TEST_F(SessionRecordPaths, TwoThreadsEachWithItsOwnThreadId) {
  std::mutex turn;  // keeps the expected lines in the order of the calls
  auto run = [&](const char16_t* module) {
    for (int i = 0; i < 40; ++i) {
      std::lock_guard<std::mutex> hold(turn);
      writer->module = i % 3 == 2 ? nullptr : module;
      writer->millis = kPinned + static_cast<uint64_t>(i);
      writer->write(u"%s %d", module, i);
    }
  };
  std::thread first(run, u"first");
  std::thread second(run, u"second-thread");
  first.join();
  second.join();
  run(u"main");
  expectLog();
}

}  // namespace
