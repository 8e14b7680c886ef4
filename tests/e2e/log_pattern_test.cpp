// The log reader's --regex: the DFA that answers most patterns gives
// std::regex's answer for every pattern it takes, on every line, and it
// takes the patterns that have no back reference or look-ahead.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "log_reader.h"
#include "regex_automaton.h"

namespace {

struct Case {
  const char* pattern;
  bool automaton;  // whether the DFA answers it
};

// Constructs one by one and together: characters and UTF-8 bytes, the dot
// (and CR, which it does not take), classes of every form, escapes,
// anchors, word boundaries, groups, alternation with empty sides, every
// quantifier, lazy and repeated ones, nested loops that match nothing.
const Case kCases[] = {
    {"big[0-9]+\\.bin failed", true},
    {"[0-9]{5}", true},
    {"[0-9]{9}", true},
    {"^12/22/26 0[23]:", true},
    {"\\| \\[(ERROR|FATAL)\\] \\|", true},
    {"error|warn|fail", true},
    {"Copying file [0-9]+ of [0-9]+: .*\\.dll", true},
    {"^$", true},
    {"^", true},
    {"$", true},
    {"a*", true},
    {"(a|b)*c", true},
    {"a{2,3}", true},
    {"a{2,}", true},
    {"ba{0}b", true},
    {"^a{0,2}$", true},
    {"x?", true},
    {"a+?b", true},
    {"^a*?$", true},
    {"(?:ab)+", true},
    {"()", true},
    {"a|", true},
    {"|b", true},
    {"^(a|)+$", true},
    {"(a*)*b", true},
    {"((a*)*)*", true},
    {"(a|ab)(c|bcd)(d*)", true},
    {"a+*", true},
    {"a???b", true},
    {"(ab){0,2}c", true},
    {"[^a-z ]", true},
    {"[^ ]", true},
    {"[a-]", true},
    {"[-a]", true},
    {"[\\]]", true},
    {"[\\\\]", true},
    {"[[:alpha:]]+", true},
    {"^[[:digit:][:space:]]{3}", true},
    {"[[.a.]]", true},
    {"[[=a=]]b", true},
    {"[\\d_]", true},
    {"[\\r]", true},
    {"[\\b]", true},
    {"\\d+\\s\\w", true},
    {"\\D\\S\\W", true},
    {"\\bKept\\b", true},
    {"\\Bep", true},
    {"t\\b", true},
    {"\\b", true},
    {"\\B", true},
    {"^\\b", true},
    {"\\b$", true},
    {"\\b_", true},
    {"a\\b ", true},
    {"\\x41|\\u0062", true},
    {"\\cA", true},
    {"\\0", true},
    {"\\.", true},
    {"\\\\", true},
    {"\\|", true},
    {"\\n|\\t|\\f|\\v", true},
    {"\\e", true},
    {"\xC3\xA9", true},
    {"[\xC3\xA9]", true},
    {"[^\xC3\xA9]", true},
    {"\xC3\xA7.", true},
    {"\xC3\xA9+", true},
    {"[\x80-\xFF]", true},
    {".", true},
    {"^.$", true},
    {"^.{3}$", true},
    {"after$", true},
    {"^after", true},
    {"before.after", true},
    {"before\rafter", true},
    {"a]", true},
    {"a}", true},
    {"(x+x+)+y", true},
    {".*=.*", true},
    {"Kx*ept a", true},
    {"K?ept a\\.txt$", true},
    {"a{1000}", true},
    {"([0-9]) fatal error\\(s\\), \\1 error", false},
    {"(a)\\1", false},
    {"(?=a)b", false},
    {"(?!x)a", false},
    {"a{1001}", false},
    {"(a{100}){101}", false},
};

std::vector<std::string> sampleLines() {
  std::vector<std::string> lines = {
      "",
      "12/22/26 10:00:00:000 | [ERROR] |  | Brennet | Draxel | Installer |  | Draxel | 4242 | Copying big7.bin failed "
      "(error 28)",
      "12/22/26 02:59:59:999 | [FATAL] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 77 | Exit Code: 1",
      "Copying file 12345 of 20000: C:\\Program Files\\Corvane\\Quen\\bin\\module17.dll (4096 bytes)",
      "Langue fran\xC3\xA7" "aise s\xC3\xA9lectionn\xC3\xA9" "e, \xC3\x9C" "bersetzung f\xC3\xBCr Fran\xC3\xA7" "ais",
      "\xC3\xA9\xC3\xA9",
      "before\rafter",
      "\r",
      "a", "b", "c", "ab", "aa", "aaa", "abc", "abcd", "ba", "bb", "aab", "xxy", "xxxxxxxxxxxxxxxxxxxxxxxxy", "_x_",
      "x y", "foo_bar baz", "[]{}()|\\^$.*+?", "\t\f\v\n", std::string("a\0b", 3), std::string(1, '\0'),
      "\xFF\xFE\x80", "\x01", "A", "123456789", "1 2", " 12", "Kept a.txt", "WARN: Kept x.ini: in use", "error 42",
      "a=b", "=", "b]", "a}", "-", "\\", "\b", "Kept", "kept", "t ", "t_",
      // Short enough for std::regex's backtracking on nested loops ("(a*)*b"
      // takes it 2 s on 16 a's).
      std::string(8, 'a'), std::string(7, 'a') + "b" + std::string(8, 'a'),
  };
  // Every line of up to four characters over a small alphabet: letters,
  // a word and a non-word character, CR.
  const std::string alphabet = "ab_ \r";
  std::vector<std::string> shortLines = {""};
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& line : shortLines) {
      if (line.size() + 1 != length) continue;
      for (char c : alphabet) longer.push_back(line + c);
    }
    shortLines.insert(shortLines.end(), longer.begin(), longer.end());
  }
  lines.insert(lines.end(), shortLines.begin(), shortLines.end());
  return lines;
}

TEST(LogPattern, TheAutomatonAnswersAsTheRegularExpressionOnEveryLine) {
  const std::vector<std::string> lines = sampleLines();
  for (const Case& c : kCases) {
    host::Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(c.pattern, error)) << c.pattern << ": " << error;
    EXPECT_EQ(c.automaton, pattern.usesAutomaton()) << c.pattern;
    for (const std::string& line : lines) {
      const bool expected = pattern.foundByRegex(line);
      ASSERT_EQ(expected, pattern.foundByAutomaton(line)) << "pattern " << c.pattern << ", line \"" << line << "\"";
      ASSERT_EQ(expected, pattern.foundIn(line)) << "pattern " << c.pattern << ", line \"" << line << "\"";
    }
  }
}

// A long line under a loop: std::regex's backtracking matcher recurses once
// a character and ran out of stack on such a line (the reader crashed); the
// DFA walks it.
TEST(LogPattern, ALongLineUnderALoopIsSearchedWithoutRecursion) {
  const std::string as(200000, 'a');
  const struct {
    const char* pattern;
    std::string line;
    bool found;
  } cases[] = {
      {"(a|b)*c", as + "c", true},
      {"^(a|b)*$", as, true},
      {"^(a|b)*$", as + "c", false},
      {"(?:a|b)+\\b", as, true},
  };
  for (const auto& c : cases) {
    host::Pattern pattern;
    std::string error;
    ASSERT_TRUE(pattern.compile(c.pattern, error)) << c.pattern;
    EXPECT_EQ(c.found, pattern.foundIn(c.line)) << c.pattern;
  }
}

// A pattern whose DFA has more states than are kept: the cache starts again
// and the answers stay std::regex's.
TEST(LogPattern, AnAutomatonLargerThanItsCacheStillAnswersAsTheRegularExpression) {
  const std::string text = "(a|b)*a(a|b){11}c";
  std::unique_ptr<host::RegexAutomaton> automaton = host::RegexAutomaton::build(text);
  ASSERT_NE(nullptr, automaton);
  const std::regex regex(text, std::regex::ECMAScript | std::regex::nosubs);
  std::mt19937 random(7);
  for (int n = 0; n < 400; ++n) {
    std::string line;
    const size_t length = 20 + random() % 60;
    for (size_t i = 0; i < length; ++i) line += random() % 2 ? 'a' : 'b';
    if (n % 2 == 0) line += 'c';
    ASSERT_EQ(std::regex_search(line, regex), automaton->search(line)) << line;
  }
  EXPECT_GT(automaton->resets(), 0u);
}

// Random patterns built of the constructs the DFA takes, on random lines:
// where the table above has a gap, these find it.
TEST(LogPattern, RandomPatternsAnswerAsTheRegularExpression) {
  const char* const atoms[] = {"a", "b", "_", " ", ".", "[ab]", "[^a]", "\\w", "\\W", "\\s", "\\d", "1"};
  const char* const glue[] = {"", "", "", "|", "^", "$", "\\b", "\\B"};
  const char* const quantifiers[] = {"", "", "", "*", "+", "?", "{2}", "{0,2}", "{1,}", "*?", "+?"};
  std::mt19937 random(11);
  const auto pick = [&](const auto& list) { return list[random() % (sizeof list / sizeof list[0])]; };
  int taken = 0;
  for (int n = 0; n < 600; ++n) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < parts; ++i) {
      text += pick(glue);
      if (random() % 4 == 0) {
        text += std::string("(") + pick(atoms) + pick(quantifiers) + (random() % 2 ? "|" : "") + pick(atoms) + ")";
      } else {
        text += pick(atoms);
      }
      text += pick(quantifiers);
    }
    host::Pattern pattern;
    std::string error;
    if (!pattern.compile(text, error)) continue;
    if (pattern.usesAutomaton()) ++taken;
    for (int k = 0; k < 40; ++k) {
      std::string line;
      const size_t length = random() % 12;
      for (size_t i = 0; i < length; ++i) line += "ab_ 1\r"[random() % 6];
      const bool expected = pattern.foundByRegex(line);
      ASSERT_EQ(expected, pattern.foundByAutomaton(line)) << "pattern " << text << ", line \"" << line << "\"";
      ASSERT_EQ(expected, pattern.foundIn(line)) << "pattern " << text << ", line \"" << line << "\"";
    }
  }
  EXPECT_GT(taken, 300);
}

}  // namespace
