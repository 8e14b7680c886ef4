// log_session.h - the logging set-up of one workflow and its exit summary.
//
// The session log owns the one logger and its two targets (Install.log and
// the debugger channel), installs sessionLogCallback in the log sink and
// collects every WARN, ERROR and FATAL message on the way through. At the
// end of a workflow the collected messages make up the summary block that
// goes into the log and into Summary.htm.
//
// Locking: one process-wide lock, created at load time and never destroyed,
// serialises every forwarded call with its collection step and every read or
// change of the collected texts. Nothing is logged while it is held by the
// operations below, and a call that comes back into the callback on a thread
// that already holds it is dropped rather than deadlocking.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "logging/log_targets.h"
#include "logging/logger.h"
#include "veskin/common.h"

namespace ostrel {
class LogTargetJson;
}

class LogSession {
 public:
  // Logs into Install.log under <common program files>\Corvane\Installers,
  // creating that folder when it is missing.
  LogSession();
  // Logs into Install.log in logFolder instead (created when missing).
  explicit LogSession(const std::u16string& logFolder);
  ~LogSession();
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;

  // The process-wide session-log pointer that the callback reads. The
  // owner publishes the session after construction and clears it before
  // destruction; clearing waits for a forwarded call in progress.
  static LogSession* current();
  static void setCurrent(LogSession* session);

  // The log callback of the log sink and of the worker library. Answers 1
  // when no session log is published, else 0. The fourth text is not used.
  static int32_t sessionLogCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                                    const VeskinChar* fourth, const VeskinChar* fifth, const VeskinChar* format,
                                    ...);
  static int32_t sessionLogCallbackV(int32_t level, const char16_t* module, const char16_t* component,
                                     const char16_t* fifth, const char16_t* format, va_list args);

  // Forgets the collected errors (warnings and fatal errors stay).
  void clearErrors();
  // Appends the summary block of everything collected so far.
  void buildSummary(std::string& out);
  // Writes "Exit Code: <code>" and the summary block into the log as one
  // INFO record, when a session log is published (nothing otherwise).
  void logExitSummary(int32_t exitCode);
  // Writes Summary.htm into folder (the default installer folder when folder
  // is empty or "."); outPath receives the path tried, written or not.
  // outcome, when not empty, is the operation's outcome section (one CRLF
  // line per field): it follows the summary block under a rule of its own.
  void writeSummaryFile(const std::u16string& folder, int32_t exitCode, std::u16string& outPath,
                        const std::string& outcome = std::string());
  // The outcome section of the last page written with one: a page written
  // again (a loss told after it) keeps the outcome it showed.
  const std::string& lastOutcomeSection() const { return lastOutcomeSection_; }
  // The path writeSummaryFile writes for folder, its folder made (and the
  // making logged) when the default one is missing.
  std::u16string summaryFilePath(const std::u16string& folder);

  // What has been collected, read under the lock.
  int32_t warningCount() const;
  int32_t errorCount() const;
  int32_t fatalCount() const;
  // The first FATAL or ERROR message collected (masked and token-filtered as
  // in the summary), empty when there is none. Errors that clearErrors
  // forgot are forgotten here too.
  std::u16string firstErrorMessage() const;
  // The folder of Install.log.
  const std::u16string& logFolder() const { return logFolder_; }
  // The path of Install.log.
  std::u16string logPath() const;

 private:
  // Both callbacks: the record of the call handed on, args its list;
  // collectFrom, for a record the summary collects, a list of its own.
  __attribute__((always_inline)) static int32_t forwardCall(int32_t level, const char16_t* module,
                                                            const char16_t* component, const char16_t* fifth,
                                                            const char16_t* format, va_list* args,
                                                            va_list* collectFrom);
  // The record handed on to the targets, args its list.
  __attribute__((always_inline)) void handOn(int32_t level, const char16_t* module, const char16_t* component,
                                             const char16_t* fifth, const char16_t* format, va_list* args);
  // A record the summary collects, once the targets have it.
  [[gnu::noinline]] void collectRecord(int32_t level, const char16_t* format, va_list* args);
  void collect(int32_t level, const char16_t* format, va_list args);
  void appendSummary(std::string& out) const;

  std::unique_ptr<ostrel::LogTargetDefault> fileTarget_;
  // Only while VESKIN_JSON_LOG is "1" when the session begins.
  std::unique_ptr<ostrel::LogTargetJson> jsonTarget_;
  ostrel::Logger logger_;
  // Column 5 of the worker's calls as it gave it last, and an empty column
  // for a null text: with the logger's context3 (the module, column 6) the
  // record's columns all carry stamps, and the target compares none of
  // their texts while they stay.
  ostrel::ColumnText fifth_;
  const ostrel::ColumnText noColumn_{u""};
  LogTargetConsole consoleTarget_;
  // The call that the callback hands on, kept from record to record: its
  // columns are taken again only when a column text changed or another of
  // the worker's texts is null now (callShape_: bit 0 the module given, bit
  // 1 the fifth text; kNoShape: not taken, or stale), so that a record
  // writes only its level, format and arguments into it. Under the lock.
  static constexpr uint8_t kNoShape = 0xFF;
  void keepColumns(uint8_t shape);
  ostrel::LogCall call_ = ostrel::wideCall(ostrel::kInfo, {}, nullptr, nullptr);
  uint8_t callShape_ = kNoShape;
  // The targets of the logger's name (which the session never changes),
  // taken again when the registry changes.
  LogTargetRegistry::Route route_;
  int32_t warningCount_ = 0;
  int32_t errorCount_ = 0;
  int32_t fatalCount_ = 0;
  std::string fatalText_;
  std::string errorText_;
  std::string warningText_;
  // The first fatal and the first error message, each with the number of
  // the collection that brought it, so that the older of the two is told.
  std::u16string firstFatal_;
  std::u16string firstError_;
  uint64_t firstFatalAt_ = 0;
  uint64_t firstErrorAt_ = 0;
  uint64_t collected_ = 0;
  std::u16string logFolder_;
  std::string lastOutcomeSection_;
};

// Summary.htm's escaping: "&", "<" and ">" of text become entities, so that
// a collected message is shown as text and never read as markup.
std::string escapeHtmlText(const std::string& text);
