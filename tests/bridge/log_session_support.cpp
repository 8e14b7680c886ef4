/*
 * Shared helpers for the log session tests: they read a UTF-16 log back, count matches, build the
 * expected record and summary texts, and run the fixture's session. The fixture redirects the
 * temporary and known folders into its own root before a test starts a session, and stop() undoes
 * start().
 */
#include <atomic>

#include "bridge/log_session_test.h"
#include "logging/log_record.h"
#include "utils/file_utils.h"

namespace log_session_tests {

using testing_support::u16;

// Joins byte pairs with the low byte first and drops the leading byte order mark.
std::u16string readLogText(const std::u16string& path) {
  const std::string bytes = testing_support::readBytes(path);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts, a byte such as 0xE9 could be sign-extended and spoil the other
    // half.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  return text;
}

// Matches don't overlap, and the needle must not be empty, or the search would never advance.
template <typename Text>
static size_t countIn(const Text& text, const Text& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != Text::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

size_t countOf(const std::u16string& text, const std::u16string& needle) { return countIn(text, needle); }
size_t countOf(const std::string& text, const std::string& needle) { return countIn(text, needle); }

std::u16string uniqueMarker() {
  static std::atomic<int> counter{0};
  return u"marker-" + u16(std::to_string(platform::currentThreadId())) + u"-" +
         u16(std::to_string(platform::nowUtcMillis())) + u"-" + u16(std::to_string(counter++));
}

std::u16string recordStart(const char16_t* level, const std::u16string& module, const std::u16string& component,
                           const std::u16string& fifth) {
  return u"12/18/26 09:05:07:042 | [" + std::u16string(level) + u"] |  | Brennet | " + module + u" | " + component +
         u" | " + fifth + u" | " + module + u" | " + std::u16string(ostrel::threadIdText()) + u" | ";
}

// The lines bring their own leading CR LF and no trailing one, as in "\r\nWARN: disk 5".
std::string expectedBlock(int fatal, int error, int warning, const std::string& lines) {
  return "\r\n-------------------------------------- Summary --------------------------------------\r\n"
         " - " +
         std::to_string(fatal) + " fatal error(s), " + std::to_string(error) + " error(s), " +
         std::to_string(warning) + " warnings(s) \r\n" + lines +
         "\r\n-------------------------------------------------------------------------------------\r\n";
}

LogSessionTest::LogSessionTest() {
  temp = root.file(u"tmp");
  logs = root.file(u"logs");
  platform::createDirectoryTree(temp);
  tempOverride = std::make_unique<testing_support::ScopedTempFolder>(temp);
  folders = std::make_unique<ScopedKnownFolders>(root.path());
}

LogSessionTest::~LogSessionTest() { stop(); }

LogSession& LogSessionTest::start() {
  session = std::make_unique<LogSession>(logs);
  LogSession::setCurrent(session.get());
  return *session;
}

void LogSessionTest::stop() {
  if (!session) return;
  // Withdrawn before it is destroyed, so that current() never points to a dead session.
  LogSession::setCurrent(nullptr);
  session.reset();
}

}  // namespace log_session_tests
