// The outcome events' contents: their kind, level and id, their fields in
// order, and the texts they may carry. Sending is tested per platform
// (tests/bridge/posix, tests/bridge/win32).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "bridge/application_context.h"
#include "bridge/bridge_host.h"
#include "bridge/outcome_check.h"
#include "bridge/outcome_event.h"
#include "logging/log_record.h"
#include "support/child_process.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "bridge/posix/syslog_support.h"
#endif

namespace {

using testing_support::u8;

// The baseline the tests start from: a completed install with result 0. Error counts and the first
// error are not set here, so a test that depends on them sets them itself.
Outcome sample() {
  Outcome o;
  o.completion = true;
  o.product = u"Sample";
  o.action = u"install";
  o.result = 0;
  o.exitCode = 0;
  o.installLog = u"C:\\Common\\Corvane\\Installers\\Install.log";
  o.summaryFile = u"C:\\Data\\Corvane\\Installer\\Summary.htm";
  o.processId = 4242;
  o.version = kBridgeVersion;
  return o;
}

// Returns the value of the first field with that name. A missing name is recorded as a failure but
// does not stop the test. Without that record, the empty string returned would pass a check that a
// secret is absent.
std::u16string field(const platform::SystemLogEvent& event, const std::string& name) {
  for (const platform::SystemLogField& f : event.fields) {
    if (name == f.name) return f.value;
  }
  ADD_FAILURE() << "no field " << name;
  return std::u16string();
}

TEST(OutcomeEvent, KindLevelAndIdFollowTheOutcome) {
  struct Case {
    const char* name;
    bool completion;
    int32_t result;
    int32_t fatal, errors, warnings;
    OutcomeKind kind;
    platform::SystemLogLevel level;
    uint32_t id;
    const char* msgId;
  };
  using L = platform::SystemLogLevel;
  // The result is judged first, then whether the operation completed, then the counts. Result 131
  // is a conflict (1003) for a completed operation but a refusal (1004) for one that did not
  // complete. With result 0 the completion flag makes no difference, and a single warning, error
  // or fatal error turns 1000 into 1001. Counts do not soften a failure: result 6 with one error
  // stays 1002.
  const Case cases[] = {
      {"clean success", true, 0, 0, 0, 0, OutcomeKind::Succeeded, L::Information, 1000, "succeeded"},
      {"success with a warning", true, 0, 0, 0, 1, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"success with an error logged", true, 0, 0, 2, 0, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"success with a fatal error logged", true, 0, 1, 0, 0, OutcomeKind::SucceededWithWarnings, L::Warning, 1001,
       "succeeded-with-warnings"},
      {"failure", true, 6, 0, 1, 0, OutcomeKind::Failed, L::Error, 1002, "failed"},
      {"failure 1", true, 1, 0, 0, 0, OutcomeKind::Failed, L::Error, 1002, "failed"},
      {"conflicting processes", true, 131, 0, 0, 0, OutcomeKind::ConflictingProcesses, L::Error, 1003,
       "conflicting-processes"},
      {"refused", false, 3, 0, 0, 0, OutcomeKind::Refused, L::Error, 1004, "refused"},
      {"refused 131 is still a refusal", false, 131, 0, 0, 0, OutcomeKind::Refused, L::Error, 1004, "refused"},
      {"an immediate success", false, 0, 0, 0, 0, OutcomeKind::Succeeded, L::Information, 1000, "succeeded"},
      {"an immediate success with warnings", false, 0, 0, 0, 3, OutcomeKind::SucceededWithWarnings, L::Warning,
       1001, "succeeded-with-warnings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh outcome for each case, so no count or result carries over from the one before.
    Outcome o = sample();
    o.completion = c.completion;
    o.result = c.result;
    o.fatalErrors = c.fatal;
    o.errors = c.errors;
    o.warnings = c.warnings;
    EXPECT_EQ(c.kind, outcomeKind(o));
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(c.level, e.level);
    EXPECT_EQ(c.id, e.eventId);
    EXPECT_STREQ(c.msgId, e.msgId);
  }
}

// The fields collectors already read keep their names and places (the
// insertion strings %1 ... %14 on Windows): the table only grows at its end.
TEST(OutcomeEvent, TheFirstFieldsKeepTheirPlaces) {
  const char* kept[] = {"product",  "action",     "result",      "resultText", "exitCode", "fatalErrors", "errors",
                        "warnings", "firstError", "installLog", "summaryFile", "pid",      "version",     "eventId"};
  ASSERT_GE(kOutcomeFieldCount, sizeof kept / sizeof kept[0]);
  for (size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i) EXPECT_STREQ(kept[i], kOutcomeFields[i].name) << i;
  const std::pair<OutcomeKind, uint32_t> ids[] = {{OutcomeKind::Succeeded, 1000},
                                                  {OutcomeKind::SucceededWithWarnings, 1001},
                                                  {OutcomeKind::Failed, 1002},
                                                  {OutcomeKind::ConflictingProcesses, 1003},
                                                  {OutcomeKind::Refused, 1004},
                                                  {OutcomeKind::Cancelled, 1005}};
  ASSERT_EQ(sizeof ids / sizeof ids[0], kOutcomeKindCount);
  for (size_t i = 0; i < kOutcomeKindCount; ++i) {
    EXPECT_EQ(ids[i].first, kOutcomeKinds[i].kind);
    EXPECT_EQ(ids[i].second, static_cast<uint32_t>(kOutcomeKinds[i].kind));
  }
  // Every field has a name of RFC 5424's SD-NAME form, a label and words.
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) {
    const std::string name = kOutcomeFields[i].name;
    EXPECT_TRUE(std::regex_match(name, std::regex("[A-Za-z][A-Za-z0-9]{0,31}"))) << name;
    EXPECT_NE(0u, std::strlen(kOutcomeFields[i].label)) << name;
    EXPECT_NE(0u, std::strlen(kOutcomeFields[i].description)) << name;
  }
}

Outcome filled() {
  Outcome o = sample();
  o.completion = true;
  o.result = 131;
  o.exitCode = 131;
  o.fatalErrors = 1;
  o.errors = 2;
  o.warnings = 3;
  o.firstError = u"disk full";
  o.eventUuid = u"0f1e2d3c-4b5a-4697-8877-665544332211";
  o.runId = u"11223344-5566-4778-8899-aabbccddeeff";
  o.productVersion = u"1.2.3";
  o.reason = u"programs of the product are running: close them and try again";
  o.userId = u"1000";
  o.userName = u"alice";
  o.timeZone = u"+01:00";
  return o;
}

const std::map<std::string, std::string> kFilledValues = {
    {"product", "Sample"},
    {"action", "install"},
    {"result", "131"},
    {"resultText", "conflicting processes are running"},
    {"exitCode", "131"},
    {"fatalErrors", "1"},
    {"errors", "2"},
    {"warnings", "3"},
    {"firstError", "disk full"},
    {"installLog", "C:\\Common\\Corvane\\Installers\\Install.log"},
    {"summaryFile", "C:\\Data\\Corvane\\Installer\\Summary.htm"},
    {"pid", "4242"},
    {"version", "4.4.1.298"},
    {"eventId", "1003"},
    {"eventUuid", "0f1e2d3c-4b5a-4697-8877-665544332211"},
    {"runId", "11223344-5566-4778-8899-aabbccddeeff"},
    {"productVersion", "1.2.3"},
    {"reason", "programs of the product are running: close them and try again"},
    {"userId", "1000"},
    {"userName", "alice"},
    {"timeZone", "+01:00"},
};

TEST(OutcomeEvent, FieldsInTheirFixedOrder) {
  const platform::SystemLogEvent e = outcomeEvent(filled(), 1766500873123ULL);
  EXPECT_EQ(1766500873123ULL, e.timeMillis);
  bridgetest::FieldValues got;
  for (const platform::SystemLogField& f : e.fields) got.emplace_back(f.name, u8(f.value));
  bridgetest::expectOutcomeFields(got, kFilledValues);
  EXPECT_EQ(u"1000", e.userSid);
  EXPECT_EQ(
      "install of Sample failed: conflicting processes are running: result 131 (conflicting processes are "
      "running), exit code 131, 1 fatal error(s), 2 error(s), 3 warning(s)",
      u8(e.message));
}

// Summary.htm's outcome section: the same values, one line per field under
// its label, in the table's order.
TEST(OutcomeEvent, SummarySectionShowsEveryFieldUnderItsLabel) {
  const std::string section = outcomeSummaryText(filled());
  std::string expected;
  for (size_t i = 0; i < kOutcomeFieldCount; ++i) {
    expected += std::string(kOutcomeFields[i].label) + ": " + kFilledValues.at(kOutcomeFields[i].name) + "\r\n";
  }
  EXPECT_EQ(expected, section);
}

// A user's cancel (result 2) is its own kind, neither a failure nor a
// refusal, at warning level, whether a completion or the answer tells it.
TEST(OutcomeEvent, ACancelIsNoFailure) {
  for (bool completion : {true, false}) {
    SCOPED_TRACE(completion);
    Outcome o = sample();
    o.completion = completion;
    o.result = 2;
    o.exitCode = 2;
    o.errors = 1;
    EXPECT_EQ(OutcomeKind::Cancelled, outcomeKind(o));
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(1005u, e.eventId);
    EXPECT_STREQ("cancelled", e.msgId);
    EXPECT_EQ(platform::SystemLogLevel::Warning, e.level);
    EXPECT_EQ(0u, u8(e.message).find("install of Sample was cancelled: result 2")) << u8(e.message);
  }
}

// The largest texts an outcome can hold, each at its limit and each unit
// as long as UTF-8 and the escaping make it: the event still fits, the
// first error gave way first, and no field lost more than it had to.
TEST(OutcomeEvent, TheLargestEventFitsTheBudget) {
  struct Case {
    const char* name;
    std::u16string unit;  // repeated to fill every text
  };
  const Case cases[] = {{"ASCII", u"a"}, {"escaped", u"\""}, {"two bytes", u"\u00fc"}, {"three bytes", u"\u20ac"},
                        {"surrogate pairs", u"\U0001F600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&c](size_t units) {
      std::u16string text;
      while (text.size() < units) text += c.unit;
      return text;
    };
    Outcome o = filled();
    o.product = fill(5000);
    o.firstError = fill(5000);
    o.installLog = fill(5000);
    o.summaryFile = fill(5000);
    o.productVersion = fill(5000);
    o.userName = fill(5000);
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_LE(outcomeEventSize(e), kOutcomeEventBudget);
    // Every field is still there, in order, and each short one whole.
    ASSERT_EQ(kOutcomeFieldCount, e.fields.size());
    EXPECT_EQ(u"4.4.1.298", field(e, "version"));
    EXPECT_EQ(u"11223344-5566-4778-8899-aabbccddeeff", field(e, "runId"));
    const std::u16string firstError = field(e, "firstError");
    if (c.unit == u"a") {
      // Plain text at every limit fits as it is.
      EXPECT_EQ(1024u, firstError.size());
    } else {
      // Shortened, the first error before the paths, and no more than needed.
      EXPECT_GT(outcomeEventSize(e), kOutcomeEventBudget - 200);
      EXPECT_LE(firstError.size(), field(e, "installLog").size());
      EXPECT_EQ(u"...", firstError.substr(firstError.size() - 3));
    }
    // No half of a surrogate pair before the marker.
    for (const platform::SystemLogField& f : e.fields) {
      const std::u16string& v = f.value;
      for (size_t i = 0; i < v.size(); ++i) {
        const bool high = v[i] >= 0xD800 && v[i] <= 0xDBFF;
        const bool low = v[i] >= 0xDC00 && v[i] <= 0xDFFF;
        if (high) {
          EXPECT_TRUE(i + 1 < v.size() && v[i + 1] >= 0xDC00 && v[i + 1] <= 0xDFFF) << f.name;
        }
        if (low) {
          EXPECT_TRUE(i > 0 && v[i - 1] >= 0xD800 && v[i - 1] <= 0xDBFF) << f.name;
        }
      }
    }
  }
  // An event that fits is not touched.
  const platform::SystemLogEvent small = outcomeEvent(filled(), 1);
  EXPECT_EQ(u"disk full", field(small, "firstError"));
}

TEST(OutcomeEvent, UuidsAreRandomVersionFour) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::u16string id = randomUuid();
    EXPECT_TRUE(std::regex_match(u8(id), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << u8(id);
    seen.insert(id);
  }
  EXPECT_EQ(1000u, seen.size());
}

// The civil date of a day count since 1970 (Howard Hinnant's
// civil_from_days): the inverse of what the offset is made with.
void civilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// UTC moved by the offset reads as the local wall clock, for two moments
// half a year apart (one of them in summer time where there is one).
TEST(OutcomeEvent, TimeZoneOffsetIsTheLocalClockAgainstUtc) {
  for (int64_t seconds : {int64_t{1767225600}, int64_t{1782864000}}) {  // 2026-01-01, 2026-07-01 UTC
    SCOPED_TRACE(seconds);
    platform::CivilTime local;
    ASSERT_TRUE(platform::toLocalTime(seconds, local));
    const std::string offset = u8(localTimeZoneOffset(static_cast<uint64_t>(seconds) * 1000 + 999));
    ASSERT_TRUE(std::regex_match(offset, std::regex(R"([+-]\d\d:\d\d)"))) << offset;
    const int64_t minutes =
        (offset[0] == '-' ? -1 : 1) * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(4, 2)));
    const int64_t moved = seconds + minutes * 60;
    int year = 0, month = 0, day = 0;
    civilFromDays(moved / 86400, year, month, day);
    EXPECT_EQ(local.year, year);
    EXPECT_EQ(local.month, month);
    EXPECT_EQ(local.day, day);
    EXPECT_EQ(local.hour, static_cast<int>(moved % 86400 / 3600));
    EXPECT_EQ(local.minute, static_cast<int>(moved % 3600 / 60));
  }
}

TEST(OutcomeEvent, ProductVersionAsTheRequestNamesIt) {
  struct Case {
    const char* name;
    const char16_t* payload;
    const char16_t* version;
  };
  const Case cases[] = {
      {"request document", u"<DriverInfo><Product><Name>S</Name><Version> 1.2 </Version></Product></DriverInfo>",
       u"1.2"},
      {"no version", u"<DriverInfo><Product><Name>S</Name></Product></DriverInfo>", u""},
      {"bare name", u"Sample", u""},
      {"a version with elements", u"<DriverInfo><Product><Version>1<password>pw</password></Version></Product></DriverInfo>",
       u""},
      {"null", nullptr, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u8(c.version), u8(productVersionOfPayload(c.payload)));
  }
}

TEST(OutcomeEvent, ResultWords) {
  const std::pair<int32_t, const char*> cases[] = {{0, "success"},
                                                   {1, "rejected or failed"},
                                                   {2, "cancelled"},
                                                   {131, "conflicting processes are running"},
                                                   {6, "failed with the worker's code 6"},
                                                   {-2, "failed with the worker's code -2"}};
  for (const auto& c : cases) EXPECT_EQ(c.second, u8(resultWords(c.first))) << c.first;
}

TEST(OutcomeEvent, MessageWithoutAProductOrAnAction) {
  Outcome o = sample();
  o.product.clear();
  // Position 0 means the message begins with this text; the exit code and counts that follow are
  // left open. Without a product the "of ..." part goes too, so no gap or dangling word remains.
  EXPECT_EQ(0u, u8(outcomeEvent(o, 1).message).find("install succeeded: result 0 (success)"));
  // The product is still empty here, so this checks the message with both texts missing, where
  // "operation" stands in for the action.
  o.action.clear();
  EXPECT_EQ(0u, u8(outcomeEvent(o, 1).message).find("operation succeeded: result 0 (success)"));
}

// The secrets of the log's own masking tests, in each text an event carries.
TEST(OutcomeEvent, NoCredentialOrTokenReachesAnEvent) {
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string shown;
    const char* secret;
  };
  // An element keeps its tags and attributes and loses its value, while a token replaces the whole
  // text, harmless words included. Where a text hides two values, the secret column names one of
  // them and the comparison with the shown text covers the other.
  const Case cases[] = {
      {"password", u"login <password>hunter2</password> refused", u"login <password>****</password> refused",
       "hunter2"},
      {"proxy user with attributes", u"<ProxyUser kind=\"basic\">bob</ProxyUser><proxypassword>pw1</proxypassword>",
       u"<ProxyUser kind=\"basic\">****</ProxyUser><proxypassword>****</proxypassword>", "pw1"},
      {"user and name", u"<user>alice</user> as <username>al1ce</username>",
       u"<user>****</user> as <username>****</username>", "al1ce"},
      {"token", u"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln failed", u"Found access/device token. Log skipped.",
       "eyJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = sample();
    // The product is also quoted in the message, which is why the message is searched below as
    // well as the fields.
    o.product = c.text;
    o.firstError = c.text;
    o.installLog = c.text;
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(u8(c.shown), u8(field(e, "product")));
    EXPECT_EQ(u8(c.shown), u8(field(e, "firstError")));
    EXPECT_EQ(u8(c.shown), u8(field(e, "installLog")));
    // Every field is searched, not just the three that were set, so a secret copied into another
    // one would show up too.
    for (const platform::SystemLogField& f : e.fields) EXPECT_EQ(std::string::npos, u8(f.value).find(c.secret)) << f.name;
    EXPECT_EQ(std::string::npos, u8(e.message).find(c.secret));
  }
}

TEST(OutcomeEvent, TextsLoseControlCharactersAndAreCutWhole) {
  EXPECT_EQ(u"two  lines tab", eventText(u"two\r\nlines\ttab", 100));
  EXPECT_EQ(u"a b c d", eventText(std::u16string(u"a\0b\x1b" u"c\x7f" u"d", 7), 100));
  // The C1 controls as well (NEL breaks a line, CSI opens a terminal
  // sequence), and the line and paragraph separators.
  EXPECT_EQ(u"a b c d e f", eventText(u"a\u0080b\u0085c\u009b" u"d\u2028" u"e\u2029" u"f", 100));
  EXPECT_EQ(u"\u00a0\u00fc\u20ac", eventText(u"\u00a0\u00fc\u20ac", 100));  // what follows them stays
  EXPECT_EQ(u"abc", eventText(u"abcdef", 3));
  // A surrogate pair at the cut goes whole.
  EXPECT_EQ(u"ab", eventText(u"ab\U0001F600", 3));
  EXPECT_EQ(u"ab\U0001F600", eventText(u"ab\U0001F600", 4));
  Outcome o = sample();
  o.firstError = std::u16string(5000, u'x');
  EXPECT_EQ(1024u, field(outcomeEvent(o, 1), "firstError").size());
}

TEST(OutcomeEvent, ProductAsTheRequestNamesIt) {
  struct Case {
    const char* name;
    const char16_t* payload;
    bool bareNameAllowed;
    const char16_t* product;
  };
  // A bare name counts only where the caller allows it, but a document is still read as one when
  // bare names are allowed. The product must sit under DriverInfo, blanks around the name are
  // trimmed, and whatever yields no name, null included, gives an empty string.
  const Case cases[] = {
      {"request document", u"<DriverInfo><RequestInfo/><Product><Name>Sample</Name></Product></DriverInfo>", false,
       u"Sample"},
      {"document for another action", u"<DriverInfo><Product><Name> Sample Two </Name></Product></DriverInfo>", true,
       u"Sample Two"},
      {"document without a product", u"<DriverInfo><RequestInfo/></DriverInfo>", false, u""},
      {"product under another root", u"<Other><Product><Name>X</Name></Product></Other>", false, u""},
      {"markup that does not load", u"<DriverInfo><Product>", false, u""},
      {"bare name", u"Sample", true, u"Sample"},
      {"bare name with blanks around", u"  Sample\r\n", true, u"Sample"},
      {"bare name where a document is expected", u"Sample", false, u""},
      {"empty", u"", true, u""},
      {"null", nullptr, true, u""},
  };
  // Created before the first call and kept across the loop, so that it covers the reports of all
  // the cases.
  testing_support::RecordingSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u8(c.product), u8(productOfPayload(c.payload, c.bareNameAllowed)));
  }
  // Reading the product leaves no trace in the log, not even for markup
  // that does not load.
  EXPECT_TRUE(sink.reports().empty()) << u8(sink.reports().front().message);
}

// The log masks a credential element wherever a request holds it, the
// product's Name included; the product an event names must not give its
// value back as the Name's text.
TEST(OutcomeEvent, NoCredentialInsideTheProductsName) {
  struct Case {
    const char* name;
    const char16_t* payload;
    const char* secret;
  };
  const Case cases[] = {
      {"password inside the name", u"<DriverInfo><Product><Name>Sample<password>hunter2</password></Name></Product>"
                                   u"</DriverInfo>", "hunter2"},
      {"user inside the name", u"<DriverInfo><Product><Name><User>alice</User> Sample</Name></Product></DriverInfo>",
       "alice"},
      {"proxy password deeper inside",
       u"<DriverInfo><Product><Name>S<b><ProxyPassword kind=\"x\">pw1</ProxyPassword></b></Name></Product>"
       u"</DriverInfo>", "pw1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string masked = c.payload;
    ostrel::maskCredentials(masked);
    // Checks the premise first: the log's own masking must hide this secret, or the case would
    // prove nothing about the event.
    ASSERT_EQ(std::string::npos, u8(masked).find(c.secret)) << "the log masks it";
    Outcome o = sample();
    // Taking the plain text of the first case's Name would give "Samplehunter2". With the tags
    // gone, later masking has nothing to recognise, so the value must already be left out when the
    // product is read.
    o.product = productOfPayload(c.payload, false);
    const platform::SystemLogEvent e = outcomeEvent(o, 1);
    EXPECT_EQ(std::string::npos, u8(field(e, "product")).find(c.secret));
    EXPECT_EQ(std::string::npos, u8(e.message).find(c.secret));
  }
}

TEST(OutcomeEvent, SettingSwitchesTheEventsOff) {
  struct Case {
    const char16_t* value;  // empty: unset
    bool enabled;
  };
  // The value is compared as a whole word, ignoring case and surrounding blanks: " off " switches
  // the events off, while "offline" leaves them on. An empty value counts as unset, which means
  // on.
  const Case cases[] = {{u"", true},     {u"on", true},   {u"1", true},   {u"yes", true},
                        {u"off", false}, {u"OFF", false}, {u"0", false},  {u"false", false},
                        {u"No", false},  {u" off ", false}, {u"offline", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.value));
    // The setting changes within one process and the answer must follow, so it cannot be read once
    // and remembered.
    testing_support::setEnvironment("VESKIN_SYSLOG", c.value);
    EXPECT_EQ(c.enabled, outcomeEventsEnabled());
  }
  // Restores the default for the tests that run later in this process.
  testing_support::setEnvironment("VESKIN_SYSLOG", u"");
}

// The events are an additional target: Install.log and Summary.htm hold
// the same bytes whether they go out or not, and so do the host's answers
// and events.
using OutcomeEventWorkflowTest = bridgetest::BridgeTest;

TEST_F(OutcomeEventWorkflowTest, LogAndSummaryPageAreTheSameWithAndWithoutEvents) {
#ifndef _WIN32
  // A socket that takes the events (its queue holds more than three): an
  // event that no one takes is told in the log.
  bridgetest::SyslogReceiver receiver(testing_support::u8(root_.commonFiles()) + "/syslog.sock");
  ASSERT_TRUE(receiver.valid());
  testing_support::setEnvironment("VESKIN_SYSLOG_SOCKET", testing_support::u16(receiver.path()));
#endif
  placeWorker();
  platform::createDirectoryTree(summaryFolder());
  struct Run {
    std::string log, page;
    std::vector<int32_t> answers;
    size_t hostEvents = 0;
  };
  auto run = [this](const char16_t* setting) {
    testing_support::setEnvironment("VESKIN_SYSLOG", setting);
    platform::removeFile(installLog());
    platform::removeFile(summaryFile());
    bridgetest::HostEvents::take();
    Run r;
    r.answers.push_back(start());
    script("install log 40 kept a file\ninstall event 16 0 1 0 0\nuninstall result 4\nlaunch result 7\n");
    r.answers.push_back(action(u"install", u"<DriverInfo><Product><Name>Sample</Name></Product></DriverInfo>"));
    r.answers.push_back(action(u"uninstall", u"Sample"));
    r.answers.push_back(action(u"launchApp", u"Sample"));
    r.answers.push_back(end());
    r.hostEvents = bridgetest::HostEvents::take().size();
    // The run and event ids are new each run.
    for (const std::string& record : records()) r.log += bridgetest::maskUuids(record) + "\n";
    r.page = bridgetest::maskUuids(testing_support::readBytes(summaryFile()));
    return r;
  };
  const Run off = run(u"off");
  const Run on = run(u"");
  testing_support::setEnvironment("VESKIN_SYSLOG", u"");
  EXPECT_EQ((std::vector<int32_t>{0, 0, 4, 7, 0}), on.answers);
  EXPECT_EQ(off.answers, on.answers);
  EXPECT_EQ(1u, on.hostEvents);
  EXPECT_EQ(off.hostEvents, on.hostEvents);
  EXPECT_EQ(off.log, on.log);
  EXPECT_EQ(off.page, on.page);
  EXPECT_FALSE(on.page.empty());
}

}  // namespace
