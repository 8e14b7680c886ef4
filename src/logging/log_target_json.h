// log_target_json.h - the JSON-lines log: "Install.jsonl" beside
// Install.log, one JSON object per record in UTF-8 (no byte-order mark),
// each line ended by CR LF like every line of this system's logs.
//
//   {"time":"2026-12-18T09:05:07.042Z","level":"INFO","module":"Brennet",
//    "component":"Brennet","thread":4242,"message":"...",
//    "columns":["","Brennet","Brennet","","",""]}
//
// The same members as the log reader's --json output (time in UTC). The
// message passes the same rules as a record of Install.log: the token rule
// (then level WARN and the notice), masking of credentials, the cut at
// 4,094 units (wide formats) or UTF-8 bytes (narrow ones).
//
// Written only when asked for (jsonLogRequested: VESKIN_JSON_LOG=1). The
// file side is a SharedLogFile of its own: its own lock (named by
// "Install.jsonl"), its own rotation, and a clean-up that takes its own
// backups ("Install <date>.jsonl") only, as Install.log's takes its own.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "logging/log_targets.h"
#include "logging/shared_log_file.h"

namespace ostrel {

constexpr const char16_t* kJsonLogName = u"Install.jsonl";

// Whether the process asks for the JSON-lines log: the environment
// variable VESKIN_JSON_LOG holds "1".
bool jsonLogRequested();

// One record as its JSON object (no line ending). time: ms since 1970 UTC;
// the message already masked and cut. Pure, for its tests.
std::string jsonRecord(uint64_t time, LogLevel level, const char16_t* const (&columns)[6],
                       std::u16string_view thread, std::u16string_view message);

class LogTargetJson : public LogTargetBase, private SharedLogFile::Owner {
 public:
  LogTargetJson();
  ~LogTargetJson() override;

  bool openFile(platform::File& handle) override { return file_.openFile(handle); }
  bool open() override;
  bool close() override;
  // Both answer true always; a failure of the file is kept as lastError().
  bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char* c5, const char* c6, const char* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  bool write(LogLevel level, const char16_t* c1, const char16_t* c2, const char16_t* c3, const char16_t* c4,
             const char16_t* c5, const char16_t* c6, const char16_t* format, va_list* args, uint64_t recordTime,
             bool lockRequested) override;
  // A JSON-lines log has no header block: each object stands alone.
  void writeHeader(LogLevel, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const LogHeader*,
                   bool) override {}
  void writeLine(std::string_view line) override;
  void writeLine(std::u16string_view line) override;

  // Points the target at "Install.jsonl" in folder (null or empty: the
  // file target's default folder) and makes the file there; false only
  // for a place that can never take it (a path too long).
  bool setLogFolder(const char16_t* folder);
  void setRotationPolicy(const RotationPolicy& policy) { file_.setRotationPolicy(policy); }
  bool checkRotation() { return file_.checkRotation(); }
  uint32_t lastError() const { return file_.lastError(); }

 private:
  void writeSegmentHeader() override {}
  bool openLogFile(platform::File& handle) override { return openFile(handle); }
  // On the debugger channel only: the JSON log holds records alone.
  void reportProblem(const std::u16string& message, bool intoLog, platform::File* into) override;
  void writeMessage(LogLevel level, const char16_t* const (&columns)[6], std::u16string& message, MessageCut cut,
                    uint64_t recordTime, bool lockRequested);

  int64_t lastRecordTime = 0;
  SharedLogFile file_;
  std::u16string message_;
  std::u16string column5_;
  std::u16string column6_;
  std::string line_;
};

}  // namespace ostrel
