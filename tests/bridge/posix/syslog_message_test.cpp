// The RFC 5424 text of one event, as the POSIX system log sends it.
#include "platform/posix/syslog_message.h"

#include <gtest/gtest.h>

#include "bridge/outcome_event.h"
#include "bridge/posix/syslog_support.h"
#include "support/temp_dir.h"

namespace {

using platform::SystemLogEvent;
using platform::SystemLogLevel;

// The fixed time gives every expected line the same timestamp. An event made without a message
// must end at the closing bracket, with no blank and no byte-order mark after it.
SystemLogEvent event(SystemLogLevel level, const char* msgId, std::vector<platform::SystemLogField> fields,
                     std::u16string message = u"") {
  SystemLogEvent e;
  e.level = level;
  e.msgId = msgId;
  e.timeMillis = 1766500873007ULL;  // 2025-12-23T14:41:13.007Z
  e.fields = std::move(fields);
  e.message = std::move(message);
  return e;
}

TEST(SyslogMessage, HeaderStructuredDataAndMessage) {
  struct Case {
    const char* name;
    SystemLogEvent event;
    std::string host;
    std::string text;
  };
  // PRI is 1 * 8 plus the severity, so Information gives 14, Warning 12 and Error 11. The
  // byte-order mark has a literal of its own because the d of "done" is a hex digit and would be
  // read into the \xBF escape. The 40-digit MSGID is cut to its first 32 characters. A parameter
  // name loses its blank, =, ] and quote, which leaves abcd, while "=" has nothing left and its
  // parameter goes altogether.
  const Case cases[] = {
      {"information", event(SystemLogLevel::Information, "succeeded", {{"product", u"Sample"}}, u"done"), "pc1",
       "<14>1 2025-12-23T14:41:13.007Z pc1 veskin 77 succeeded [veskin@32473 product=\"Sample\"] \xEF\xBB\xBF" "done"},
      {"warning", event(SystemLogLevel::Warning, "w", {}), "pc1", "<12>1 2025-12-23T14:41:13.007Z pc1 veskin 77 w [veskin@32473]"},
      {"error", event(SystemLogLevel::Error, "e", {}), "pc1", "<11>1 2025-12-23T14:41:13.007Z pc1 veskin 77 e [veskin@32473]"},
      {"no host name", event(SystemLogLevel::Error, "e", {}), "", "<11>1 2025-12-23T14:41:13.007Z - veskin 77 e [veskin@32473]"},
      {"blanks and controls leave header fields", event(SystemLogLevel::Error, "a b\tc", {}), "my host",
       "<11>1 2025-12-23T14:41:13.007Z myhost veskin 77 abc [veskin@32473]"},
      {"MSGID of at most 32", event(SystemLogLevel::Error, "0123456789012345678901234567890123456789", {}), "h",
       "<11>1 2025-12-23T14:41:13.007Z h veskin 77 01234567890123456789012345678901 [veskin@32473]"},
      {"empty MSGID", event(SystemLogLevel::Error, "", {}), "h", "<11>1 2025-12-23T14:41:13.007Z h veskin 77 - [veskin@32473]"},
      {"escaped values, UTF-8",
       event(SystemLogLevel::Information, "m", {{"a", u"q\"b\\s]e"}, {"b", u"[x] \u00fc\u20ac"}, {"c", u""}}), "h",
       "<14>1 2025-12-23T14:41:13.007Z h veskin 77 m [veskin@32473 a=\"q\\\"b\\\\s\\]e\" b=\"[x\\] \xC3\xBC\xE2\x82\xAC\" "
       "c=\"\"]"},
      {"names lose what an SD-NAME may not hold",
       event(SystemLogLevel::Information, "m", {{"a b=c]\"d", u"1"}, {"=", u"dropped"}}), "h",
       "<14>1 2025-12-23T14:41:13.007Z h veskin 77 m [veskin@32473 abcd=\"1\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Host and process id are arguments, so the whole text can be compared on whatever machine the
    // test runs.
    EXPECT_EQ(c.text, platform::posix::syslogMessage(c.event, c.host, 77));
  }
}

// Every text of an outcome at its longest, in characters of three UTF-8
// bytes or in characters that are escaped: the event still fits the 8 KiB
// that syslog daemons take by default (rsyslog's maxMessageSize cuts a longer
// one inside its structured data). The message text, which repeats the
// fields, gives way first; then the longest values are cut, never inside a
// character or an escape; the fields are all there, in their order.
TEST(SyslogMessage, TheLongestOutcomeFitsEightKibibytes) {
  const struct {
    const char* name;
    std::u16string unit;
  } cases[] = {{"three-byte characters", u"\u20ac"}, {"escaped characters", u"\"]\\"}, {"pairs", u"\U0001F600"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto longText = [&c](size_t units) {
      std::u16string text;
      while (text.size() < units) text += c.unit;
      return text;
    };
    Outcome o;
    o.completion = true;
    o.product = longText(2000);
    o.action = longText(2000);
    o.firstError = longText(5000);
    o.installLog = longText(5000);
    o.summaryFile = longText(5000);
    o.version = longText(2000);
    const platform::SystemLogEvent event = outcomeEvent(o, 1766500873007ULL);
    const std::string text = platform::posix::syslogMessage(event, std::string(255, 'h'), 4000000000u);
    EXPECT_LE(text.size(), 8192u);
    bridgetest::SyslogMessage m;
    std::string what;
    ASSERT_TRUE(bridgetest::parseSyslogMessage(text, m, what)) << what;
    ASSERT_EQ(event.fields.size(), m.params.size());
    for (size_t i = 0; i < event.fields.size(); ++i) {
      const std::string full = testing_support::u8(event.fields[i].value);
      EXPECT_EQ(event.fields[i].name, m.params[i].first);
      EXPECT_EQ(0u, full.rfind(m.params[i].second, 0)) << m.params[i].first << " is no start of its value";
    }
    EXPECT_EQ(std::to_string(event.eventId), m.param("eventId"));
    EXPECT_EQ("0", m.param("result"));
  }
}

}  // namespace
