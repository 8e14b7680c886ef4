/*
 * Reports an Outcome as a JSON object or as lines of text. printOutcome branches on the mode and
 * writes through line(); in Json mode the text is what outcomeJson builds. In Text mode the answer
 * goes to out and the notes to err, so redirected output stays free of notes, while Quiet mode
 * leaves out untouched. Both streams are flushed at the end in every mode.
 */
#include "outcome.h"

#include "json_text.h"

namespace host {

namespace {

void line(std::FILE* to, const std::string& text) {
  // Writes by length instead of through a format, so a percent sign in the text is printed as it
  // is.
  std::fwrite(text.data(), 1, text.size(), to);
  std::fputc('\n', to);
}

}  // namespace

std::string outcomeJson(const Outcome& outcome) {
  JsonObject object;
  object.text("command", outcome.command).text("outcome", outcome.verdict);
  object.number("result", outcome.result).number("exitCode", outcome.exitCode).text("words", outcome.words);
  object.text("summary", outcome.summaryPath);
  object.raw("warnings", jsonList(outcome.warnings)).raw("errors", jsonList(outcome.errors));
  object.raw("conflictingProcesses", jsonList(outcome.conflicting));
  // Details are left out when empty, whereas the lists are written even then, as [].
  if (!outcome.details.empty()) object.text("details", outcome.details);
  object.raw("notes", jsonList(outcome.notes));
  // Values must be JSON already, and a name used above would appear twice.
  for (const auto& member : outcome.extra) object.raw(member.first, member.second);
  return object.str();
}

void printOutcome(const Outcome& outcome, OutputMode mode, std::FILE* out, std::FILE* err) {
  if (mode == OutputMode::Json) {
    line(out, outcomeJson(outcome));
  } else if (mode == OutputMode::Quiet) {
    for (const std::string& note : outcome.notes) line(err, "veskin-host: " + note);
    // Notes are printed before this test, so they show up even when the command succeeded.
    if (outcome.exitCode == 0) return;
    line(err, "veskin-host: " + outcome.command + " " + outcome.verdict + " (result " + std::to_string(outcome.result) +
                  "): " + outcome.words);
    for (const std::string& problem : outcome.problems) line(err, "  " + problem);
  } else {
    // A nonzero exit code brings out the result lines even when showResult is off.
    if (outcome.showResult || outcome.exitCode != 0) {
      if (outcome.verdict == "succeeded" || outcome.verdict == "cancelled") {
        line(out, "Result: " + outcome.verdict);
      } else {
        line(out, "Result: " + outcome.verdict + " (result " + std::to_string(outcome.result) + ")");
      }
      if (outcome.result != 0) line(out, "Reason: " + outcome.words);
      line(out, "Exit code: " + std::to_string(outcome.exitCode));
    }
    if (!outcome.summaryPath.empty()) line(out, "Summary: " + outcome.summaryPath);
    // Programs to close take the place of the details; the two are not shown together.
    if (!outcome.conflicting.empty()) {
      line(out, "Close these programs and try again:");
      for (const std::string& name : outcome.conflicting) line(out, "  - " + name);
    } else if (!outcome.details.empty()) {
      line(out, "Details: " + outcome.details);
    }
    if (!outcome.problems.empty()) {
      line(out, "Warnings and errors of this workflow:");
      for (const std::string& problem : outcome.problems) line(out, "  " + problem);
    }
    for (const std::string& note : outcome.notes) line(err, "veskin-host: " + note);
  }
  std::fflush(out);
  std::fflush(err);
}

}  // namespace host
