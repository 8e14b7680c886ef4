#include "log_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/platform.h"
#include "json_text.h"
#include "utils/string_utils.h"

namespace host {

namespace {

const std::u16string kLogName = u"Install.log";

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// "Install 2026-3-7 09-05-01.log" -> (2026, 3, 7, 9, 5, 1); a later backup of
// the same second, "Install 2026-3-7 09-05-01_02.log" -> (..., 1, 2), sorts
// after it; false for others.
bool backupDate(const std::u16string& name, std::vector<long>& out) {
  const std::u16string head = u"Install ";
  const std::u16string tail = u".log";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::vector<long> numbers;
  long value = -1;
  bool sequence = false;
  for (size_t i = head.size(); i < name.size() - tail.size(); ++i) {
    const char16_t c = name[i];
    if (c >= u'0' && c <= u'9') {
      value = (value < 0 ? 0 : value * 10) + (c - u'0');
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

bool readAll(platform::File& file, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const long long n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line of asterisks opens and closes the header block of a log segment.
bool isRule(const std::string& line) { return line.size() >= 20 && line.find_first_not_of('*') == std::string::npos; }

int64_t timeKey(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return (((((static_cast<int64_t>(year) * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second) *
             1000 +
         millisecond;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Seconds that local time is ahead of UTC at a moment (seconds since 1970).
int64_t localOffset(int64_t moment) {
  platform::CivilTime local;
  if (!platform::toLocalTime(moment, local)) return 0;
  const int64_t asIfUtc = daysFromCivil(local.year, local.month, local.day) * 86400 + local.hour * 3600 +
                          local.minute * 60 + local.second;
  return asIfUtc - moment;
}

}  // namespace

int levelFromName(const std::string& name) {
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"TRACE", 10}, {"DEBUG", 20}, {"INFO", 30}, {"WARN", 40}, {"WARNING", 40},
                {"ERROR", 50}, {"FATAL", 60}};
  const std::string wanted = upper(name);
  for (const auto& entry : levels) {
    if (wanted == entry.name) return entry.level;
  }
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 6) {
    return std::atoi(name.c_str());
  }
  return -1;
}

int levelOfLine(const std::string& line) {
  // The level is the second column: "<time> | [LEVEL] | ...".
  const size_t open = line.find(" | [");
  if (open == std::string::npos || open > 40) return -1;
  const size_t close = line.find(']', open + 4);
  if (close == std::string::npos || close - open > 12) return -1;
  const std::string name = line.substr(open + 4, close - open - 4);
  if (name == "ALL") return 0;
  return levelFromName(name);
}

bool parseRecordLine(const std::string& line, LogRecord& out) {
  // "MM/DD/YY HH:MM:SS:mmm" - the digits and their separators, exactly.
  static const char kPicture[] = "99/99/99 99:99:99:999";
  if (line.size() < sizeof kPicture - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kPicture; ++i) {
    const char c = line[i];
    if (kPicture[i] == '9' ? !isDigit(c) : c != kPicture[i]) return false;
  }
  std::vector<std::string> parts;
  size_t start = sizeof kPicture - 1;
  if (line.compare(start, 3, " | ") != 0) return false;
  start += 3;
  // The level, the six columns and the thread; the message is the rest.
  while (parts.size() < 8) {
    const size_t at = line.find(" | ", start);
    if (at == std::string::npos) return false;
    parts.push_back(line.substr(start, at - start));
    start = at + 3;
  }
  const std::string& level = parts[0];
  if (level.size() < 3 || level.front() != '[' || level.back() != ']') return false;
  if (parts[7].empty() || parts[7].find_first_not_of("0123456789") != std::string::npos) return false;
  LogRecord record;
  record.isRecord = true;
  record.lines.push_back(line);
  record.time = line.substr(0, sizeof kPicture - 1);
  const auto number = [&](size_t at, size_t length) { return std::atoi(record.time.substr(at, length).c_str()); };
  record.timeKey = timeKey(2000 + number(6, 2), number(0, 2), number(3, 2), number(9, 2), number(12, 2),
                           number(15, 2), number(18, 3));
  record.levelName = level.substr(1, level.size() - 2);
  record.level = record.levelName == "ALL" ? 0 : levelFromName(record.levelName);
  for (int i = 0; i < 6; ++i) record.columns[i] = parts[1 + i];
  record.thread = parts[7];
  record.message = line.substr(start);
  out = record;
  return true;
}

void groupRecords(const std::vector<std::string>& lines, std::vector<LogRecord>& out) {
  LogRecord current;
  bool open = false;
  bool inHeader = false;
  const auto close = [&]() {
    if (open) out.push_back(current);
    open = false;
    inHeader = false;
  };
  for (const std::string& line : lines) {
    if (isRule(line)) {
      if (inHeader) {
        current.lines.push_back(line);
        close();
        continue;
      }
      close();
      current = LogRecord();
      current.lines.push_back(line);
      open = true;
      inHeader = true;
      continue;
    }
    LogRecord record;
    if (!inHeader && parseRecordLine(line, record)) {
      close();
      current = record;
      open = true;
    } else if (open) {
      current.lines.push_back(line);
      if (current.isRecord) current.message += "\n" + line;
    } else {
      current = LogRecord();
      current.lines.push_back(line);
      open = true;
    }
  }
  close();
}

bool matches(const LogRecord& record, const LogFilter& filter) {
  const bool needsRecord = filter.minimumLevel > 0 || filter.since >= 0 || filter.until >= 0 ||
                           !filter.threads.empty() || !filter.module.empty() || !filter.component.empty();
  if (needsRecord && !record.isRecord) return false;
  if (filter.minimumLevel > 0 && record.level < filter.minimumLevel) return false;
  if (filter.since >= 0 && record.timeKey < filter.since) return false;
  if (filter.until >= 0 && record.timeKey > filter.until) return false;
  if (!filter.threads.empty() &&
      std::find(filter.threads.begin(), filter.threads.end(), record.thread) == filter.threads.end()) {
    return false;
  }
  if (!filter.module.empty() && upper(record.columns[2]) != upper(filter.module)) return false;
  if (!filter.component.empty() && upper(record.columns[3]) != upper(filter.component)) return false;
  if (!filter.text.empty()) {
    const std::string wanted = upper(filter.text);
    bool found = false;
    for (const std::string& line : record.lines) found = found || upper(line).find(wanted) != std::string::npos;
    if (!found) return false;
  }
  if (filter.pattern) {
    bool found = false;
    for (const std::string& line : record.lines) found = found || std::regex_search(line, *filter.pattern);
    if (!found) return false;
  }
  return true;
}

bool parseTimeBound(const std::string& text, bool upperBound, int64_t& key) {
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

std::string isoTime(const LogRecord& record) {
  if (!record.isRecord) return std::string();
  const int64_t k = record.timeKey;
  const int millisecond = static_cast<int>(k % 1000);
  const int second = static_cast<int>(k / 1000 % 100), minute = static_cast<int>(k / 100000 % 100),
            hour = static_cast<int>(k / 10000000 % 100), day = static_cast<int>(k / 1000000000 % 100),
            month = static_cast<int>(k / 100000000000LL % 100), year = static_cast<int>(k / 10000000000000LL);
  const int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The moment whose local time this is: the offset of a first guess, then
  // that of the moment it gives (they differ only near a change of time).
  int64_t offset = localOffset(local);
  const int64_t second_guess = localOffset(local - offset);
  if (second_guess != offset) offset = second_guess;
  char text[64];
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", year, month, day, hour, minute,
                second, millisecond, offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return text;
}

std::string recordText(const LogRecord& record) {
  std::string text;
  for (size_t i = 0; i < record.lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += record.lines[i];
  }
  return text;
}

std::string recordJson(const LogRecord& record) {
  JsonObject object;
  if (!record.isRecord) return object.text("text", recordText(record)).str();
  object.text("time", isoTime(record)).text("level", record.levelName);
  object.text("module", record.columns[2]).text("component", record.columns[3]);
  object.raw("thread", record.thread);
  object.text("message", record.message);
  std::vector<std::string> columns(record.columns, record.columns + 6);
  object.raw("columns", jsonList(columns));
  return object.str();
}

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

void decodeLines(const std::string& bytes, std::string& pending, std::vector<std::string>& lines) {
  pending += bytes;
  size_t start = 0;
  if (pending.size() >= 2 && static_cast<unsigned char>(pending[0]) == 0xFF &&
      static_cast<unsigned char>(pending[1]) == 0xFE) {
    start = 2;
  }
  std::u16string line;
  size_t lineStart = start;
  size_t i = start;
  for (; i + 1 < pending.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(pending[i]) |
                                                (static_cast<unsigned char>(pending[i + 1]) << 8));
    if (unit == u'\n') {
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      std::string text;
      wideToUTF8(line, text);
      lines.push_back(text);
      line.clear();
      lineStart = i + 2;
    } else {
      line += unit;
    }
  }
  pending.erase(0, lineStart);
}

ReadResult readLogFile(const std::u16string& path, std::vector<std::string>& lines, ReadExtent* extent) {
  // A FIFO or device would hold the reader until someone writes to it.
  platform::File file = platform::File::openRegularTarget(path);
  if (!file) return platform::fileKind(path) == platform::FileKind::Other ? ReadResult::NotALog : ReadResult::Unreadable;
  std::string bytes;
  if (!readAll(file, bytes)) return ReadResult::Unreadable;
  if (extent != nullptr) {
    extent->known = file.identity(extent->identity);
    extent->size = bytes.size();
  }
  // A log that is being created may not have its byte-order mark yet.
  if (bytes.empty()) return ReadResult::Read;
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return ReadResult::NotALog;
  }
  std::vector<std::string> decoded;
  std::string pending;
  decodeLines(bytes, pending, decoded);
  // A last line without its line break is still a line.
  if (pending.size() >= 2) decodeLines(std::string("\n\0", 2), pending, decoded);
  bool recognised = decoded.empty();
  LogRecord record;
  for (size_t i = 0; i < decoded.size() && !recognised; ++i) {
    recognised = isRule(decoded[i]) || parseRecordLine(decoded[i], record);
  }
  if (!recognised) return ReadResult::NotALog;
  lines.insert(lines.end(), decoded.begin(), decoded.end());
  return ReadResult::Read;
}

void followLogFile(const std::u16string& path, const ReadExtent& read, const LogFilter& filter,
                   const std::atomic<bool>& stop, const std::function<void(const LogRecord&)>& sink) {
  platform::File file;
  uint64_t offset = 0;
  std::string pending;
  bool first = true;
  while (!stop) {
    if (!file) {
      file = platform::File::openRegularTarget(path);
      offset = 0;
      pending.clear();
      platform::FileIdentity identity;
      if (file && first && read.known && file.identity(identity) && identity == read.identity) {
        // Go on where that read ended: what came before was printed, what
        // was appended since (while it was printed) was not.
        std::string skipped;
        char buffer[65536];
        while (skipped.size() < read.size) {
          const long long n = file.read(buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, read.size - skipped.size())));
          if (n <= 0) break;
          skipped.append(buffer, static_cast<size_t>(n));
        }
        offset = skipped.size();
        // Keep the alignment of UTF-16 units across the skipped part.
        if (offset % 2 != 0) pending.assign(1, skipped.back());
      }
      first = false;
    }
    if (file) {
      uint64_t size = 0;
      if (file.size(size) && size < offset) {
        file = platform::File();  // rotated: read the new segment from its start
        continue;
      }
      std::string bytes;
      if (readAll(file, bytes) && !bytes.empty()) {
        offset += bytes.size();
        std::vector<std::string> lines;
        decodeLines(bytes, pending, lines);
        // Each record is appended in one write: what arrived together
        // holds whole records.
        std::vector<LogRecord> records;
        groupRecords(lines, records);
        for (const LogRecord& record : records) {
          if (matches(record, filter)) sink(record);
        }
      }
      // Rotated: the library renamed this file to a backup, which no one
      // appends to, and began a new log under the name. What reached the
      // old file before the rename has just been read; the new one is read
      // from its start. (Opened by name, as above, so that a link at the
      // path compares by what it points to.)
      platform::File named = platform::File::openRegularTarget(path);
      platform::FileIdentity held, now;
      if (named && file.identity(held) && named.identity(now) && held != now) {
        file = std::move(named);
        offset = 0;
        pending.clear();
        continue;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace host
