// log_reader.h - reads the install log: "Install.log" and its dated backups
// "Install yyyy-M-d hh-mm-ss.log", "Install yyyy-M-d hh-mm-ss_NN.log" for a
// later one of the same second (UTF-16LE with byte-order mark, CRLF
// lines) as whole records: a record is its first line and every line up to
// the next record (the exit summary block belongs to the record that began
// it). Filters by level, text, regular expression, time, thread, module and
// component; prints records as text or as JSON lines.
//
// The reader streams: a file is decoded a piece at a time and each record is
// handed on as soon as the next one begins, so its memory is that of the
// longest record, whatever the size of the logs. What it hands on are views
// into its own buffer, valid for the call only; nothing is allocated per
// record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "regex_automaton.h"

namespace host {

// The columns of a record line, views into the line.
struct RecordFields {
  std::string_view time;  // "MM/DD/YY HH:MM:SS:mmm", the writer's local time
  int64_t timeKey = -1;   // the time as yyyymmddhhmmssmmm, comparable
  int level = -1;
  std::string_view levelName;
  std::string_view columns[6];  // column 3 is the module, column 4 the component
  std::string_view thread;      // the column as written ("007")
  uint32_t threadId = 0;        // its value (7)
  std::string_view message;     // the first line's message
};

// One record, or a block of lines that belongs to none (the header block of
// a log segment, text before the first record): UTF-8 lines without their
// line endings. A view: it points into the reader's buffer or the caller's
// text and is valid while that is unchanged.
struct RecordView {
  bool isRecord = false;
  RecordFields fields;  // of the first line, for a record
  const std::string_view* lines = nullptr;
  size_t lineCount = 0;
};

using RecordSink = std::function<void(const RecordView&)>;

// A record that owns its text, for the few that a caller keeps.
struct LogRecord {
  bool isRecord = false;
  std::vector<std::string> lines;
  std::string time;
  int64_t timeKey = -1;
  int level = -1;
  std::string levelName;
  std::string columns[6];
  std::string thread;   // the thread id as a decimal number
  std::string message;  // the first line's message and the lines after it, joined by LF
};
LogRecord ownedRecord(const RecordView& view);

// "TRACE" ... "FATAL" (any case) or a number, as records name their level;
// -1 for others.
int levelFromName(std::string_view name);
// What --level takes: a record level's name, a number, or one of syslog's
// (and journalctl's) priorities: emerg, alert and crit are FATAL, err
// ERROR, warning WARN, notice and info INFO, debug DEBUG. -1 for others.
int levelFromOption(const std::string& name);
// A thread id as a record writes it: decimal digits, at most 32 bits.
bool parseThreadId(std::string_view text, uint32_t& id);

// A record line split into its columns; false for any other line.
bool parseRecordLine(std::string_view line, RecordFields& out);

// A text searched for without regard to ASCII letter case.
class FoldedText {
 public:
  FoldedText() = default;
  explicit FoldedText(const std::string& needle);
  bool empty() const { return needle_.empty(); }
  bool foundIn(std::string_view haystack) const;

 private:
  std::string needle_;   // folded to lower case
  uint8_t shift_[256] = {};
};

// A regular expression (ECMAScript, as std::regex reads it, over the bytes
// of the UTF-8 line) with the longest text that every match of it must
// hold, looked for first: most lines hold no such text, and a plain search
// is many times faster than the expression's. A pattern without back
// references and look-aheads is then answered by a DFA (RegexAutomaton),
// which gives std::regex's answer at the speed of a table look-up per byte;
// std::regex answers the others. One thread at a time: the DFA is built as
// lines need its states.
class Pattern {
 public:
  // False, with the reason, for a pattern that is no regular expression.
  bool compile(const std::string& pattern, std::string& error);
  bool foundIn(std::string_view line) const;
  const std::string& requiredText() const { return required_; }
  // Whether the DFA answers, and each engine's answer on its own (without
  // the required text looked for first): what the tests compare.
  bool usesAutomaton() const { return automaton_ != nullptr; }
  bool foundByRegex(std::string_view line) const;
  bool foundByAutomaton(std::string_view line) const;

 private:
  std::shared_ptr<std::regex> regex_;
  std::shared_ptr<RegexAutomaton> automaton_;
  std::string required_;
};
// The longest run of plain characters that every match of the pattern
// holds; empty when none is certain (alternation at the top, classes only).
std::string requiredText(const std::string& pattern);

struct LogFilter {
  int minimumLevel = 0;  // records below are left out; blocks that are no record only pass at 0
  FoldedText text;       // a part of a line; empty for all
  std::shared_ptr<Pattern> pattern;  // searched in each line of a record
  int64_t since = -1;    // time keys, -1 for no bound; until is inclusive
  int64_t until = -1;
  std::vector<uint32_t> threads;  // any of these thread ids
  std::string module;             // case-insensitive, whole column
  std::string component;
};
bool matches(const RecordView& record, const LogFilter& filter);

// A civil time as a time key (yyyymmddhhmmssmmm).
int64_t timeKeyOf(const platform::CivilTime& time);

// A time as a user gives it, read as the log's local time: "2026-12-22",
// "2026-12-22 10:00", "2026-12-22T10:00:05", the log's own "12/22/26
// 10:00:05"; and as journalctl takes them, "now", "today", "yesterday",
// "tomorrow" (midnight at the start of that day) and a time before or after
// now: "-1h", "+30min", "1h 30min ago", "2 days ago" (units s, min, h, d,
// w, with their long names). now is the log's local time at this moment.
// An upper bound takes in the whole last unit of a date or a time of day
// (a day, a minute, a second). False for anything else.
bool parseTimeBound(const std::string& text, bool upper, const platform::CivilTime& now, int64_t& key);

// Which offset from UTC a JSON time carries. The log's times are the
// writer's local time, and the log does not say which zone that was: by
// default a time carries none. An engineer who knows it gives the offset,
// or "local" when the log was written in this machine's zone (then each
// time carries the offset that zone had at that time, summer time
// included).
struct UtcOffset {
  enum class Kind { None, Fixed, Local } kind = Kind::None;
  int minutes = 0;  // east of UTC, for Fixed
};
// "+01:00", "-05:00", "+0530", "+1", "Z", "UTC" or "local"; false for others.
bool parseUtcOffset(const std::string& text, UtcOffset& out);
// The log's local time now: this machine's, or UTC moved by a fixed offset.
platform::CivilTime logClockNow(const UtcOffset& offset);

// The record's time in ISO 8601, "2026-12-22T10:00:00.000" with the offset
// chosen ("+01:00") when there is one.
std::string isoTime(const RecordFields& fields, const UtcOffset& offset);
// The record as one JSON object on one line (no line ending), appended.
void appendRecordJson(const RecordView& record, const UtcOffset& offset, std::string& out);
// The record's lines joined by LF (no line ending after the last), appended.
void appendRecordText(const RecordView& record, std::string& out);

// The dated backups in the folder, oldest first, then Install.log when it
// exists. Without backups only Install.log.
std::vector<std::u16string> logFiles(const std::u16string& folder, bool withBackups);

// UTF-16LE to UTF-8, a piece at a time: a unit or a surrogate pair cut
// between two pieces is finished with the next one. FF FE is a byte-order
// mark only as the first unit of the file (offset 0); anywhere else U+FEFF
// is text. An unpaired surrogate, and an odd last byte at the end, become
// U+FFFD.
class Utf16Decoder {
 public:
  // Starts a file at this byte offset (0: a byte-order mark may come).
  void restart(uint64_t offset);
  // Writes the UTF-8 of the bytes to out, which has room for
  // maxOutput(size) bytes; answers the bytes written.
  size_t decode(const char* bytes, size_t size, char* out);
  static size_t maxOutput(size_t size) { return size / 2 * 3 + 8; }
  // The end of the input: what is left unfinished becomes U+FFFD (at most
  // 6 bytes written).
  size_t finish(char* out);
  // The same, appended to a string.
  void decode(const char* bytes, size_t size, std::string& out);
  void finish(std::string& out);
  uint64_t offset() const { return offset_; }
  // Bytes taken but not yet written out: an odd byte, a high surrogate.
  unsigned pendingBytes() const { return (oddByte_ >= 0 ? 1u : 0u) + (high_ != 0 ? 2u : 0u); }

 private:
  uint64_t offset_ = 0;   // bytes taken so far, counted from the file's start
  int oddByte_ = -1;      // the first byte of a unit still to complete
  char16_t high_ = 0;     // a high surrogate waiting for its low one
};

// Bytes of one log file to records: decodes them, cuts lines (CR LF or LF;
// a CR elsewhere is text) and groups the lines. A record is handed to the
// sink once the line after it begins another record or a header, or when
// the caller says that the input is at a quiet end (flush, finish).
class LogStream {
 public:
  explicit LogStream(RecordSink sink);
  // A new file, taken from this byte offset (0 for its start).
  void restart(uint64_t offset);
  void feed(const char* bytes, size_t size);
  // True when the bytes fed so far end with a whole line.
  bool atLineEnd() const;
  // Hands on the group still open (the input is at a line end and no more
  // of its record is expected now).
  void flush();
  // The end of the file: an unfinished last line is a line; all is handed on.
  void finish();
  // The file offset where the open group began (after the last one handed
  // on): what a follower reads again when the file ended inside it.
  uint64_t openGroupOffset() const;
  // The input ends inside a line that is still being written: hands on the
  // open group when that line begins another (it reads as the start of a
  // record or a header rule), and answers the file offset from which a
  // follower reads the rest: the unfinished line, or the open record that
  // it continues.
  uint64_t leaveUnfinished();
  // Whether any line was seen, and whether one was a record or a header rule.
  bool sawLine() const { return sawLine_; }
  bool sawRecord() const { return sawRecord_; }

 private:
  struct Span {
    size_t start;
    size_t size;
  };
  void takeLines();
  void addLine(size_t start, size_t size);
  void emit();
  void compact();
  void reserve(size_t more);

  RecordSink sink_;
  Utf16Decoder decoder_;
  // Decoded text from the open group's first line on (the bytes before it
  // are dropped as each piece comes): grown, never filled with zeros.
  std::unique_ptr<char[]> text_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t lineStart_ = 0;         // where the unfinished line begins
  size_t searched_ = 0;          // no line feed before this in the unfinished line
  std::vector<Span> group_;      // the open group's lines, in text_
  std::vector<std::string_view> views_;
  bool groupIsRecord_ = false;
  // The open record's columns, parsed when its first line came, and where
  // that line was then: the text may have moved since (then it is parsed
  // again when the record goes out).
  RecordFields openFields_;
  const char* openFieldsAt_ = nullptr;
  bool inHeader_ = false;
  bool sawLine_ = false;
  bool sawRecord_ = false;
};

// Which file a read took, and how many of its bytes.
struct ReadExtent {
  bool known = false;
  platform::FileIdentity identity;
  uint64_t size = 0;
};

enum class ReadResult { Read, Unreadable, NotALog };
// Every record and block of one log file, to sink in order. An install log
// starts with the UTF-16LE byte-order mark and, unless it is empty, holds a
// record or a header: another file gives NotALog and nothing goes to sink.
// extent, when given, tells the file and the bytes read. With leaveLast, a
// last line without its line break (one being written now) is left with the
// record it belongs to, for a follower to read once it is whole; extent
// then ends where that record begins.
ReadResult readLogFile(const std::u16string& path, const RecordSink& sink, ReadExtent* extent = nullptr,
                       bool leaveLast = false);

// The same from byte offset from on (its records, and a record cut at from
// read as the lines it has from there): the part of a log appended after a
// moment. The file must still begin with the byte-order mark. An offset
// past the end reads nothing.
ReadResult readLogFileFrom(const std::u16string& path, uint64_t from, const RecordSink& sink);

// Follows the file from where the read of read ended (from its start when
// that read was of another file or of none): new records that pass filter
// go to sink until stop is set or drained, called after each round of
// reads, answers false. A file that shrinks (cut) or that the path no
// longer names (rotated) is read again from its start.
void followLogFile(const std::u16string& path, const ReadExtent& read, const LogFilter& filter,
                   const std::atomic<bool>& stop, const RecordSink& sink, const std::function<bool()>& drained);

}  // namespace host
