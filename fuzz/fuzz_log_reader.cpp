// The log reader on arbitrary bytes taken as a log file.
//
// Input: a byte that picks how the file is cut into reads, a byte that
// picks the JSON time's offset, then the file's bytes. Properties: the
// file read in pieces (odd sizes, a unit or a surrogate pair cut between
// two) gives exactly the records and blocks of the file read at once;
// every line of the file is handed on once, in order, however it is read
// (at once, in pieces, in pieces with the follower's flushes at line ends,
// or a first read that leaves an unfinished line to a second one that goes
// on from the offset the first answered); every JSON line the reader
// prints parses; the --regex search (its DFA, its pre-filter) answers as
// std::regex does on every line, for a few fixed patterns and for the
// file's first line taken as a pattern.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "log_reader.h"

#include "../tests/support/json_check.h"

namespace {

// Patterns of every construct the DFA takes: classes, anchors, word
// boundaries, alternation, counts, the dot and CR, bytes of UTF-8 and of
// U+FFFD (what the decoder writes for a broken unit).
const char* const kPatterns[] = {
    "[0-9]{3}", "^12/2[0-9]/", "\\bab|cd\\b", "(a|b)*c$", ".\\r", "[^\\x00-\\x7f]", "\xC3\xA9|\xEF\xBF\xBD",
    "^$", "\\w+\\s\\W", "\\| \\[(ERROR|FATAL)\\] \\|", "^[^|]*\\|[^|]*$", "\\B.\\b",
};

// The fast search and std::regex agree on the line. std::regex backtracks:
// a long line or nested loops ("(a*)*b") would take it exponential time,
// so only short lines, and the file's pattern only without a quantified
// group, are compared.
void compareSearch(const host::Pattern& pattern, const std::string& line) {
  if (line.size() > 200) return;
  const bool expected = pattern.foundByRegex(line);
  if (pattern.foundByAutomaton(line) != expected) fuzz_support::fail("the DFA's answer is not std::regex's");
  if (pattern.foundIn(line) != expected) fuzz_support::fail("the pre-filtered search's answer is not std::regex's");
}

const std::vector<host::Pattern>& fixedPatterns() {
  static const std::vector<host::Pattern> patterns = [] {
    std::vector<host::Pattern> out;
    for (const char* text : kPatterns) {
      host::Pattern pattern;
      std::string error;
      if (!pattern.compile(text, error)) fuzz_support::fail("a fixed pattern does not compile");
      out.push_back(pattern);
    }
    return out;
  }();
  return patterns;
}

// Whether std::regex could take long on the pattern: a quantified group or
// quantifier ("(a*)*", "a**"), or more than three quantifiers (".*.*.*.*=").
bool slowForRegex(const std::string& text) {
  const std::string quantifiers = "*+?{";
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quantifiers.find(text[i]) == std::string::npos) continue;
    ++count;
    if (i > 0 && text[i] != '?' && (text[i - 1] == ')' || quantifiers.find(text[i - 1]) != std::string::npos)) return true;
  }
  return count > 3;
}

struct Group {
  bool isRecord;
  std::string text;  // the lines joined by LF
  bool operator==(const Group& other) const { return isRecord == other.isRecord && text == other.text; }
};

struct Collector {
  std::vector<Group> groups;
  std::vector<std::string> lines;
  host::UtcOffset offset;
  host::RecordSink sink() {
    return [this](const host::RecordView& view) {
      Group group{view.isRecord, std::string()};
      host::appendRecordText(view, group.text);
      for (size_t i = 0; i < view.lineCount; ++i) lines.emplace_back(view.lines[i]);
      groups.push_back(group);
      std::string json;
      host::appendRecordJson(view, offset, json);
      if (!json_check::isJson(json)) fuzz_support::fail("a JSON line that does not parse");
      if (json.find('\n') != std::string::npos) fuzz_support::fail("a JSON line with a line break in it");
      // The filters run on anything without harm.
      host::LogFilter filter;
      filter.minimumLevel = 40;
      filter.text = host::FoldedText("Ab|");
      filter.threads = {7};
      (void)host::matches(view, filter);
    };
  }
};

void putUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The lines of the file by a plain definition: UTF-16LE units (zeros too),
// the first unit dropped when it is FF FE, a surrogate pair as its code
// point and any other surrogate as U+FFFD, an odd last byte as U+FFFD; cut
// at LF, one CR before it dropped, a last line without LF kept when not
// empty.
std::vector<std::string> referenceLines(const uint8_t* data, size_t size) {
  std::u16string units = fuzz_support::utf16(data, size);
  if (!units.empty() && units[0] == 0xFEFF) units.erase(0, 1);
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      putUtf8(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00), text);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      putUtf8(0xFFFD, text);
    } else {
      putUtf8(u, text);
    }
  }
  if (size % 2 != 0) putUtf8(0xFFFD, text);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t cuts = data[0];
  host::UtcOffset offset;
  if (data[1] % 3 == 1) offset = host::UtcOffset{host::UtcOffset::Kind::Fixed, (data[1] % 29) * 60 - 720};
  if (data[1] % 3 == 2) offset = host::UtcOffset{host::UtcOffset::Kind::Local, 0};
  data += 2;
  size -= 2;
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::vector<std::string> reference = referenceLines(data, size);

  Collector whole;
  whole.offset = offset;
  {
    host::LogStream stream(whole.sink());
    stream.feed(bytes, size);
    stream.finish();
  }
  if (whole.lines != reference) fuzz_support::fail("read at once, the lines are not the file's, once, in order");

  // The search, on every line: the fixed patterns, and the first line as one.
  for (const host::Pattern& pattern : fixedPatterns()) {
    for (const std::string& line : reference) compareSearch(pattern, line);
  }
  if (!reference.empty() && reference[0].size() <= 40 && !slowForRegex(reference[0])) {
    host::Pattern pattern;
    std::string error;
    if (pattern.compile(reference[0], error)) {
      for (const std::string& line : reference) {
        if (line.size() <= 64) compareSearch(pattern, line);
      }
    }
  }

  // Piece sizes from the first byte: 1 to 16 bytes, odd ones included.
  const auto piece = [&](size_t i) { return static_cast<size_t>(1 + ((cuts >> (i % 5)) + i * 7) % 16); };
  Collector pieces;
  pieces.offset = offset;
  Collector following;
  following.offset = offset;
  {
    host::LogStream stream(pieces.sink());
    host::LogStream follower(following.sink());
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
      const size_t n = std::min(piece(i), size - at);
      stream.feed(bytes + at, n);
      follower.feed(bytes + at, n);
      // The follower hands on what is open at each line end.
      if (follower.atLineEnd()) follower.flush();
      at += n;
    }
    stream.finish();
    follower.finish();
  }
  if (!(pieces.groups == whole.groups)) fuzz_support::fail("read in pieces, the records differ from a read at once");
  if (following.lines != reference) fuzz_support::fail("followed, the lines are not the file's, once, in order");

  // A first read that leaves the unfinished end to a follower, which reads
  // on from the offset the first read answers.
  Collector first;
  first.offset = offset;
  {
    host::LogStream stream(first.sink());
    stream.feed(bytes, size);
    uint64_t from = size;
    if (stream.atLineEnd()) {
      stream.finish();
    } else {
      from = stream.leaveUnfinished();
    }
    if (from > size) fuzz_support::fail("the follower's offset lies past the file");
    if (from % 2 != 0) fuzz_support::fail("the follower's offset is inside a unit");
    host::LogStream rest(first.sink());
    rest.restart(from);
    rest.feed(bytes + from, size - static_cast<size_t>(from));
    rest.finish();
  }
  if (first.lines != reference) fuzz_support::fail("a first read and its follower: the lines are not the file's, once, in order");
  return 0;
}
