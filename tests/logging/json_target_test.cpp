// The JSON-lines log: its objects, the record rules applied to them, and a
// rotation and clean-up of its own beside Install.log's.
#include "logging/log_target_json.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logging/logging_test_support.h"
#include "support/json_check.h"

using logging_tests::LogFolderTest;
using testing_support::makeSizedFile;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

// The objects of the file: every line ends with CR LF, and the file has no
// byte-order mark.
std::vector<std::string> objects(const std::u16string& path) {
  const std::string bytes = readBytes(path);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    out.push_back(bytes.substr(start, end - start));
  }
  EXPECT_EQ(start, bytes.size()) << "a line without its CR LF";
  return out;
}

TEST(JsonRecordTest, MembersAndEscapes) {
  const char16_t* const columns[6] = {u"", u"Brennet", u"Draxel", u"Installer", nullptr, u"six"};
  // 2026-12-18 09:05:07.042 UTC.
  const uint64_t seconds = static_cast<uint64_t>(daysFromCivil(2026, 12, 18)) * 86400 + 9 * 3600 + 5 * 60 + 7;
  const uint64_t time = seconds * 1000 + 42;
  const struct {
    const char16_t* message;
    const char* body;
  } cases[] = {
      {u"plain", "plain"},
      {u"quote \" backslash \\ tab \t line\nend", "quote \\\" backslash \\\\ tab \\u0009 line\\u000aend"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {u"pair \U0001F600", "pair \xF0\x9F\x98\x80"},
      {u"lone \xD800!", "lone \xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string object = ostrel::jsonRecord(time, 30, columns, u"4242", c.message);
    EXPECT_EQ(object, std::string("{\"time\":\"2026-12-18T09:05:07.042Z\",\"level\":\"INFO\",\"module\":\"Draxel\","
                                  "\"component\":\"Installer\",\"thread\":4242,\"message\":\"") +
                          c.body + "\",\"columns\":[\"\",\"Brennet\",\"Draxel\",\"Installer\",\"\",\"six\"]}");
    EXPECT_TRUE(json_check::Checker(object).document()) << object;
  }
}

class JsonTargetTest : public LogFolderTest {
 protected:
  std::u16string jsonPath() const { return logs + platform::pathSeparator() + u"Install.jsonl"; }
  std::u16string inLogs(const std::u16string& name) const { return logs + platform::pathSeparator() + name; }
  std::vector<std::u16string> files() const {
    auto names = platform::listFolder(logs, u"");
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::u16string& n) { return n[0] == u'.'; }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The same rules as a record of Install.log: the token rule, masking, the
// cut at 4,094 units; both forms of write; every line one JSON object.
TEST_F(JsonTargetTest, EachRecordIsOneObjectUnderTheRulesOfEveryRecord) {
  ostrel::LogTargetJson target;
  ASSERT_TRUE(target.setLogFolder(logs.c_str()));
  ASSERT_TRUE(target.open());
  const std::u16string longText(5000, u'x');
  logging_tests::writeAt(target, 0, 30, u"%s", u"plain");
  logging_tests::writeAt(target, 0, 30, u"%s", u"<password>secret</password>");
  logging_tests::writeAt(target, 0, 30, u"%s", u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig");
  logging_tests::writeAt(target, 0, 30, u"%s", longText.c_str());
  target.write(30, u"", u"Brennet", u"Brennet", u"", "f\xC3\xBCnf", "", "narrow %d", nullptr, 0, true);
  target.write(20, u"", u"", u"", u"", u"", u"", u"below the threshold", nullptr, 0, true);
  EXPECT_TRUE(target.close());
  const std::vector<std::string> lines = objects(jsonPath());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(readBytes(jsonPath()).substr(0, 3), "\xEF\xBB\xBF");
  for (const std::string& line : lines) EXPECT_TRUE(json_check::Checker(line).document()) << line;
  EXPECT_NE(lines[0].find("\"message\":\"plain\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"message\":\"<password>****</password>\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"level\":\"WARN\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"message\":\"Found access/device token. Log skipped.\""), std::string::npos);
  EXPECT_NE(lines[3].find("\"message\":\"" + std::string(4094, 'x') + "\""), std::string::npos);
  EXPECT_EQ(lines[3].find(std::string(4095, 'x')), std::string::npos);
  EXPECT_NE(lines[4].find("\"message\":\"narrow %d\""), std::string::npos);
  EXPECT_NE(lines[4].find("\"f\xC3\xBCnf\""), std::string::npos);
  // Nothing of Install.log's: no header, and the log itself is not made.
  EXPECT_EQ(files(), std::vector<std::u16string>{u"Install.jsonl"});
}

// Install.log and Install.jsonl rotate on their own, and neither clean-up
// deletes the other's backups, however many there are.
TEST_F(JsonTargetTest, TheTwoLogsRotateAndCleanUpEachItsOwn) {
  const std::vector<std::u16string> logBackups = {u"Install 2026-12-18 01-00-00.log",
                                                  u"Install 2026-12-18 02-00-00.log",
                                                  u"Install 2026-12-18 03-00-00.log"};
  const std::vector<std::u16string> jsonBackups = {u"Install 2026-12-18 01-00-00.jsonl",
                                                   u"Install 2026-12-18 02-00-00.jsonl",
                                                   u"Install 2026-12-18 03-00-00.jsonl"};
  for (const auto& name : logBackups) ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  for (const auto& name : jsonBackups) ASSERT_TRUE(writeBytes(inLogs(name), "x"));
  ASSERT_TRUE(makeSizedFile(logPath(), 10485760, "\xFF\xFE"));
  ASSERT_TRUE(makeSizedFile(jsonPath(), 4096, "{}"));

  // Install.log's rotation: two of its older backups go, the JSON ones stay.
  auto log = makeTarget();
  ASSERT_TRUE(log->open());
  std::vector<std::u16string> expected = jsonBackups;
  for (const char16_t* name : {u"Install 2026-12-18 03-00-00.log", u"Install 2026-12-18 09-05-07.log",
                               u"Install.jsonl", u"Install.log"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);

  // The JSON log's own rotation, at a small limit of its policy.
  ostrel::LogTargetJson json;
  ostrel::RotationPolicy policy;
  policy.sizeLimit = 4096;
  json.setRotationPolicy(policy);
  ASSERT_TRUE(json.setLogFolder(logs.c_str()));
  ASSERT_TRUE(json.open());
  EXPECT_EQ(readBytes(inLogs(u"Install 2026-12-18 09-05-07.jsonl")).size(), 4096u);
  expected = {u"Install 2026-12-18 03-00-00.jsonl", u"Install 2026-12-18 03-00-00.log",
              u"Install 2026-12-18 09-05-07.jsonl", u"Install 2026-12-18 09-05-07.log", u"Install.jsonl",
              u"Install.log"};
  EXPECT_EQ(files(), expected);
  // The cut log goes on empty, without a mark.
  EXPECT_EQ(readBytes(jsonPath()), "");
}

}  // namespace

namespace {

void writeNarrowAt(ostrel::LogTargetBase& target, const char* c5, const char* c6, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(30, u"", u"Brennet", u"Brennet", u"", c5, c6, format, &args, 0, true);
  va_end(args);
}

// The value of the member "message" of a line (its JSON text, escapes as
// they stand).
std::string messageOf(const std::string& line) {
  const std::string key = "\"message\":\"";
  const size_t start = line.find(key);
  if (start == std::string::npos) return std::string();
  const size_t end = line.find("\",\"columns\":", start);
  return line.substr(start + key.size(), end - start - key.size());
}

// Whatever a record holds, its line is one JSON object: lone halves of a
// pair, control characters, the line and paragraph separators, cuts in the
// middle of a pair or of a character's bytes, malformed UTF-8 in a narrow
// message or column, a NUL formatted into a message, null texts, a level
// of no name.
TEST_F(JsonTargetTest, EveryLineParsesWhateverTheRecordHolds) {
  ostrel::LogTargetJson target;
  ASSERT_TRUE(target.setLogFolder(logs.c_str()));
  ASSERT_TRUE(target.open());
  std::u16string controls;
  for (char16_t c = 1; c < 0x20; ++c) controls += c;
  controls += u"\x7F\u2028\u2029\uFEFF\uFFFE\uFFFF";
  const std::u16string highAtCut = std::u16string(4093, u'x') + u"\U0001F600";
  const std::u16string lowFirst = std::u16string(u"\xDC00\xD800") + u"x\xDBFF";
  std::u16string manyControls(70000, u'\x01');
  const std::string narrowAtCut = std::string(4093, 'x') + "\xE2\x82\xAC";
  const std::string narrowPairAtCut = std::string(4092, 'x') + "\xF0\x9F\x98\x80";
  logging_tests::writeAt(target, 0, 30, u"%s", controls.c_str());
  logging_tests::writeAt(target, 0, 30, u"%s", highAtCut.c_str());
  logging_tests::writeAt(target, 0, 30, u"%s", lowFirst.c_str());
  logging_tests::writeAt(target, 0, 30, u"%s", manyControls.c_str());
  logging_tests::writeAt(target, 0, 30, u"a%cb", 0);
  target.write(30, u"\x01\"", u"\xD800", u"\\", u"\u2028", u"\xDFFF", u"\n", manyControls.c_str(), nullptr, 0, true);
  writeNarrowAt(target, "\xFF\xFE", "\xC0\xAF\xED\xA0\x80", "%s", "bad \xC3 \xE0\x80 \xF8\x88\x80\x80\x80 end");
  writeNarrowAt(target, "", "", "%s", narrowAtCut.c_str());
  writeNarrowAt(target, "", "", "%s", narrowPairAtCut.c_str());
  writeNarrowAt(target, "", "", "a%cb", 0);
  target.write(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<const char16_t*>(nullptr),
               nullptr, 0, true);
  target.write(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, static_cast<const char*>(nullptr), nullptr,
               0, true);
  target.write(99, u"", u"", u"", u"", u"", u"", u"odd level", nullptr, 0, true);
  EXPECT_TRUE(target.close());
  const std::vector<std::string> lines = objects(jsonPath());
  ASSERT_EQ(lines.size(), 13u);
  for (const std::string& line : lines) EXPECT_TRUE(json_check::Checker(line).document()) << line;
  // The cut keeps no half of a pair or of a character's bytes.
  EXPECT_EQ(messageOf(lines[1]), std::string(4093, 'x'));
  EXPECT_EQ(messageOf(lines[7]), std::string(4093, 'x'));
  EXPECT_EQ(messageOf(lines[8]), std::string(4092, 'x'));
}

}  // namespace
