/*
 * Compiles a pattern into a graph of nodes and searches lines with a table of states drawn from
 * that graph. The parser reads the pattern into a tree, emit() turns the tree into nodes from its
 * end to its start, and build() then numbers the groups of equal bytes that form the table's
 * columns. A search follows table cells, and a cell still unknown is worked out by transition(),
 * which calls closure() and stateOffset(). Searches share the table, the visit marks and the work
 * stack, so even a search changes the object. A null result from build() means the pattern has to
 * be answered by another engine.
 */
#include "regex_automaton.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <utility>

namespace host {

namespace {

// Counted repetitions are written out as copies of what they repeat: a
// count above this, or an automaton above this many nodes, is left to
// std::regex.
constexpr long kMaxCount = 1000;
constexpr size_t kMaxNodes = 10000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The pattern as libstdc++'s scanner and compiler read it (ECMAScript):
//   disjunction := alternative ('|' alternative)*
//   alternative := term*
//   term        := '^' | '$' | '\b' | '\B' | atom quantifier*
//   quantifier  := ('*' | '+' | '?' | '{' n (',' m?)? '}') '?'?
//   atom        := '.' | '(' disjunction ')' | '(?:' disjunction ')' | class | escape | character
// (repeated quantifiers apply one after the other, "a+*" is "(a+)*"; ']'
// and '}' standing alone are characters). Anything else - a back reference,
// a look-ahead, a quantifier after an assertion - makes parse() fail.
class RegexParser {
 public:
  enum class Type { Empty, Bytes, Concat, Alt, Repeat, Assert };
  struct Ast {
    // A default node is Empty. The set is an index into the automaton's sets_ and has a meaning
    // for Bytes only; a Repeat has exactly one kid.
    Type type = Type::Empty;
    int set = -1;
    RegexAutomaton::Kind assertion = RegexAutomaton::Kind::Begin;
    long min = 0, max = 0;  // max -1: no bound
    std::vector<Ast> kids;
  };

  // Both arguments are kept as references, so the pattern string must outlive the parser.
  RegexParser(const std::string& pattern, RegexAutomaton& automaton) : p_(pattern), a_(automaton) {}

  // The whole pattern must be used up: in "a)" the alternative stops at the stray parenthesis, at_
  // stays at 1 of 2, and the parse fails.
  bool parse(Ast& root) { return disjunction(root) && at_ == p_.size(); }

  // The bytes an atom stands for, as std::regex matches it alone: one
  // std::regex, 256 one-byte lines.
  bool setOf(const std::string& atom, int& id) {
    // The atom's text is the key, so an atom that occurs ten times costs one std::regex and one
    // set. Fewer distinct sets also mean less work when the byte classes are split.
    const auto known = sets_.find(atom);
    if (known != sets_.end()) {
      id = known->second;
      return true;
    }
    std::vector<bool> bytes(256);
    try {
      const std::regex re(atom, std::regex::ECMAScript | std::regex::nosubs);
      for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The range form matches exactly one byte, so byte 0 is tested like the others and not
        // taken for the end of a string.
        bytes[b] = std::regex_match(&c, &c + 1, re);
      }
    } catch (const std::exception&) {
      // std::regex throws for an atom it rejects, such as a class with a reversed range; the parse
      // then fails as a whole.
      return false;
    }
    id = static_cast<int>(a_.sets_.size());
    a_.sets_.push_back(std::move(bytes));
    sets_.emplace(atom, id);
    return true;
  }

  // Returns the entry node of a part whose matches go on to next. Working backwards means the
  // target of a node exists before the node does, except in a loop.
  int emit(const Ast& ast, int next) {
    // Past the limit the graph is left incomplete. That is harmless only because nodes are never
    // removed, so build() sees the same excess and discards the automaton.
    if (a_.nodes_.size() > kMaxNodes) return next;
    switch (ast.type) {
      case Type::Empty:
        return next;
      case Type::Bytes:
        return add(RegexAutomaton::Kind::Bytes, ast.set, {next});
      case Type::Assert:
        return add(ast.assertion, -1, {next});
      case Type::Concat:
        // For "ab", b is written first and leads to next, then a is written and leads to b. An
        // empty alternative has no kids and yields next itself.
        for (size_t i = ast.kids.size(); i-- > 0;) next = emit(ast.kids[i], next);
        return next;
      case Type::Alt: {
        std::vector<int> outs;
        for (const Ast& kid : ast.kids) outs.push_back(emit(kid, next));
        return add(RegexAutomaton::Kind::Fork, -1, std::move(outs));
      }
      case Type::Repeat: {
        const Ast& body = ast.kids[0];
        int tail = next;
        if (ast.max < 0) {
          // The fork is added before its body because the body must lead back to its index. Its
          // exits are set afterwards, through the index and not a reference, since emit() may have
          // moved nodes_. If the body can be empty the graph has a cycle without a byte, which the
          // marks in closure() cut.
          const int loop = add(RegexAutomaton::Kind::Fork, -1, {});
          const int entry = emit(body, loop);
          a_.nodes_[loop].outs = {entry, next};
          tail = loop;
        } else {
          // Each optional copy gets a fork that enters it or passes it by. For "a{2,4}" this loop
          // writes two optional copies, and the loop below puts two required ones in front of
          // them. "a+" is one required copy before the endless loop.
          for (long k = ast.min; k < ast.max; ++k) {
            const int entry = emit(body, tail);
            tail = add(RegexAutomaton::Kind::Fork, -1, {entry, tail});
          }
        }
        for (long k = 0; k < ast.min; ++k) tail = emit(body, tail);
        return tail;
      }
    }
    return next;
  }

  bool usesWord() const { return usesWord_; }

 private:
  int add(RegexAutomaton::Kind kind, int set, std::vector<int> outs) {
    a_.nodes_.push_back(RegexAutomaton::Node{kind, set, std::move(outs)});
    return static_cast<int>(a_.nodes_.size() - 1);
  }

  bool more() const { return at_ < p_.size(); }
  char peek() const { return p_[at_]; }

  bool disjunction(Ast& out) {
    std::vector<Ast> alternatives(1);
    if (!alternative(alternatives.back())) return false;
    while (more() && peek() == '|') {
      ++at_;
      alternatives.emplace_back();
      if (!alternative(alternatives.back())) return false;
    }
    if (alternatives.size() == 1) {
      out = std::move(alternatives[0]);
    } else {
      out.type = Type::Alt;
      out.kids = std::move(alternatives);
    }
    return true;
  }

  bool alternative(Ast& out) {
    out.type = Type::Concat;
    // A closing parenthesis is left for atom() to consume, or for parse() to reject when no group
    // is open.
    while (more() && peek() != '|' && peek() != ')') {
      out.kids.emplace_back();
      if (!term(out.kids.back())) return false;
    }
    return true;
  }

  bool quantifierNext() const {
    return more() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{');
  }

  bool term(Ast& out) {
    const char c = peek();
    if (c == '^' || c == '$') {
      ++at_;
      out.type = Type::Assert;
      out.assertion = c == '^' ? RegexAutomaton::Kind::Begin : RegexAutomaton::Kind::End;
      // Returning false here sends the whole pattern to the caller's other engine; it does not
      // mean that the pattern is invalid.
      return !quantifierNext();
    }
    if (c == '\\' && at_ + 1 < p_.size() && (p_[at_ + 1] == 'b' || p_[at_ + 1] == 'B')) {
      out.type = Type::Assert;
      out.assertion = p_[at_ + 1] == 'b' ? RegexAutomaton::Kind::WordBoundary : RegexAutomaton::Kind::NotWordBoundary;
      at_ += 2;
      usesWord_ = true;
      return !quantifierNext();
    }
    if (!atom(out)) return false;
    while (quantifierNext()) {
      long min = 0, max = -1;
      const char q = p_[at_++];
      if (q == '+') {
        min = 1;
      } else if (q == '?') {
        max = 1;
      } else if (q == '{') {
        if (!count(min)) return false;
        // "{3}" keeps max equal to min, "{3,}" sets it to -1 for no bound, and "{3,5}" reads 5.
        // "{5,3}" is refused below.
        max = min;
        if (more() && peek() == ',') {
          ++at_;
          max = -1;
          if (more() && isDigit(peek()) && !count(max)) return false;
        }
        if (!more() || peek() != '}') return false;
        ++at_;
        if (max >= 0 && max < min) return false;
      }
      if (more() && peek() == '?') ++at_;  // lazy: the same matches exist
      // A separate node is needed because the tree read so far becomes its kid. With "a+*" the
      // second round wraps the first Repeat in another.
      Ast repeat;
      repeat.type = Type::Repeat;
      repeat.min = min;
      repeat.max = max;
      repeat.kids.push_back(std::move(out));
      out = std::move(repeat);
    }
    return true;
  }

  bool count(long& value) {
    if (!more() || !isDigit(peek())) return false;
    value = 0;
    while (more() && isDigit(peek())) {
      value = value * 10 + (p_[at_++] - '0');
      // Checked after each digit, so value never exceeds 10009 and cannot overflow, however many
      // digits follow. 1000 passes and 1001 fails.
      if (value > kMaxCount) return false;
    }
    return true;
  }

  bool atom(Ast& out) {
    const char c = peek();
    size_t end = at_ + 1;
    if (c == '(') {
      ++at_;
      if (more() && peek() == '?') {
        if (at_ + 1 >= p_.size() || p_[at_ + 1] != ':') return false;  // a look-ahead
        at_ += 2;
      }
      if (!disjunction(out)) return false;
      if (!more() || peek() != ')') return false;
      ++at_;
      return true;
    }
    // A quantifier here has nothing before it to repeat, as in "*a" or "(+)".
    if (c == '*' || c == '+' || c == '?' || c == '{') return false;
    if (c == '[') {
      if (!classEnd(end)) return false;
    } else if (c == '\\') {
      if (end >= p_.size()) return false;
      const char e = p_[end];
      if (e >= '1' && e <= '9') return false;  // a back reference
      end += e == 'x' ? 3 : e == 'u' ? 5 : e == 'c' ? 2 : 1;
      if (end > p_.size()) return false;
    } else if (c != '.') {
      // A character: itself (bytes of UTF-8 one by one). Its key is the
      // character alone, which no atom's text is.
      out.type = Type::Bytes;
      const std::string key(1, c);
      const auto known = sets_.find(key);
      if (known != sets_.end()) {
        out.set = known->second;
      } else {
        std::vector<bool> bytes(256);
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be a
        // negative index.
        bytes[static_cast<unsigned char>(c)] = true;
        out.set = static_cast<int>(a_.sets_.size());
        a_.sets_.push_back(std::move(bytes));
        sets_.emplace(key, out.set);
      }
      ++at_;
      return true;
    }
    out.type = Type::Bytes;
    if (!setOf(p_.substr(at_, end - at_), out.set)) return false;
    at_ = end;
    return true;
  }

  // Past the ']' of the class that begins at at_, as the scanner finds it:
  // ']' ends it anywhere (also first), "[:", "[." and "[=" run to their
  // closing ":]", ".]", "=]", an escape takes its characters.
  bool classEnd(size_t& end) const {
    // For "[[:digit:]x]" the inner bracket is found at 1, its closing colon at 8, and the scan
    // resumes at 10; end becomes 12, one past the last bracket.
    size_t i = at_ + 1;
    if (i < p_.size() && p_[i] == '^') ++i;
    for (;;) {
      if (i >= p_.size()) return false;
      const char c = p_[i++];
      if (c == ']') break;
      if (c == '[') {
        if (i >= p_.size()) return false;
        const char k = p_[i];
        if (k == '.' || k == ':' || k == '=') {
          const size_t close = p_.find(k, i + 1);
          if (close == std::string::npos || close + 1 >= p_.size() || p_[close + 1] != ']') return false;
          i = close + 2;
        }
      } else if (c == '\\') {
        if (i >= p_.size()) return false;
        const char e = p_[i++];
        if (e == 'x') {
          i += 2;
        } else if (e == 'u') {
          i += 4;
        } else if (e == 'c') {
          i += 1;
        } else if (e >= '1' && e <= '9') {
          while (i < p_.size() && isDigit(p_[i])) ++i;
        }
        // The fixed steps above may jump past the pattern's end; such a cut escape fails here
        // before the index is used again.
        if (i > p_.size()) return false;
      }
    }
    end = i;
    return true;
  }

  const std::string& p_;
  RegexAutomaton& a_;
  size_t at_ = 0;
  bool usesWord_ = false;
  std::map<std::string, int> sets_;
};

std::unique_ptr<RegexAutomaton> RegexAutomaton::build(const std::string& pattern) {
  std::unique_ptr<RegexAutomaton> a(new RegexAutomaton());
  RegexParser parser(pattern, *a);
  RegexParser::Ast root;
  if (!parser.parse(root)) return nullptr;
  a->usesWord_ = parser.usesWord();
  if (a->usesWord_) {
    int word = -1;
    // This may add a set, so it has to come before the byte classes are computed. word_ is a copy
    // of its own, independent of sets_.
    if (!parser.setOf("\\w", word)) return nullptr;
    a->word_ = a->sets_[static_cast<size_t>(word)];
  }
  // The match node must be the first one pushed, because emit() is given 0 as the place where the
  // whole pattern ends.
  a->nodes_.push_back(Node{Kind::Match, -1, {}});
  a->start_ = parser.emit(root, 0);
  if (a->nodes_.size() > kMaxNodes) return nullptr;

  // Bytes that no set (nor \w) tells apart share a column of the table.
  std::vector<int> classOf(256, 0);
  int classes = 1;
  std::vector<const std::vector<bool>*> sets;
  for (const auto& set : a->sets_) sets.push_back(&set);
  if (a->usesWord_) sets.push_back(&a->word_);
  // Each set splits the classes found so far: bytes stay together only if they had the same class
  // and agree on this set. With the sets {a} and {a, b}, the first gives a class 1 and the rest 0;
  // the second keeps these and gives b class 2. There are at most 256 classes, so the highest
  // number, 255, fits a uint8_t.
  for (const std::vector<bool>* set : sets) {
    std::map<std::pair<int, bool>, int> split;
    for (int b = 0; b < 256; ++b) {
      const auto key = std::make_pair(classOf[b], static_cast<bool>((*set)[b]));
      const auto found = split.emplace(key, static_cast<int>(split.size())).first;
      classOf[b] = found->second;
    }
    classes = static_cast<int>(split.size());
  }
  for (int b = 0; b < 256; ++b) a->classOf_[b] = static_cast<uint8_t>(classOf[b]);
  a->classes_ = classes;
  // Needs the final node count, and must precede the first closure(), which indexes these marks by
  // node.
  a->seen_.assign(a->nodes_.size(), 0);

  // A match that begins after the first byte needs the start again at every
  // byte, unless the pattern can only match from the line's start ("^..."):
  // then a line that fails early is done.
  a->startAfterFirst_ = false;
  std::vector<int> bytesNodes;
  // Tries every mix of previous word byte, next word byte and line end, with the line start always
  // false. "^a" reaches nothing in any of them, while "^a|b" still reaches b and so keeps the
  // start.
  for (int combination = 0; combination < 8 && !a->startAfterFirst_; ++combination) {
    const Place place{false, (combination & 1) != 0, (combination & 2) != 0, (combination & 4) != 0};
    const bool matched = a->closure({a->start_}, place, bytesNodes);
    a->startAfterFirst_ = matched || !bytesNodes.empty();
  }
  // The bytes that leave the idle state. Without \b and \B its flags are
  // always 0 after the first byte; with them there are two such states, and
  // no skipping.
  if (a->startAfterFirst_ && !a->usesWord_) {
    const Place place{false, false, false, false};
    const bool matched = a->closure({a->start_}, place, bytesNodes);
    for (int b = 0; b < 256; ++b) {
      // A byte that no reachable node accepts leads from the idle state back to itself, so a
      // search may pass over it without the table. If the start matches without a byte, every byte
      // leaves.
      bool leaves = matched;
      for (const int n : bytesNodes) leaves = leaves || a->sets_[static_cast<size_t>(a->nodes_[n].set)][b];
      a->leaves_[b] = leaves;
    }
    a->skips_ = true;
  }
  return a;
}

bool RegexAutomaton::holds(Kind kind, const Place& place) const {
  switch (kind) {
    case Kind::Begin:
      return place.atStart;
    case Kind::End:
      return place.atEnd;
    case Kind::WordBoundary:
      // Outside the line counts as no word byte: the initial state has no previous-word flag and
      // the end is tested with nextWord false. So \b holds before a word byte that opens the line.
      return place.prevWord != place.nextWord;
    case Kind::NotWordBoundary:
      return place.prevWord == place.nextWord;
    default:
      return false;
  }
}

// Collects the byte nodes that can be reached without taking a byte, and tells whether the match
// node is among them. Assertions depend on the bytes on both sides, so this runs only when the
// next byte, or the end, is known; that is why states store the kernel and not its closure.
bool RegexAutomaton::closure(const std::vector<int>& kernel, const Place& place, std::vector<int>& bytesNodes) {
  // A new generation number makes all old marks stale without clearing them. When the counter
  // wraps to 0 the marks are cleared, or very old ones could pass for current.
  if (++generation_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    generation_ = 1;
  }
  bytesNodes.clear();
  stack_.assign(kernel.begin(), kernel.end());
  bool matched = false;
  while (!stack_.empty()) {
    const int n = stack_.back();
    stack_.pop_back();
    // Drops nodes reached twice and ends cycles made by loops whose body takes no byte.
    if (seen_[n] == generation_) continue;
    seen_[n] = generation_;
    const Node& node = nodes_[n];
    switch (node.kind) {
      case Kind::Bytes:
        bytesNodes.push_back(n);
        break;
      case Kind::Match:
        matched = true;
        break;
      case Kind::Fork:
        for (size_t i = node.outs.size(); i-- > 0;) stack_.push_back(node.outs[i]);
        break;
      default:
        if (holds(node.kind, place)) stack_.push_back(node.outs[0]);
        break;
    }
  }
  return matched;
}

// Every offset handed out earlier is void after this. The counter lets transition() notice that it
// happened during its call.
void RegexAutomaton::reset() {
  states_.clear();
  table_.clear();
  index_.clear();
  initial_ = idle_ = kUnknown;
  ++resets_;
}

// Finds or adds the state for a kernel and flags. The key is the raw bytes of the kernel, so equal
// sets must arrive sorted and without duplicates to share a state. The kernel is taken by value,
// since a reset destroys the stored ones.
int32_t RegexAutomaton::stateOffset(std::vector<int> kernel, uint8_t flags) {
  std::string key(reinterpret_cast<const char*>(kernel.data()), kernel.size() * sizeof(int));
  key += static_cast<char>(flags);
  const auto found = index_.find(key);
  if (found != index_.end()) return found->second;
  if (states_.size() >= kMaxStates) reset();
  // An offset is the state's number times the column count, so a look-up only adds the byte's
  // class: with 3 columns, state 2 begins at cell 6.
  const int32_t offset = static_cast<int32_t>(states_.size()) * classes_;
  states_.push_back(State{std::move(kernel), flags, -1});
  table_.resize(table_.size() + static_cast<size_t>(classes_), kUnknown);
  index_.emplace(std::move(key), offset);
  return offset;
}

int32_t RegexAutomaton::initialOffset() {
  if (initial_ == kUnknown) initial_ = stateOffset({start_}, kAtStart);
  return initial_;
}

int32_t RegexAutomaton::transition(int32_t offset, unsigned char byte) {
  const State& state = states_[static_cast<size_t>(offset / classes_)];
  const bool nextWord = usesWord_ && word_[byte];
  const Place place{(state.flags & kAtStart) != 0, (state.flags & kPrevWord) != 0, nextWord, false};
  const size_t column = static_cast<size_t>(offset) + classOf_[byte];
  std::vector<int> bytesNodes;
  // A match is noticed one step after its last byte. For the pattern "a" on "ab", the byte a leads
  // to a kernel holding the match node, and the closure made for b reports it; on "xa"
  // matchesAtEnd() does so.
  if (closure(state.kernel, place, bytesNodes)) {
    table_[column] = kMatched;
    return kMatched;
  }
  std::vector<int> next;
  for (const int n : bytesNodes) {
    const Node& node = nodes_[n];
    if (sets_[static_cast<size_t>(node.set)][byte]) next.push_back(node.outs[0]);
  }
  if (startAfterFirst_) next.push_back(start_);
  // Only possible when the start is not added again: no later byte can begin or continue a match,
  // so the search may stop.
  if (next.empty()) {
    table_[column] = kDead;
    return kDead;
  }
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  const size_t resetsBefore = resets_;
  const int32_t target = stateOffset(std::move(next), nextWord ? kPrevWord : 0);
  // After a reset, column belongs to the old table and must not be written. The target is valid in
  // the new one, so the search goes on and this cell is worked out again when needed.
  if (resets_ == resetsBefore) table_[column] = target;
  return target;
}

bool RegexAutomaton::matchesAtEnd(int32_t offset) {
  State& state = states_[static_cast<size_t>(offset / classes_)];
  // The answer is worked out once per state and kept; -1 means not yet asked.
  if (state.matchAtEnd < 0) {
    const Place place{(state.flags & kAtStart) != 0, (state.flags & kPrevWord) != 0, false, true};
    std::vector<int> bytesNodes;
    const std::vector<int> kernel = state.kernel;
    const bool matched = closure(kernel, place, bytesNodes);
    states_[static_cast<size_t>(offset / classes_)].matchAtEnd = matched ? 1 : 0;
    return matched;
  }
  return state.matchAtEnd == 1;
}

bool RegexAutomaton::search(std::string_view line) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line.data());
  const size_t size = line.size();
  int32_t s = initialOffset();
  // Without skipping idle_ stays unknown, a negative value that no state offset equals, so the
  // test in the loop never succeeds. The same holds after a reset in mid-search: the rest of the
  // line is then read through the table.
  if (skips_ && idle_ == kUnknown) idle_ = stateOffset({start_}, 0);
  s = initialOffset();  // (the idle state may have filled the cache)
  const int32_t* table = table_.data();
  for (size_t i = 0; i < size; ++i) {
    if (s == idle_) {
      while (i < size && !leaves_[p[i]]) ++i;
      // The rest of the line was skipped, so there is no byte left to look up; the idle state is
      // still asked about the end.
      if (i == size) break;
    }
    int32_t t = table[s + classOf_[p[i]]];
    if (t < 0) {
      if (t == kUnknown) {
        t = transition(s, p[i]);
        // The new state may have made table_ grow and move, so the pointer has to be fetched
        // again.
        table = table_.data();
      }
      if (t == kMatched) return true;
      if (t == kDead) return false;
    }
    s = t;
  }
  // An empty line comes straight here in the initial state, where both line start and line end
  // hold, so "^$" matches it.
  return matchesAtEnd(s);
}

}  // namespace host
