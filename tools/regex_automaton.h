// regex_automaton.h - a lazily built DFA that answers whether a regular
// expression (ECMAScript, as std::regex reads it) finds a match anywhere in
// a line of bytes, for the patterns that are regular: characters, classes,
// the any-character, groups, alternation, every quantifier (lazy ones too:
// whether a match exists does not depend on which one is preferred), and
// the assertions ^ $ \b \B. Back references and look-aheads are not
// regular; a pattern with one (or anything this parser does not know for
// certain) is refused, and the caller runs std::regex instead.
//
// The answers are std::regex's for the same pattern on the same bytes: the
// pattern is parsed as libstdc++'s scanner and compiler read it, and every
// atom that stands for a set of bytes (a class, an escape, the dot) gets its
// set from std::regex itself, by matching the atom alone against each of
// the 256 bytes. So a class means what the regex library means by it, in
// the locale it uses, and a byte of UTF-8 is one character, as it is to
// std::regex over char.
//
// The DFA's states are built as lines need them and kept (a bounded number:
// when the cache is full it starts again, which costs time, never a wrong
// answer). One object is used by one thread at a time: search() builds
// states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

class RegexAutomaton {
 public:
  // The automaton for the pattern, or null when the pattern is one it does
  // not take (std::regex must answer then). The pattern must be one that
  // std::regex (ECMAScript) compiles.
  static std::unique_ptr<RegexAutomaton> build(const std::string& pattern);

  // Whether the pattern finds a match anywhere in the bytes.
  bool search(std::string_view line);

  // How many DFA states are cached now, and how often the cache was full.
  size_t stateCount() const { return states_.size(); }
  size_t resets() const { return resets_; }

 private:
  RegexAutomaton() = default;

  // One NFA node: a byte set to consume, a fork, an assertion, the match.
  enum class Kind : uint8_t { Bytes, Fork, Begin, End, WordBoundary, NotWordBoundary, Match };
  struct Node {
    Kind kind;
    int set = -1;           // for Bytes: an index into sets_
    std::vector<int> outs;  // where it goes on (one, or several for Fork)
  };
  // What is known at a place in the line when the closure is taken.
  struct Place {
    bool atStart;
    bool prevWord;
    bool nextWord;
    bool atEnd;
  };
  struct State {
    std::vector<int> kernel;  // the NFA nodes reached, before their closure
    uint8_t flags;            // kAtStart, kPrevWord
    int8_t matchAtEnd = -1;   // unknown, no, yes
  };

  friend class RegexParser;

  static constexpr int32_t kUnknown = -1;  // the transition is not built yet
  static constexpr int32_t kMatched = -2;  // a match ends before this byte
  static constexpr int32_t kDead = -3;     // no match can follow
  static constexpr uint8_t kAtStart = 1;
  static constexpr uint8_t kPrevWord = 2;
  static constexpr size_t kMaxStates = 2000;

  bool holds(Kind kind, const Place& place) const;
  // The Bytes nodes reached from the kernel through forks and the
  // assertions that hold at the place; true when the match is reached.
  bool closure(const std::vector<int>& kernel, const Place& place, std::vector<int>& bytesNodes);
  int32_t stateOffset(std::vector<int> kernel, uint8_t flags);
  int32_t initialOffset();
  int32_t transition(int32_t offset, unsigned char byte);
  bool matchesAtEnd(int32_t offset);
  void reset();

  std::vector<Node> nodes_;
  int start_ = 0;
  std::vector<std::vector<bool>> sets_;  // each a byte set of 256
  std::vector<bool> word_;               // \w, for \b and \B
  bool usesWord_ = false;
  bool startAfterFirst_ = true;  // a match may begin after the first byte
  // The state of nothing begun yet ({start}, after the first byte), and the
  // bytes that leave it: a search in it skips the others without walking
  // the table (most bytes of a line, for most patterns).
  bool skips_ = false;
  bool leaves_[256] = {};
  int32_t idle_ = kUnknown;

  uint8_t classOf_[256] = {};
  int classes_ = 1;
  std::vector<State> states_;
  std::vector<int32_t> table_;  // states x classes: offsets of states, or kUnknown, kMatched, kDead
  std::unordered_map<std::string, int32_t> index_;
  int32_t initial_ = kUnknown;
  size_t resets_ = 0;
  // Scratch of the closure.
  std::vector<uint32_t> seen_;
  uint32_t generation_ = 0;
  std::vector<int> stack_;
};

}  // namespace host
