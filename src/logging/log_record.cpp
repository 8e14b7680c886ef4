#include "logging/log_record.h"

#include "platform/platform.h"
#include "utils/date_time.h"
#include "utils/digit_pairs.h"
#include "utils/unit_scan.h"
#include "utils/wide_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace ostrel {
namespace {

// The first unit c in text[from, size), or npos. Every record's message is
// scanned for markup, so the scan takes four units a word: a word holds c
// when (w ^ c...c) has a zero unit.
size_t findUnit(const char16_t* text, size_t size, size_t from, char16_t c) {
  constexpr uint64_t kOnes = 0x0001000100010001ull;
  constexpr uint64_t kHighs = 0x8000800080008000ull;
  const uint64_t pattern = kOnes * c;
  size_t i = from;
  for (; i + 4 <= size; i += 4) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    const uint64_t v = word ^ pattern;
    if (((v - kOnes) & ~v & kHighs) != 0) break;
  }
  for (; i < size; ++i) {
    if (text[i] == c) return i;
  }
  return std::u16string::npos;
}

inline size_t findUnit(const std::u16string& text, size_t from, char16_t c) {
  return findUnit(text.data(), text.size(), from, c);
}

inline char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

inline bool isXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Does text hold the lower-case pattern at pos, ignoring ASCII case?
bool matchesAt(const std::u16string& text, size_t pos, std::u16string_view pattern) {
  if (pos > text.size() || text.size() - pos < pattern.size()) return false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (asciiLower(text[pos + k]) != pattern[k]) return false;
  }
  return true;
}

// One value to hide: text[start, end).
struct Span {
  size_t start;
  size_t end;
};

// The tag of key that begins at text[pos] == '<', if any. An opening tag is
// "<key>" or "<key" and a blank, then anything up to its '>'; it gives the
// value's first unit. One that never ends (a '<' or the end of the text
// comes first) is still an opening tag, and its value begins right after the
// name: whatever follows may be the secret. "<key .../>" holds no value. A
// closing tag is "</key>", blanks allowed before the '>'.
enum class Tag { None, Opening, Closing };

Tag tagAt(const std::u16string& text, size_t pos, std::u16string_view key, size_t& valueStart, size_t& next) {
  const size_t size = text.size();
  if (pos + 1 < size && text[pos + 1] == u'/') {
    size_t at = pos + 2 + key.size();
    if (!matchesAt(text, pos + 2, key)) return Tag::None;
    while (at < size && isXmlSpace(text[at])) ++at;
    if (at >= size || text[at] != u'>') return Tag::None;
    next = at + 1;
    return Tag::Closing;
  }
  const size_t afterName = pos + 1 + key.size();
  if (!matchesAt(text, pos + 1, key) || afterName >= size) return Tag::None;
  if (text[afterName] == u'>') {
    valueStart = next = afterName + 1;
    return Tag::Opening;
  }
  if (!isXmlSpace(text[afterName])) return Tag::None;
  size_t end = afterName;
  while (end < size && text[end] != u'>' && text[end] != u'<') ++end;
  if (end < size && text[end] == u'>') {
    next = end + 1;
    if (text[end - 1] == u'/') return Tag::None;  // <password type="x"/>: no value
    valueStart = next;
    return Tag::Opening;
  }
  valueStart = afterName;
  next = end;
  return Tag::Opening;
}

// The values of one key in text[from..], as the message stands: from each
// outermost opening tag to the closing tag that ends it, elements of the
// same key nested inside counted, or to the end of the text when it never
// closes. A closing tag with nothing open is left alone.
void findValues(const std::u16string& text, size_t from, std::u16string_view key, std::vector<Span>& spans) {
  size_t depth = 0;
  size_t start = 0;
  size_t pos = from;
  while ((pos = findUnit(text, pos, u'<')) != std::u16string::npos) {
    size_t valueStart = 0;
    size_t next = pos + 1;
    switch (tagAt(text, pos, key, valueStart, next)) {
      case Tag::Opening:
        if (depth++ == 0) start = valueStart;
        break;
      case Tag::Closing:
        if (depth > 0 && --depth == 0 && pos > start) spans.push_back({start, pos});
        break;
      case Tag::None:
        break;
    }
    pos = next;
  }
  if (depth > 0 && text.size() > start) spans.push_back({start, text.size()});
}

}  // namespace

void maskCredentials(std::u16string& text, size_t from) {
  // Most messages hold no markup at all.
  if (findUnit(text, from, u'<') == std::u16string::npos) return;
  // Every key's values are found on the message as it came, and only then
  // replaced: masking one key first could hide the opening tag of another
  // and leave that value in the clear.
  std::vector<Span> spans;
  for (std::u16string_view key : kMaskedKeys) findValues(text, from, key, spans);
  if (spans.empty()) return;
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  // Values that overlap or touch go as one.
  std::u16string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t k = 0; k < spans.size();) {
    const size_t start = spans[k].start;
    size_t end = spans[k].end;
    for (++k; k < spans.size() && spans[k].start <= end; ++k) end = std::max(end, spans[k].end);
    out.append(text, copied, start - copied);
    out.append(u"****", 4);
    copied = end;
  }
  out.append(text, copied, std::u16string::npos);
  text.swap(out);
}

namespace {

// Does text[at..] begin with the picture of a record's time stamp,
// "99/99/99 99:99:99:999"?
bool startsLikeRecord(std::u16string_view text, size_t at) {
  static constexpr char kPicture[] = "99/99/99 99:99:99:999";
  constexpr size_t kLength = sizeof kPicture - 1;
  if (text.size() - at < kLength) return false;
  for (size_t k = 0; k < kLength; ++k) {
    const char16_t c = text[at + k];
    if (kPicture[k] == '9' ? (c < u'0' || c > u'9') : c != static_cast<char16_t>(kPicture[k])) return false;
  }
  return true;
}

// Calls f(position) for the start of every line after the first: after each
// line feed (records end with CR LF; a reader of the log splits its lines at
// line feeds, and a carriage return alone ends no line for it).
template <typename F>
void forEachLineStart(std::u16string_view text, F f) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') f(i + 1);
  }
}

}  // namespace

bool forgesRecord(std::u16string_view message) {
  bool found = false;
  forEachLineStart(message, [&](size_t at) { found = found || startsLikeRecord(message, at); });
  return found;
}

void indentRecordLikeLines(std::u16string& text) {
  std::vector<size_t> starts;
  forEachLineStart(text, [&](size_t at) {
    if (startsLikeRecord(text, at)) starts.push_back(at);
  });
  for (size_t k = starts.size(); k-- > 0;) text.insert(starts[k], 1, u' ');
}

size_t keptLength(std::u16string_view text, MessageCut cut) {
  constexpr size_t kLimit = kMessageKept;
  if (cut == MessageCut::None) return text.size();
  if (cut == MessageCut::Units) {
    if (text.size() <= kLimit) return text.size();
    const char16_t last = text[kLimit - 1];
    // The high half of a pair goes with its low half or not at all.
    return last >= 0xD800 && last <= 0xDBFF ? kLimit - 1 : kLimit;
  }
  // The UTF-8 bytes of each code point: a character whose bytes would not
  // all fit is left out whole.
  if (text.size() * 3 <= kLimit) return text.size();
  size_t bytes = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char16_t unit = text[i];
    size_t units = 1;
    size_t width = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      units = 2;
      width = 4;
    }
    if (bytes + width > kLimit) break;
    bytes += width;
    i += units;
  }
  return i;
}

bool maskThenCut(std::u16string& text, MessageCut cut, bool indentLines) {
  const size_t keep = keptLength(text, cut);
  if (containsAccessToken(std::u16string_view(text).substr(0, keep))) return false;
  const bool longerThanKept = keep < text.size();
  // Credentials are masked on the whole message, and only then is it cut: a
  // value whose closing tag lies beyond the cut stays hidden.
  maskCredentials(text);
  if (indentLines) indentRecordLikeLines(text);
  const size_t kept = keptLength(text, cut);
  const bool wasLonger = longerThanKept || kept < text.size();
  text.resize(kept);
  // Masking may have brought text from beyond the cut into the record: a
  // long value shrinks to its mask, and what followed it moves up.
  return !(wasLonger && containsAccessToken(text));
}

// A token is an "eyJ" after the first one that follows a '.' (".eyJ" searched
// from the first "eyJ" on). "eyJ" cannot overlap itself, so one pass that
// skips by the last unit of each window (Horspool) meets every occurrence
// while reading about a third of the units.
bool containsAccessToken(std::u16string_view message) {
  const char16_t* m = message.data();
  const size_t n = message.size();
  bool first = true;
  size_t i = 2;  // the window m[i-2..i]
  while (i < n) {
    switch (m[i]) {
      case u'J':
        if (m[i - 1] == u'y' && m[i - 2] == u'e') {
          if (!first && m[i - 3] == u'.') return true;
          first = false;
        }
        i += 3;
        break;
      case u'y': i += 1; break;
      case u'e': i += 2; break;
      default: i += 3; break;
    }
  }
  return false;
}

void formatLocalTime(int year, int month, int day, int hour, int minute, int second, char16_t (&out)[17]) {
  auto two = [](char16_t* at, int value) {
    value %= 100;
    if (value < 0) value += 100;
    at[0] = static_cast<char16_t>(u'0' + value / 10);
    at[1] = static_cast<char16_t>(u'0' + value % 10);
  };
  two(out + 0, month);
  out[2] = u'/';
  two(out + 3, day);
  out[5] = u'/';
  two(out + 6, year);
  out[8] = u' ';
  two(out + 9, hour);
  out[11] = u':';
  two(out + 12, minute);
  out[14] = u':';
  two(out + 15, second);
}

void TimeStampCache::write(uint64_t millis, char16_t* out) {
  const int64_t second = static_cast<int64_t>(millis / 1000);
  const int ms = static_cast<int>(millis % 1000);
  if (!valid_ || second != second_) {
    CivilTime local;
    if (!Clock::toLocal(second, local)) utcCivilTime(second, local);
    formatLocalTime(local.year, local.month, local.day, local.hour, local.minute, local.second, text_);
    second_ = second;
    valid_ = true;
  }
  std::memcpy(out, text_, sizeof text_);
  out[17] = u':';
  const int hundreds = ms / 100;
  out[18] = static_cast<char16_t>(u'0' + hundreds);
  units::putPair(out + 19, static_cast<uint32_t>(ms - 100 * hundreds));
}

void TimeStampCache::append(uint64_t millis, std::u16string& out) {
  const size_t at = out.size();
  out.resize(at + kLength);
  write(millis, &out[at]);
}

namespace {
// The calling thread's identifier as text, once known (length 0: not yet).
thread_local char16_t t_threadText[11];
thread_local size_t t_threadTextLength = 0;
// Its stamp: taken from one count each time a text is learnt, so no two
// threads, and no thread of a forked child and of its parent, share one.
thread_local uint64_t t_threadStamp = 0;
std::atomic<uint64_t> g_threadStamps{0};

// In a forked child, on the thread that forked: the text was its parent's.
// The stamp goes with it, for threadStamp answers it without asking.
void forgetThreadText() {
  t_threadTextLength = 0;
  t_threadStamp = 0;
}

// Once per thread (and once more in a forked child); kept out of line so
// that the question of every record stays small.
__attribute__((noinline)) void learnThreadText() {
  static const bool forgetsAtFork = (platform::onForkInChild(&forgetThreadText), true);
  (void)forgetsAtFork;
  uint32_t id = platform::currentThreadId();
  char16_t reversed[10];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char16_t>(u'0' + id % 10);
    id /= 10;
  } while (id != 0);
  for (size_t k = 0; k < n; ++k) t_threadText[k] = reversed[n - 1 - k];
  t_threadTextLength = n;
  t_threadStamp = g_threadStamps.fetch_add(1, std::memory_order_relaxed) + 1;
}
}  // namespace

ThreadText threadText() {
  // gettid is a system call; a record needs the text, not the number.
  if (t_threadTextLength == 0) learnThreadText();
  return ThreadText{std::u16string_view(t_threadText, t_threadTextLength), t_threadStamp};
}

uint64_t threadStamp() { return t_threadStamp; }

std::u16string_view threadIdText() { return threadText().text; }

// ---- The target's record step ---------------------------------------------

namespace {
// Copies units of text to at. Separators and columns are short: up to 16
// units go as two overlapping moves of a fixed size (no call of memcpy, no
// loop), longer texts through memcpy.
template <size_t kUnits>
inline void move(char16_t* to, const char16_t* from) {
  std::memcpy(to, from, kUnits * sizeof(char16_t));
}

inline char16_t* put(char16_t* at, const char16_t* text, size_t units) {
  if (units > 16) {
    std::memcpy(at, text, units * sizeof(char16_t));
  } else if (units >= 8) {
    move<8>(at, text);
    move<8>(at + units - 8, text + units - 8);
  } else if (units >= 4) {
    move<4>(at, text);
    move<4>(at + units - 4, text + units - 4);
  } else if (units >= 2) {
    move<2>(at, text);
    move<2>(at + units - 2, text + units - 2);
  } else if (units == 1) {
    *at = *text;
  }
  return at + units;
}
}  // namespace

RecordFields measureFields(LogLevel level, const char16_t* const (&columns)[6], std::u16string_view separator,
                           std::u16string_view thread) {
  RecordFields fields{levelName(level), 0, {}, {}, separator, thread, 0};
  fields.nameLength = units::length(fields.name);
  // "[" name "]", the thread, nine separators.
  fields.length = 2 + fields.nameLength + thread.size() + 9 * separator.size();
  for (int k = 0; k < 6; ++k) {
    fields.columns[k] = columns[k];
    fields.lengths[k] = units::length(columns[k]);
    fields.length += fields.lengths[k];
  }
  return fields;
}

char16_t* writeFields(const RecordFields& fields, char16_t* at) {
  const char16_t* sep = fields.separator.data();
  const size_t sepLength = fields.separator.size();
  at = put(at, sep, sepLength);
  *at++ = u'[';
  at = put(at, fields.name, fields.nameLength);
  *at++ = u']';
  at = put(at, sep, sepLength);
  for (int k = 0; k < 6; ++k) {
    at = put(at, fields.columns[k], fields.lengths[k]);
    at = put(at, sep, sepLength);
  }
  at = put(at, fields.thread.data(), fields.thread.size());
  return put(at, sep, sepLength);
}

}  // namespace ostrel
