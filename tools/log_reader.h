// log_reader.h - reads the install log: "Install.log" and its dated backups
// "Install yyyy-M-d hh-mm-ss.log", "Install yyyy-M-d hh-mm-ss_NN.log" for a
// later one of the same second (UTF-16LE with byte-order mark, CRLF
// lines), as UTF-8 lines, filtered by level and by text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct LogFilter {
  int minimumLevel = 0;  // records below are left out; lines without a level only pass at 0
  std::string text;      // case-insensitive (ASCII) part of the line; empty for all
};

// "TRACE" ... "FATAL" (any case) or a number; -1 when neither.
int levelFromName(const std::string& name);
// The level of a record line from its "[LEVEL]" column; -1 for other lines
// (the header, the summary block).
int levelOfLine(const std::string& line);
bool matches(const std::string& line, const LogFilter& filter);

// The dated backups in the folder, oldest first, then Install.log when it
// exists. Without backups only Install.log.
std::vector<std::u16string> logFiles(const std::u16string& folder, bool withBackups);

// Decodes UTF-16LE bytes (a leading byte-order mark is dropped) into UTF-8
// lines. Bytes of an unfinished last line stay in pending for the next call.
void decodeLines(const std::string& bytes, std::string& pending, std::vector<std::string>& lines);

// Every line of one log file; false when it cannot be read.
bool readLogFile(const std::u16string& path, std::vector<std::string>& lines);

// Follows the file from its current end: new lines go to sink until stop is
// set. A file that shrinks (rotated) is read again from its start.
void followLogFile(const std::u16string& path, const LogFilter& filter, const std::atomic<bool>& stop,
                   const std::function<void(const std::string&)>& sink);

}  // namespace host
