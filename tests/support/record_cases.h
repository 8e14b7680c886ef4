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
  std::string name;
  std::u16string format;
  // The message that the formatter must make of the call.
  std::u16string text;
  // Makes the call, with the case's own arguments, on format.
  std::function<void(RecordWriter&, const char16_t*)> call;
};

// The whole table, built once.
const std::vector<MessageCase>& messageCases();

// The same for narrow (UTF-8) formats: text is the formatted bytes as a
// record holds them, widened.
class NarrowRecordWriter {
 public:
  virtual ~NarrowRecordWriter() = default;
  virtual void writeV(const char* format, va_list args) = 0;
  void write(const char* format, ...);
};

struct NarrowCase {
  std::string name;
  std::string format;
  std::u16string text;
  std::function<void(NarrowRecordWriter&, const char*)> call;
};

const std::vector<NarrowCase>& narrowCases();
inline void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

// gtest names each instance by the case; this keeps it from printing the
// call's bytes.
inline void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

}  // namespace record_cases
