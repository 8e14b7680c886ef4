// outcome.h - how a veskin-host command ended, and its three ways of saying
// so: lines for a person, nothing but failures for scripts (--quiet), and
// one JSON object for machines (--json).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace host {

enum class OutputMode { Text, Quiet, Json };

struct Outcome {
  std::string command;
  std::string verdict;  // succeeded, failed, refused, cancelled
  int32_t result = 0;
  int exitCode = 0;
  std::string words;
  std::string summaryPath;
  std::vector<std::string> conflicting;  // programs to close
  std::string details;                   // a completion's other details
  // This workflow's records at WARN and above, as "LEVEL: message", in log
  // order; warnings and errors hold the same messages by kind.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::vector<std::string> notes;  // what the host itself noticed (an unwritable log folder)
  // More members of the JSON object: name and JSON text.
  std::vector<std::pair<std::string, std::string>> extra;
  bool showResult = true;  // the text form's "Result:" lines (the queries print their own answer)
};

// The result lines, the programs to close and the workflow's warnings and
// errors; in Quiet mode one line on err, and only for a failure.
void printOutcome(const Outcome& outcome, OutputMode mode, std::FILE* out, std::FILE* err);
std::string outcomeJson(const Outcome& outcome);

}  // namespace host
