#include "log_reader.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

#include "json_text.h"
#include "platform/platform.h"
#include "utils/string_utils.h"

namespace host {

namespace {

const std::u16string kLogName = u"Install.log";
// A read of a log: large enough that the system calls cost nothing beside
// the decoding, small enough that the decoded text stays in the caches.
constexpr size_t kReadSize = 128 * 1024;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// "Install 2026-3-7 09-05-01.log" -> (2026, 3, 7, 9, 5, 1); a later backup of
// the same second, "Install 2026-3-7 09-05-01_02.log" -> (..., 1, 2), sorts
// after it; false for others.
bool backupDate(const std::u16string& name, std::vector<long>& out) {
  const std::u16string head = u"Install ";
  const std::u16string tail = u".log";
  // The length test asks for at least one character between head and tail, so the two can't
  // overlap in a short name.
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::vector<long> numbers;
  // -1 means that no digit has come since the last separator, which is how a doubled separator or
  // one at the end is refused.
  long value = -1;
  bool sequence = false;
  for (size_t i = head.size(); i < name.size() - tail.size(); ++i) {
    const char16_t c = name[i];
    if (c >= u'0' && c <= u'9') {
      value = (value < 0 ? 0 : value * 10) + (c - u'0');
      // The check after each digit keeps value at 999999 at the most, so the multiplication can't
      // overflow a 32-bit long.
      if (value > 99999) return false;
    } else if ((c == u'-' || c == u' ' || (c == u'_' && numbers.size() == 5)) && value >= 0 && !sequence) {
      sequence = c == u'_';
      numbers.push_back(value);
      value = -1;
    } else {
      return false;
    }
  }
  if (value < 0) return false;
  numbers.push_back(value);
  if (numbers.size() != (sequence ? 7u : 6u)) return false;
  out = numbers;
  return true;
}

std::u16string join(const std::u16string& folder, const std::u16string& name) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != platform::pathSeparator()) path += platform::pathSeparator();
  return path + name;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line of asterisks opens and closes the header block of a log segment.
bool isRule(std::string_view line) {
  return line.size() >= 20 && line.find_first_not_of('*') == std::string_view::npos;
}

// Gives each field two decimal digits and the milliseconds three: 2026-12-22 10:00:05.123 becomes
// 20261222100005123. Keys sort in order of time, but the difference of two keys is no duration.
int64_t timeKey(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return (((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second) *
             1000 +
         millisecond;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day last, and in eras of 400 years or 146097
  // days. For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of
  // era 135080, and 584388 + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division rounds towards zero, so negative years are shifted first to land in the era
  // below.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The date of a day counted from 1970-01-01 (the inverse of daysFromCivil).
void civilFromDays(int64_t days, platform::CivilTime& out) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  out.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  out.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  out.year = static_cast<int>(yearOfEra + era * 400 + (out.month <= 2 ? 1 : 0));
}

// Milliseconds of a civil time counted as if it were UTC, and back: the
// arithmetic of "now - 1 hour" on the log's own clock.
int64_t civilMillis(const platform::CivilTime& t) {
  return ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60000 +
         static_cast<int64_t>(t.second) * 1000 + t.millisecond;
}

platform::CivilTime civilOfMillis(int64_t millis) {
  int64_t days = millis / 86400000;
  int64_t rest = millis % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  platform::CivilTime t;
  civilFromDays(days, t);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  return t;
}

// Seconds that local time is ahead of UTC at a moment (seconds since 1970).
int64_t localOffset(int64_t moment) {
  platform::CivilTime local;
  if (!platform::toLocalTime(moment, local)) return 0;
  // The local clock is read as if it were UTC, and the distance to the real moment is the offset.
  // In a zone one hour ahead, moment 0 shows 01:00, which gives 3600.
  const int64_t asIfUtc = daysFromCivil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
                          local.minute * 60 + local.second;
  return asIfUtc - moment;
}

// The offset this machine's zone had at a local time given as seconds
// counted as if it were UTC: the offset of a first guess, then that of the
// moment it gives (they differ only near a change of time). The last answer
// is kept per minute: the records of a log come many to a minute.
int64_t zoneOffsetAtLocal(int64_t local) {
  static thread_local int64_t cachedMinute = std::numeric_limits<int64_t>::min();
  static thread_local int64_t cachedOffset = 0;
  const int64_t minute = local / 60;
  if (minute == cachedMinute) return cachedOffset;
  int64_t offset = localOffset(local);
  const int64_t second_guess = localOffset(local - offset);
  if (second_guess != offset) offset = second_guess;
  cachedMinute = minute;
  cachedOffset = offset;
  return offset;
}

// ---- Writing UTF-8 ---------------------------------------------------------

inline char* putUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

constexpr char32_t kReplacement = 0xFFFD;

// The UTF-16 bytes of UTF-8 text that the decoder wrote: two for each
// sequence, four for one of four bytes (a surrogate pair).
uint64_t utf16Bytes(const char* text, size_t size) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) bytes += c >= 0xF0 ? 4 : 2;
  }
  return bytes;
}

// ---- Record lines -----------------------------------------------------------

int twoDigits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

int levelFromName(std::string_view name) {
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"TRACE", 10}, {"DEBUG", 20}, {"INFO", 30}, {"WARN", 40}, {"WARNING", 40},
                {"ERROR", 50}, {"FATAL", 60}};
  for (const auto& entry : levels) {
    if (equalFolded(name, entry.name)) return entry.level;
  }
  if (!name.empty() && name.size() < 6 && name.find_first_not_of("0123456789") == std::string_view::npos) {
    int level = 0;
    for (char c : name) level = level * 10 + (c - '0');
    return level;
  }
  return -1;
}

int levelFromOption(const std::string& name) {
  const int level = levelFromName(name);
  if (level >= 0) return level;
  // syslog's priorities, as journalctl -p names them. The log has one level
  // where syslog has three above ERROR, and none between INFO and WARN:
  // notice takes INFO in, so that nothing notice would show is left out.
  static const struct {
    const char* name;
    int level;
  } priorities[] = {{"emerg", 60}, {"panic", 60}, {"alert", 60}, {"crit", 60}, {"err", 50},
                    {"warning", 40}, {"notice", 30}, {"info", 30}, {"debug", 20}};
  for (const auto& entry : priorities) {
    if (equalFolded(name, entry.name)) return entry.level;
  }
  return -1;
}

bool parseThreadId(std::string_view text, uint32_t& id) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  id = static_cast<uint32_t>(value);
  return true;
}

bool parseRecordLine(std::string_view line, RecordFields& out) {
  // "MM/DD/YY HH:MM:SS:mmm" - the digits and their separators, exactly.
  static const char kPicture[] = "99/99/99 99:99:99:999";
  constexpr size_t kTime = sizeof kPicture - 1;
  if (line.size() < kTime + 3) return false;
  const char* p = line.data();
  for (size_t i = 0; i < kTime; ++i) {
    if (kPicture[i] == '9' ? !isDigit(p[i]) : p[i] != kPicture[i]) return false;
  }
  if (p[kTime] != ' ' || p[kTime + 1] != '|' || p[kTime + 2] != ' ') return false;
  // The level, the six columns and the thread; the message is the rest.
  std::string_view parts[8];
  size_t start = kTime + 3;
  for (std::string_view& part : parts) {
    size_t at = start;
    for (;;) {
      const void* bar = std::memchr(p + at, '|', line.size() - at);
      if (bar == nullptr) return false;
      at = static_cast<const char*>(bar) - p;
      if (at > start && p[at - 1] == ' ' && at + 1 < line.size() && p[at + 1] == ' ') break;
      ++at;
    }
    part = line.substr(start, at - 1 - start);
    start = at + 2;
  }
  const std::string_view level = parts[0];
  if (level.size() < 3 || level.front() != '[' || level.back() != ']') return false;
  uint32_t thread = 0;
  if (!parseThreadId(parts[7], thread)) return false;
  out.time = line.substr(0, kTime);
  out.timeKey = timeKey(2000 + twoDigits(p + 6), twoDigits(p), twoDigits(p + 3), twoDigits(p + 9), twoDigits(p + 12),
                        twoDigits(p + 15), (p[18] - '0') * 100 + twoDigits(p + 19));
  out.levelName = level.substr(1, level.size() - 2);
  out.level = out.levelName == "ALL" ? 0 : levelFromName(out.levelName);
  for (int i = 0; i < 6; ++i) out.columns[i] = parts[1 + i];
  out.thread = parts[7];
  out.threadId = thread;
  out.message = line.substr(start);
  return true;
}

LogRecord ownedRecord(const RecordView& view) {
  LogRecord record;
  record.isRecord = view.isRecord;
  for (size_t i = 0; i < view.lineCount; ++i) record.lines.emplace_back(view.lines[i]);
  if (!view.isRecord) return record;
  const RecordFields& f = view.fields;
  record.time = std::string(f.time);
  record.timeKey = f.timeKey;
  record.level = f.level;
  record.levelName = std::string(f.levelName);
  for (int i = 0; i < 6; ++i) record.columns[i] = std::string(f.columns[i]);
  record.thread = std::to_string(f.threadId);
  record.message = std::string(f.message);
  for (size_t i = 1; i < view.lineCount; ++i) {
    record.message += '\n';
    record.message.append(view.lines[i].data(), view.lines[i].size());
  }
  return record;
}

// ---- Searching ----------------------------------------------------------------

FoldedText::FoldedText(const std::string& needle) {
  for (char c : needle) needle_ += lowerAscii(c);
  // Horspool: how far the window may move when its last byte is c (both
  // letter cases alike).
  const size_t m = needle_.size();
  const uint8_t most = static_cast<uint8_t>(std::min<size_t>(m, 255));
  std::fill(std::begin(shift_), std::end(shift_), most);
  for (size_t i = 0; i + 1 < m; ++i) {
    const uint8_t s = static_cast<uint8_t>(std::min<size_t>(m - 1 - i, 255));
    const unsigned char c = static_cast<unsigned char>(needle_[i]);
    shift_[c] = s;
    if (c >= 'a' && c <= 'z') shift_[c - 'a' + 'A'] = s;
  }
}

bool FoldedText::foundIn(std::string_view haystack) const {
  const size_t m = needle_.size();
  if (m == 0) return true;
  if (haystack.size() < m) return false;
  const char* h = haystack.data();
  const char last = needle_[m - 1];
  for (size_t at = 0; at + m <= haystack.size();) {
    const char c = h[at + m - 1];
    if (lowerAscii(c) == last) {
      size_t k = 0;
      while (k + 1 < m && lowerAscii(h[at + k]) == needle_[k]) ++k;
      if (k + 1 >= m) return true;
    }
    at += shift_[static_cast<unsigned char>(c)];
  }
  return false;
}

std::string requiredText(const std::string& pattern) {
  // Only what is certain: a top-level alternative makes every run optional,
  // so no text is required then. Groups, classes, escapes of classes and
  // anchors end a run; a quantifier that allows zero takes the character
  // before it out of the run, and one that repeats it ends the run after it.
  const size_t size = pattern.size();
  // The end of the class that begins at i ('['): its ']', which may come
  // first ("[]" is an empty class), past "[:alpha:]", "[.a.]", "[=a=]" and
  // escapes.
  const auto classEnd = [&](size_t i) {
    ++i;
    if (i < size && pattern[i] == '^') ++i;
    for (; i < size && pattern[i] != ']'; ++i) {
      if (pattern[i] == '\\') {
        ++i;
      } else if (pattern[i] == '[' && i + 1 < size &&
                 (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        const size_t close = pattern.find(pattern[i + 1], i + 2);
        if (close == std::string::npos) return size;
        i = close + 1;
      }
    }
    return i;
  };
  int depth = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = classEnd(i);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return std::string();
    } else if (c == '|' && depth == 0) {
      return std::string();
    }
  }
  // Past the quantifiers (each with its lazy mark) that may follow an atom
  // at i; optional tells whether one of them lets the atom match no time
  // ("a?", "a*", "a{0,2}", also "a+*", which is "(a+)*"), repeated whether
  // there is any.
  const auto skipQuantifier = [&](size_t i, bool& optional, bool& repeated) {
    optional = repeated = false;
    for (;;) {
      if (i < size && (pattern[i] == '*' || pattern[i] == '?')) {
        optional = true;
        ++i;
      } else if (i < size && pattern[i] == '+') {
        ++i;
      } else if (i < size && pattern[i] == '{') {
        size_t at = i + 1;
        bool zero = true;
        for (; at < size && isDigit(pattern[at]); ++at) zero = zero && pattern[at] == '0';
        if (zero) optional = true;
        const size_t close = pattern.find('}', i);
        i = close == std::string::npos ? size : close + 1;
      } else {
        return i;
      }
      repeated = true;
      if (i < size && pattern[i] == '?') ++i;  // lazy
    }
  };
  std::string best, run;
  const auto endRun = [&]() {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (size_t i = 0; i < size;) {
    const char c = pattern[i];
    char literal = 0;
    bool isLiteral = false;
    size_t next = i + 1;
    if (c == '\\') {
      if (i + 1 >= size) return std::string();
      const unsigned char e = static_cast<unsigned char>(pattern[i + 1]);
      next = i + 2;
      if (e < 0x80 && !std::isalnum(e) && e != '_') {
        literal = static_cast<char>(e);
        isLiteral = true;
      } else if (e == 'n' || e == 't') {
        literal = e == 'n' ? '\n' : '\t';
        isLiteral = true;
      }
      // Any other escape: a class (\d \w \s), a boundary, a back
      // reference, a code (\x \u \c): no part of a run.
    } else if (c == '[') {
      next = classEnd(i) + 1;
    } else if (c == '(') {
      int level = 0;
      for (next = i; next < size; ++next) {
        if (pattern[next] == '\\') {
          ++next;
        } else if (pattern[next] == '[') {
          next = classEnd(next);
        } else if (pattern[next] == '(') {
          ++level;
        } else if (pattern[next] == ')' && --level == 0) {
          break;
        }
      }
      ++next;
    } else if (c == '.' || c == '^' || c == '$') {
      // Any character, or a place: no part of a run.
    } else if (c == '*' || c == '+' || c == '?' || c == '{' || c == ')') {
      return std::string();  // a quantifier where none belongs: trust nothing
    } else {
      literal = c;
      isLiteral = true;
    }
    bool optional = false, repeated = false;
    const size_t after = skipQuantifier(next, optional, repeated);
    if (!isLiteral || optional) {
      endRun();
      i = after;
      continue;
    }
    run += literal;
    if (repeated) endRun();
    i = after;
  }
  endRun();
  return best;
}

bool Pattern::compile(const std::string& pattern, std::string& error) {
  // Without the groups' matches kept the search is about a fifth faster;
  // a back reference needs them.
  try {
    regex_ = std::make_shared<std::regex>(pattern, std::regex::ECMAScript | std::regex::nosubs | std::regex::optimize);
  } catch (const std::regex_error&) {
    try {
      regex_ = std::make_shared<std::regex>(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      error = e.what();
      return false;
    }
  }
  required_ = host::requiredText(pattern);
  automaton_ = RegexAutomaton::build(pattern);
  return true;
}

bool Pattern::foundIn(std::string_view line) const {
  if (!required_.empty() && line.find(required_) == std::string_view::npos) return false;
  if (automaton_) return automaton_->search(line);
  return std::regex_search(line.data(), line.data() + line.size(), *regex_);
}

bool Pattern::foundByRegex(std::string_view line) const {
  return std::regex_search(line.data(), line.data() + line.size(), *regex_);
}

bool Pattern::foundByAutomaton(std::string_view line) const {
  return automaton_ ? automaton_->search(line) : foundByRegex(line);
}

bool matches(const RecordView& record, const LogFilter& filter) {
  const bool needsRecord = filter.minimumLevel > 0 || filter.since >= 0 || filter.until >= 0 ||
                           !filter.threads.empty() || !filter.module.empty() || !filter.component.empty();
  if (needsRecord && !record.isRecord) return false;
  const RecordFields& f = record.fields;
  if (filter.minimumLevel > 0 && f.level < filter.minimumLevel) return false;
  if (filter.since >= 0 && f.timeKey < filter.since) return false;
  if (filter.until >= 0 && f.timeKey > filter.until) return false;
  if (!filter.threads.empty() &&
      std::find(filter.threads.begin(), filter.threads.end(), f.threadId) == filter.threads.end()) {
    return false;
  }
  if (!filter.module.empty() && !equalFolded(f.columns[2], filter.module)) return false;
  if (!filter.component.empty() && !equalFolded(f.columns[3], filter.component)) return false;
  if (!filter.text.empty()) {
    bool found = false;
    for (size_t i = 0; i < record.lineCount && !found; ++i) found = filter.text.foundIn(record.lines[i]);
    if (!found) return false;
  }
  if (filter.pattern) {
    bool found = false;
    for (size_t i = 0; i < record.lineCount && !found; ++i) found = filter.pattern->foundIn(record.lines[i]);
    if (!found) return false;
  }
  return true;
}

// ---- Times ---------------------------------------------------------------------

int64_t timeKeyOf(const platform::CivilTime& t) {
  return timeKey(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

namespace {

// "-1h", "+30min", "1h 30min ago", "2 days ago": milliseconds, negative
// for the past. False for anything else.
bool relativeTime(const std::string& text, int64_t& millis) {
  std::string body = text;
  int sign = 0;
  const std::string ago = " ago";
  if (body.size() > ago.size() && body.compare(body.size() - ago.size(), ago.size(), ago) == 0) {
    body.resize(body.size() - ago.size());
    sign = -1;
  }
  size_t at = 0;
  if (sign == 0 && at < body.size() && (body[at] == '-' || body[at] == '+')) {
    sign = body[at] == '-' ? -1 : 1;
    ++at;
  }
  if (sign == 0) return false;
  static const struct {
    const char* name;
    int64_t millis;
  } units[] = {{"s", 1000}, {"sec", 1000}, {"second", 1000}, {"seconds", 1000},
               {"m", 60000}, {"min", 60000}, {"minute", 60000}, {"minutes", 60000},
               {"h", 3600000}, {"hr", 3600000}, {"hour", 3600000}, {"hours", 3600000},
               {"d", 86400000}, {"day", 86400000}, {"days", 86400000},
               {"w", 604800000}, {"week", 604800000}, {"weeks", 604800000}};
  int64_t total = 0;
  bool any = false;
  while (at < body.size()) {
    while (at < body.size() && body[at] == ' ') ++at;
    if (at >= body.size()) break;
    int64_t number = 0;
    size_t digits = 0;
    while (at < body.size() && isDigit(body[at]) && digits < 9) number = number * 10 + (body[at++] - '0'), ++digits;
    if (digits == 0 || (at < body.size() && isDigit(body[at]))) return false;
    while (at < body.size() && body[at] == ' ') ++at;
    size_t end = at;
    while (end < body.size() && std::isalpha(static_cast<unsigned char>(body[end]))) ++end;
    const std::string unit = body.substr(at, end - at);
    bool known = false;
    for (const auto& u : units) {
      if (unit == u.name) {
        total += number * u.millis;
        known = true;
        break;
      }
    }
    if (!known) return false;
    any = true;
    at = end;
  }
  if (!any) return false;
  millis = sign * total;
  return true;
}

}  // namespace

bool parseTimeBound(const std::string& text, bool upperBound, const platform::CivilTime& now, int64_t& key) {
  // journalctl's words: midnight at the start of the day, "now" itself.
  static const struct {
    const char* word;
    int days;
  } days[] = {{"today", 0}, {"yesterday", -1}, {"tomorrow", 1}};
  for (const auto& d : days) {
    if (text == d.word) {
      platform::CivilTime day = civilOfMillis(civilMillis(now) + static_cast<int64_t>(d.days) * 86400000);
      day.hour = day.minute = day.second = day.millisecond = 0;
      key = timeKeyOf(day);
      return true;
    }
  }
  if (text == "now") {
    key = timeKeyOf(now);
    return true;
  }
  int64_t shift = 0;
  if (relativeTime(text, shift)) {
    key = timeKeyOf(civilOfMillis(civilMillis(now) + shift));
    return true;
  }
  size_t at = 0;
  const auto digits = [&](size_t least, size_t most, int& value) {
    size_t n = 0;
    value = 0;
    while (at + n < text.size() && n < most && isDigit(text[at + n])) value = value * 10 + (text[at + n++] - '0');
    at += n;
    return n >= least;
  };
  const auto literal = [&](char c) { return at < text.size() && text[at++] == c; };
  int year = 0, month = 0, day = 0;
  // "2026-12-22", or the log's own "12/22/26".
  bool date = digits(4, 4, year) && literal('-') && digits(1, 2, month) && literal('-') && digits(1, 2, day);
  if (!date) {
    at = 0;
    date = digits(1, 2, month) && literal('/') && digits(1, 2, day) && literal('/') && digits(2, 2, year);
    year += 2000;
  }
  if (!date) return false;
  int hour = upperBound ? 23 : 0, minute = upperBound ? 59 : 0, second = upperBound ? 59 : 0;
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!digits(1, 2, hour) || !literal(':') || !digits(2, 2, minute)) return false;
    second = upperBound ? 59 : 0;
    if (at < text.size() && (!literal(':') || !digits(2, 2, second))) return false;
    if (at != text.size()) return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  key = timeKey(year, month, day, hour, minute, second, upperBound ? 999 : 0);
  return true;
}

bool parseUtcOffset(const std::string& text, UtcOffset& out) {
  if (text == "local") {
    out = UtcOffset{UtcOffset::Kind::Local, 0};
    return true;
  }
  if (text == "Z" || text == "z" || text == "UTC" || text == "utc") {
    out = UtcOffset{UtcOffset::Kind::Fixed, 0};
    return true;
  }
  // +HH:MM, +HHMM, +HH, +H.
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return false;
  size_t at = 1;
  int hours = 0, minutes = 0, n = 0;
  while (at < text.size() && isDigit(text[at]) && n < 2) hours = hours * 10 + (text[at++] - '0'), ++n;
  if (n == 0) return false;
  if (at < text.size()) {
    if (n != 2) return false;
    if (text[at] == ':') ++at;
    if (text.size() - at != 2 || !isDigit(text[at]) || !isDigit(text[at + 1])) return false;
    minutes = (text[at] - '0') * 10 + (text[at + 1] - '0');
  }
  // The zones of the world lie between -12:00 and +14:00.
  if (minutes > 59 || hours * 60 + minutes > 14 * 60) return false;
  out = UtcOffset{UtcOffset::Kind::Fixed, (text[0] == '-' ? -1 : 1) * (hours * 60 + minutes)};
  return true;
}

platform::CivilTime logClockNow(const UtcOffset& offset) {
  const int64_t now = static_cast<int64_t>(platform::nowUtcMillis());
  if (offset.kind == UtcOffset::Kind::Fixed) return civilOfMillis(now + static_cast<int64_t>(offset.minutes) * 60000);
  platform::CivilTime local;
  if (!platform::toLocalTime(now / 1000, local)) return civilOfMillis(now);
  local.millisecond = static_cast<int>(now % 1000);
  return local;
}

namespace {

char* putDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "2026-12-22T10:00:00.000", and "+01:00" when an offset is chosen: 29
// bytes at most.
size_t writeIsoTime(const RecordFields& fields, const UtcOffset& choice, char* out) {
  const int64_t k = fields.timeKey;
  const int millisecond = static_cast<int>(k % 1000);
  const int second = static_cast<int>(k / 1000 % 100), minute = static_cast<int>(k / 100000 % 100),
            hour = static_cast<int>(k / 10000000 % 100), day = static_cast<int>(k / 1000000000 % 100),
            month = static_cast<int>(k / 100000000000LL % 100), year = static_cast<int>(k / 10000000000000LL % 10000);
  char* p = out;
  p = putDigits(p, year, 4);
  *p++ = '-';
  p = putDigits(p, month, 2);
  *p++ = '-';
  p = putDigits(p, day, 2);
  *p++ = 'T';
  p = putDigits(p, hour, 2);
  *p++ = ':';
  p = putDigits(p, minute, 2);
  *p++ = ':';
  p = putDigits(p, second, 2);
  *p++ = '.';
  p = putDigits(p, millisecond, 3);
  if (choice.kind != UtcOffset::Kind::None) {
    int64_t offset = static_cast<int64_t>(choice.minutes) * 60;
    if (choice.kind == UtcOffset::Kind::Local) {
      offset = zoneOffsetAtLocal(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second);
    }
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    *p++ = offset < 0 ? '-' : '+';
    p = putDigits(p, static_cast<int>(minutes / 60 % 100), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<int>(minutes % 60), 2);
  }
  return static_cast<size_t>(p - out);
}

}  // namespace

std::string isoTime(const RecordFields& fields, const UtcOffset& choice) {
  if (fields.timeKey < 0) return std::string();
  char text[32];
  return std::string(text, writeIsoTime(fields, choice, text));
}

// ---- Printing --------------------------------------------------------------------

void appendRecordText(const RecordView& record, std::string& out) {
  for (size_t i = 0; i < record.lineCount; ++i) {
    if (i > 0) out += '\n';
    out.append(record.lines[i].data(), record.lines[i].size());
  }
}

void appendRecordJson(const RecordView& record, const UtcOffset& offset, std::string& out) {
  if (!record.isRecord) {
    out += "{\"text\":\"";
    for (size_t i = 0; i < record.lineCount; ++i) {
      if (i > 0) out += "\\n";
      appendJsonStringBody(out, record.lines[i]);
    }
    out += "\"}";
    return;
  }
  const RecordFields& f = record.fields;
  out += "{\"time\":\"";
  char time[32];
  out.append(time, writeIsoTime(f, offset, time));
  out += "\",\"level\":\"";
  appendJsonStringBody(out, f.levelName);
  out += "\",\"module\":\"";
  appendJsonStringBody(out, f.columns[2]);
  out += "\",\"component\":\"";
  appendJsonStringBody(out, f.columns[3]);
  // The thread id's value, as a JSON number ("007" in the log is 7).
  char thread[32];
  const int n = std::snprintf(thread, sizeof thread, "\",\"thread\":%u", static_cast<unsigned>(f.threadId));
  out.append(thread, static_cast<size_t>(n));
  out += ",\"message\":\"";
  appendJsonStringBody(out, f.message);
  for (size_t i = 1; i < record.lineCount; ++i) {
    out += "\\n";
    appendJsonStringBody(out, record.lines[i]);
  }
  out += "\",\"columns\":[";
  for (int i = 0; i < 6; ++i) {
    out += i > 0 ? ",\"" : "\"";
    appendJsonStringBody(out, f.columns[i]);
    out += '"';
  }
  out += "]}";
}

// ---- Files --------------------------------------------------------------------------

std::vector<std::u16string> logFiles(const std::u16string& folder, bool withBackups) {
  std::vector<std::u16string> files;
  if (withBackups) {
    std::vector<std::pair<std::vector<long>, std::u16string>> backups;
    // Files only: a folder under a backup's name is none (the library's
    // clean-up neither deletes nor counts one).
    for (const std::u16string& name : platform::listFolderFiles(folder, u"Install ")) {
      std::vector<long> date;
      if (backupDate(name, date)) backups.emplace_back(date, name);
    }
    std::sort(backups.begin(), backups.end());
    for (const auto& backup : backups) files.push_back(join(folder, backup.second));
  }
  const std::u16string current = join(folder, kLogName);
  if (platform::exists(current)) files.push_back(current);
  return files;
}

// ---- Decoding ---------------------------------------------------------------------

void Utf16Decoder::restart(uint64_t offset) {
  offset_ = offset;
  oddByte_ = -1;
  high_ = 0;
}

size_t Utf16Decoder::decode(const char* bytes, size_t size, char* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* const end = p + size;
  char* const start = out;
  const uint64_t first = offset_;
  offset_ += size;
  // A unit begun in the last piece, then whole units.
  uint64_t at = first;
  const auto unitAt = [&](char16_t unit) {
    // at is the file offset of this unit's first byte.
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out = putUtf8(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00), out);
        high_ = 0;
        return;
      }
      out = putUtf8(kReplacement, out);
      high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out = putUtf8(kReplacement, out);
    } else if (unit == 0xFEFF && at == 0) {
      // The byte-order mark: only the file's first unit is one.
    } else {
      out = putUtf8(unit, out);
    }
  };
  if (oddByte_ >= 0 && p < end) {
    at = first - 1;
    unitAt(static_cast<char16_t>(oddByte_ | (*p << 8)));
    oddByte_ = -1;
    ++p;
    at = first + 1;
  }
  while (end - p >= 2) {
    // Runs of ASCII, eight units a turn: the bulk of every log.
    if (high_ == 0) {
      while (end - p >= 16) {
        uint64_t a, b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 8, 8);
        if (((a | b) & 0xFF80FF80FF80FF80ULL) != 0) break;
        // Little-endian units: the low byte of each is its character.
        out[0] = static_cast<char>(a);
        out[1] = static_cast<char>(a >> 16);
        out[2] = static_cast<char>(a >> 32);
        out[3] = static_cast<char>(a >> 48);
        out[4] = static_cast<char>(b);
        out[5] = static_cast<char>(b >> 16);
        out[6] = static_cast<char>(b >> 32);
        out[7] = static_cast<char>(b >> 48);
        out += 8;
        p += 16;
      }
      if (end - p < 2) break;
    }
    at = first + static_cast<uint64_t>(p - reinterpret_cast<const unsigned char*>(bytes));
    unitAt(static_cast<char16_t>(p[0] | (p[1] << 8)));
    p += 2;
  }
  if (p < end) oddByte_ = *p;
  return static_cast<size_t>(out - start);
}

size_t Utf16Decoder::finish(char* out) {
  char* const start = out;
  if (high_ != 0) out = putUtf8(kReplacement, out);
  if (oddByte_ >= 0) out = putUtf8(kReplacement, out);
  high_ = 0;
  oddByte_ = -1;
  return static_cast<size_t>(out - start);
}

void Utf16Decoder::decode(const char* bytes, size_t size, std::string& out) {
  const size_t old = out.size();
  out.resize(old + maxOutput(size));
  out.resize(old + decode(bytes, size, &out[old]));
}

void Utf16Decoder::finish(std::string& out) {
  const size_t old = out.size();
  out.resize(old + 8);
  out.resize(old + finish(&out[old]));
}

// ---- Records from bytes ----------------------------------------------------------

LogStream::LogStream(RecordSink sink) : sink_(std::move(sink)) {}

void LogStream::restart(uint64_t offset) {
  decoder_.restart(offset);
  size_ = lineStart_ = searched_ = 0;
  group_.clear();
  openFieldsAt_ = nullptr;
  groupIsRecord_ = inHeader_ = false;
  sawLine_ = sawRecord_ = false;
}

void LogStream::reserve(size_t more) {
  if (size_ + more <= capacity_) return;
  const size_t capacity = std::max(capacity_ * 2, size_ + more);
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), text_.get(), size_);
  text_ = std::move(grown);
  capacity_ = capacity;
  openFieldsAt_ = nullptr;  // the open record's columns point into the old text
}

// Drops the text before the open group (or before the unfinished line when
// no group is open): it has been handed on.
void LogStream::compact() {
  const size_t keep = group_.empty() ? lineStart_ : group_.front().start;
  if (keep == 0) return;
  std::memmove(text_.get(), text_.get() + keep, size_ - keep);
  openFieldsAt_ = nullptr;  // the open record's columns point where its line was
  size_ -= keep;
  lineStart_ -= keep;
  searched_ -= keep;
  for (Span& span : group_) span.start -= keep;
}

void LogStream::feed(const char* bytes, size_t size) {
  compact();
  reserve(Utf16Decoder::maxOutput(size));
  size_ += decoder_.decode(bytes, size, text_.get() + size_);
  takeLines();
}

void LogStream::takeLines() {
  char* const text = text_.get();
  while (searched_ < size_) {
    const void* found = std::memchr(text + searched_, '\n', size_ - searched_);
    if (found == nullptr) {
      searched_ = size_;
      return;
    }
    const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - text);
    size_t lineEnd = lf;
    if (lineEnd > lineStart_ && text[lineEnd - 1] == '\r') --lineEnd;
    addLine(lineStart_, lineEnd - lineStart_);
    lineStart_ = searched_ = lf + 1;
  }
}

void LogStream::addLine(size_t start, size_t size) {
  sawLine_ = true;
  const std::string_view line(text_.get() + start, size);
  if (isRule(line)) {
    sawRecord_ = true;
    if (inHeader_) {
      group_.push_back({start, size});
      emit();
      return;
    }
    emit();
    group_.push_back({start, size});
    groupIsRecord_ = false;
    inHeader_ = true;
    return;
  }
  RecordFields fields;
  if (!inHeader_ && parseRecordLine(line, fields)) {
    sawRecord_ = true;
    emit();
    group_.push_back({start, size});
    groupIsRecord_ = true;
    openFields_ = fields;
    openFieldsAt_ = line.data();
    return;
  }
  if (group_.empty()) groupIsRecord_ = false;
  group_.push_back({start, size});
}

void LogStream::emit() {
  if (group_.empty()) return;
  if (sink_) {
    views_.clear();
    for (const Span& span : group_) views_.emplace_back(text_.get() + span.start, span.size);
    RecordView view;
    if (groupIsRecord_ && openFieldsAt_ != nullptr) {
      view.isRecord = true;
      view.fields = openFields_;
    } else {
      view.isRecord = groupIsRecord_ && parseRecordLine(views_[0], view.fields);
    }
    view.lines = views_.data();
    view.lineCount = views_.size();
    sink_(view);
  }
  group_.clear();
  openFieldsAt_ = nullptr;
  inHeader_ = false;
}

bool LogStream::atLineEnd() const { return lineStart_ == size_ && decoder_.pendingBytes() == 0; }

void LogStream::flush() { emit(); }

void LogStream::finish() {
  reserve(8);
  size_ += decoder_.finish(text_.get() + size_);
  // A last line without its line break is still a line.
  if (lineStart_ < size_) {
    size_t lineEnd = size_;
    addLine(lineStart_, lineEnd - lineStart_);
    lineStart_ = searched_ = size_;
  }
  emit();
}

uint64_t LogStream::leaveUnfinished() {
  // The unfinished line begins a record (or a header) when what there is of
  // it reads as the start of one: then the group before it is whole and
  // goes out now. Otherwise it continues the open record, which waits with it.
  static const char kPicture[] = "99/99/99 99:99:99:999 | [";
  const std::string_view partial(text_.get() + lineStart_, size_ - lineStart_);
  bool begins = partial.find_first_not_of('*') == std::string_view::npos;
  if (!begins) {
    begins = true;
    for (size_t i = 0; i < partial.size() && i + 1 < sizeof kPicture && begins; ++i) {
      begins = kPicture[i] == '9' ? isDigit(partial[i]) : partial[i] == kPicture[i];
    }
  }
  if (begins) emit();
  return openGroupOffset();
}

uint64_t LogStream::openGroupOffset() const {
  const size_t from = group_.empty() ? lineStart_ : group_.front().start;
  return decoder_.offset() - decoder_.pendingBytes() - utf16Bytes(text_.get() + from, size_ - from);
}

// ---- Reading and following ------------------------------------------------------

ReadResult readLogFile(const std::u16string& path, const RecordSink& sink, ReadExtent* extent, bool leaveLast) {
  // A FIFO or device would hold the reader until someone writes to it.
  platform::File file = platform::File::openRegularTarget(path);
  if (!file) return platform::fileKind(path) == platform::FileKind::Other ? ReadResult::NotALog : ReadResult::Unreadable;
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  const long long head = file.readAt(0, buffer.get(), 2);
  if (head < 0) return ReadResult::Unreadable;
  if (extent != nullptr) {
    extent->known = file.identity(extent->identity);
    extent->size = 0;
  }
  // A log that is being created may not have its byte-order mark yet.
  if (head == 0) return ReadResult::Read;
  if (head < 2 || static_cast<unsigned char>(buffer[0]) != 0xFF || static_cast<unsigned char>(buffer[1]) != 0xFE) {
    return ReadResult::NotALog;
  }
  // An install log holds a record or a header rule: looked for before
  // anything is handed on, so that nothing of another file is printed.
  // A log's first line is one; another file is read to its end.
  {
    LogStream probe(nullptr);
    for (uint64_t offset = 0;;) {
      const long long n = file.readAt(offset, buffer.get(), kReadSize);
      if (n < 0) return ReadResult::Unreadable;
      if (n == 0) {
        probe.finish();
        break;
      }
      probe.feed(buffer.get(), static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
      if (probe.sawRecord()) break;
    }
    if (probe.sawLine() && !probe.sawRecord()) return ReadResult::NotALog;
  }
  LogStream stream(sink);
  uint64_t offset = 0;
  for (;;) {
    const long long n = file.readAt(offset, buffer.get(), kReadSize);
    if (n < 0) return ReadResult::Unreadable;
    if (n == 0) break;
    stream.feed(buffer.get(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  uint64_t taken = offset;
  if (leaveLast && !stream.atLineEnd()) {
    // A record still being written: printed by the follower once whole.
    taken = stream.leaveUnfinished();
  } else {
    stream.finish();
  }
  if (extent != nullptr) extent->size = taken;
  return ReadResult::Read;
}

ReadResult readLogFileFrom(const std::u16string& path, uint64_t from, const RecordSink& sink) {
  if (from == 0) return readLogFile(path, sink);
  platform::File file = platform::File::openRegularTarget(path);
  if (!file) return platform::fileKind(path) == platform::FileKind::Other ? ReadResult::NotALog : ReadResult::Unreadable;
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  const long long head = file.readAt(0, buffer.get(), 2);
  if (head < 0) return ReadResult::Unreadable;
  if (head < 2 || static_cast<unsigned char>(buffer[0]) != 0xFF || static_cast<unsigned char>(buffer[1]) != 0xFE) {
    return ReadResult::NotALog;
  }
  // Records are whole UTF-16 units: an odd offset (a torn write) starts at
  // the unit it cuts.
  uint64_t offset = from & ~static_cast<uint64_t>(1);
  LogStream stream(sink);
  stream.restart(offset);
  for (;;) {
    const long long n = file.readAt(offset, buffer.get(), kReadSize);
    if (n < 0) return ReadResult::Unreadable;
    if (n == 0) break;
    stream.feed(buffer.get(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  stream.finish();
  return ReadResult::Read;
}

void followLogFile(const std::u16string& path, const ReadExtent& read, const LogFilter& filter,
                   const std::atomic<bool>& stop, const RecordSink& sink, const std::function<bool()>& drained) {
  platform::File file;
  uint64_t offset = 0;
  bool first = true;
  LogStream stream([&](const RecordView& record) {
    if (matches(record, filter)) sink(record);
  });
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  while (!stop) {
    if (!file) {
      file = platform::File::openRegularTarget(path);
      offset = 0;
      platform::FileIdentity identity;
      // Go on where that read ended: what came before was printed, what
      // was appended since (while it was printed) was not.
      if (file && first && read.known && file.identity(identity) && identity == read.identity) offset = read.size;
      first = false;
      stream.restart(offset);
    }
    if (file) {
      uint64_t size = 0;
      if (file.size(size) && size < offset) {
        stream.flush();
        file = platform::File();  // cut: read the new segment from its start
        continue;
      }
      for (;;) {
        const long long n = file.readAt(offset, buffer.get(), kReadSize);
        if (n <= 0) break;
        stream.feed(buffer.get(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
      }
      // Each record is appended in one write: at a line end, what arrived
      // holds whole records. Inside a line, the record waits for its rest.
      if (stream.atLineEnd()) stream.flush();
      // Rotated: the library renamed this file to a backup, which no one
      // appends to, and began a new log under the name. What reached the
      // old file before the rename has just been read; the new one is read
      // from its start. (Opened by name, as above, so that a link at the
      // path compares by what it points to.)
      platform::File named = platform::File::openRegularTarget(path);
      platform::FileIdentity held, now;
      if (named && file.identity(held) && named.identity(now) && held != now) {
        stream.finish();
        file = std::move(named);
        offset = 0;
        stream.restart(0);
        if (!drained()) return;
        continue;
      }
    }
    if (!drained()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace host
