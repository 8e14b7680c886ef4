// record_cases.h - one table of log calls (a format and its arguments) that
// the record tests send down every way a record can take: the target's own
// write and the session callback. Each case knows the text that the general
// formatter must make of it, where that text is short enough to write down;
// the long and generated cases carry the text they were built from instead.
#pragma once

#include <cstdarg>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace record_cases {

// Where a case's call goes: one record of the format with the arguments.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;
  virtual void writeV(const char16_t* format, va_list args) = 0;
  void write(const char16_t* format, ...);
};

struct MessageCase {
  std::string group;
  std::string name;
  std::u16string format;
  // The message that the formatter must make of the call.
  std::u16string text;
  // Makes the call, with the case's own arguments, on format.
  std::function<void(RecordWriter&, const char16_t*)> call;
};

// The whole table, built once, and its groups (integers, strings, markup,
// long messages, ...) in the order of the table.
const std::vector<MessageCase>& messageCases();
std::vector<std::string> messageGroups();
std::vector<MessageCase> messagesOf(const std::string& group);

// The same for narrow (UTF-8) formats: text is the formatted bytes as a
// record holds them, widened.
class NarrowRecordWriter {
 public:
  virtual ~NarrowRecordWriter() = default;
  virtual void writeV(const char* format, va_list args) = 0;
  void write(const char* format, ...);
};

struct NarrowCase {
  std::string group;
  std::string name;
  std::string format;
  std::u16string text;
  std::function<void(NarrowRecordWriter&, const char*)> call;
};

const std::vector<NarrowCase>& narrowCases();
std::vector<std::string> narrowGroups();
std::vector<NarrowCase> narrowOf(const std::string& group);


}  // namespace record_cases
