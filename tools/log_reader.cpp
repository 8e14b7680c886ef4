#include "log_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "platform/platform.h"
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

bool matches(const std::string& line, const LogFilter& filter) {
  if (filter.minimumLevel > 0 && levelOfLine(line) < filter.minimumLevel) return false;
  if (filter.text.empty()) return true;
  return upper(line).find(upper(filter.text)) != std::string::npos;
}

std::vector<std::u16string> logFiles(const std::u16string& folder, bool withBackups) {
  std::vector<std::u16string> files;
  if (withBackups) {
    std::vector<std::pair<std::vector<long>, std::u16string>> backups;
    for (const std::u16string& name : platform::listFolder(folder, u"Install ")) {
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

bool readLogFile(const std::u16string& path, std::vector<std::string>& lines) {
  platform::File file =
      platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
  if (!file) return false;
  std::string bytes;
  if (!readAll(file, bytes)) return false;
  std::string pending;
  decodeLines(bytes, pending, lines);
  // A last line without its line break is still a line.
  if (pending.size() >= 2) {
    std::vector<std::string> last;
    decodeLines(std::string("\n\0", 2), pending, last);
    lines.insert(lines.end(), last.begin(), last.end());
  }
  return true;
}

void followLogFile(const std::u16string& path, const LogFilter& filter, const std::atomic<bool>& stop,
                   const std::function<void(const std::string&)>& sink) {
  platform::File file;
  uint64_t offset = 0;
  std::string pending;
  bool first = true;
  while (!stop) {
    if (!file) {
      file = platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite,
                                  platform::Disposition::OpenExisting);
      offset = 0;
      pending.clear();
      if (file && first) {
        // Start at the end: what is there was printed already.
        std::string skipped;
        readAll(file, skipped);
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
        for (const std::string& line : lines) {
          if (matches(line, filter)) sink(line);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace host
