// Summary.htm as a browser shows it: headless Chromium loads the page and
// dumps its document; the text of the PRE element must be the summary text,
// whatever markup the collected messages hold. POSIX only: the browser runs
// natively here, not under Wine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/log_session_test.h"

extern char** environ;

using log_session_tests::LogSessionTest;
using log_session_tests::logVia;
using testing_support::u8;

namespace {

std::string findProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    for (const std::string& name : names) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::string fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// Runs the browser on the page; its dump of the document goes to dumpPath.
// Answers the exit status, or -1 when it could not be started.
int dumpDom(const std::string& browser, const std::string& page, const std::string& profile,
            const std::string& dumpPath) {
  std::vector<std::string> args = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  // The browser's sandbox refuses to start for root.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("--dump-dom");
  args.push_back(fileUrl(page));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, browser.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text of a serialised element's content: the serialiser writes "&",
// "<", ">" and the no-break space of text as entities; any other "<" is an
// element, which the page must never have made of a message.
bool textOfSerialised(const std::string& html, std::string& text) {
  text.clear();
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') return false;
    if (html[i] != '&') {
      text += html[i];
      continue;
    }
    struct Entity {
      const char* name;
      const char* text;
    };
    static const Entity entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"}};
    bool known = false;
    for (const Entity& e : entities) {
      if (html.compare(i, std::char_traits<char>::length(e.name), e.name) == 0) {
        text += e.text;
        i += std::char_traits<char>::length(e.name) - 1;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  return true;
}

std::string withoutCarriageReturns(std::string text) {
  // The HTML parser reads each CR LF as one LF.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

TEST_F(LogSessionTest, BrowserShowsTheSummaryTextOfThePage) {
  const std::string browser = findProgram({"chromium", "chromium-browser"});
  if (browser.empty()) GTEST_SKIP() << "no chromium on PATH to render the page";

  LogSession& s = start();
  logVia(60, u"Draxel", u"Installer", u"", u"<script>document.title='ran'</script>");
  logVia(50, u"Draxel", u"Installer", u"", u"</PRE><b>bold</b> & <!-- comment --> more");
  logVia(40, u"Draxel", u"Installer", u"", u"already escaped &lt;tag&gt; &amp; <img src=x onerror=alert(1)>");
  logVia(40, u"Draxel", u"Installer", u"", u"plain text, nothing to escape");
  std::u16string path;
  s.writeSummaryFile(root.path(), 3, path);
  std::string summary = "Exit Code: 3";
  s.buildSummary(summary);

  const std::string dump = u8(root.file(u"dump.html"));
  ASSERT_EQ(dumpDom(browser, u8(path), u8(root.file(u"profile")), dump), 0);
  const std::string dom = testing_support::readBytes(testing_support::u16(dump));
  const size_t open = dom.find("<pre>");
  const size_t close = dom.rfind("</pre>");
  ASSERT_NE(open, std::string::npos) << dom;
  ASSERT_NE(close, std::string::npos) << dom;
  ASSERT_LT(open, close);
  EXPECT_EQ(dom.find("<pre>", open + 1), std::string::npos) << dom;
  // No script of a message ran.
  EXPECT_EQ(dom.find("<title>ran</title>"), std::string::npos) << dom;

  std::string shown;
  ASSERT_TRUE(textOfSerialised(dom.substr(open + 5, close - open - 5), shown)) << dom;
  EXPECT_EQ(shown, withoutCarriageReturns(summary));
}

}  // namespace
