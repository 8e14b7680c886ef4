// log_reader.h - reads the install log: "Install.log" and its dated backups
// "Install yyyy-M-d hh-mm-ss.log", "Install yyyy-M-d hh-mm-ss_NN.log" for a
// later one of the same second (UTF-16LE with byte-order mark, CRLF
// lines) as whole records: a record is its first line and every line up to
// the next record (the exit summary block belongs to the record that began
// it). Filters by level, text, regular expression, time, thread, module and
// component; prints records as text or as JSON lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace host {

// One record, or a block of lines that belongs to none (the header block of
// a log segment, text before the first record).
struct LogRecord {
  bool isRecord = false;
  std::vector<std::string> lines;  // UTF-8, without line endings
  std::string time;                // "MM/DD/YY HH:MM:SS:mmm", the log's local time
  int64_t timeKey = -1;            // the time as yyyymmddhhmmssmmm, comparable
  int level = -1;
  std::string levelName;
  std::string columns[6];  // column 3 is the module, column 4 the component
  std::string thread;
  std::string message;  // the first line's message and the lines after it, joined by LF
};

struct LogFilter {
  int minimumLevel = 0;  // records below are left out; blocks that are no record only pass at 0
  std::string text;      // case-insensitive (ASCII) part of a line; empty for all
  std::shared_ptr<std::regex> pattern;  // searched in each line of a record
  int64_t since = -1;    // time keys, -1 for no bound; until is inclusive
  int64_t until = -1;
  std::vector<std::string> threads;  // any of these thread ids
  std::string module;                // case-insensitive, whole column
  std::string component;
};

// "TRACE" ... "FATAL" (any case) or a number; -1 when neither.
int levelFromName(const std::string& name);
// The level of a record line from its "[LEVEL]" column; -1 for other lines
// (the header, the summary block).
int levelOfLine(const std::string& line);

// A record line split into its columns; false for any other line.
bool parseRecordLine(const std::string& line, LogRecord& out);
// Groups lines into records and blocks, in order. A block between two
// lines of 78 asterisks is a header of its own.
void groupRecords(const std::vector<std::string>& lines, std::vector<LogRecord>& out);
bool matches(const LogRecord& record, const LogFilter& filter);

// A time as a user gives it - "2026-12-22", "2026-12-22 10:00",
// "2026-12-22T10:00:05" or the log's own "12/22/26 10:00:05" - read as the
// log's local time. An upper bound takes in the whole last unit given (a
// day, a minute, a second). False for anything else.
bool parseTimeBound(const std::string& text, bool upper, int64_t& key);

// "2026-12-22T10:00:00.000+01:00": the record's time with the offset that
// the system's time zone had at that local time.
std::string isoTime(const LogRecord& record);
// The record as one JSON object on one line.
std::string recordJson(const LogRecord& record);
// The record's lines joined by LF.
std::string recordText(const LogRecord& record);

// The dated backups in the folder, oldest first, then Install.log when it
// exists. Without backups only Install.log.
std::vector<std::u16string> logFiles(const std::u16string& folder, bool withBackups);

// Decodes UTF-16LE bytes (a leading byte-order mark is dropped) into UTF-8
// lines. Bytes of an unfinished last line stay in pending for the next call.
void decodeLines(const std::string& bytes, std::string& pending, std::vector<std::string>& lines);

// Which file a read took, and how many of its bytes.
struct ReadExtent {
  bool known = false;
  platform::FileIdentity identity;
  uint64_t size = 0;
};

enum class ReadResult { Read, Unreadable, NotALog };
// Every line of one log file. An install log starts with the UTF-16LE
// byte-order mark and, unless it is empty, holds a record or a header.
// extent, when given, tells the file and the bytes read.
ReadResult readLogFile(const std::u16string& path, std::vector<std::string>& lines, ReadExtent* extent = nullptr);

// Follows the file from where the read of read ended (from its start when
// that read was of another file or of none): new records go to sink until
// stop is set. A file that shrinks (cut) or that the path no longer names
// (rotated) is read again from its start.
void followLogFile(const std::u16string& path, const ReadExtent& read, const LogFilter& filter,
                   const std::atomic<bool>& stop, const std::function<void(const LogRecord&)>& sink);

}  // namespace host
