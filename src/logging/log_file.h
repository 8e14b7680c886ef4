// log_file.h - the header block written at the top of each new log segment,
// and the byte-order marks of the log files.
#pragma once

#include <map>
#include <string>

namespace ostrel {

struct LogHeader {
  std::u16string firstLine;
  // Label -> value, written in ascending code-unit order of the labels.
  std::map<std::u16string, std::u16string> entries;
  std::u16string lastLine;
  // A given header with merge set is folded into the target's own first.
  bool merge = false;
};

// 78 asterisks above and below the entries.
extern const char16_t kHeaderRule[];

// The system-information block: "Bit: ", "OS Build Version: ", "OS Locale: ",
// "OS Name: ", "OS Version: " and, when the desktop application is
// installed, "Quen Version: ".
LogHeader systemInformationHeader();

constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};

}  // namespace ostrel
