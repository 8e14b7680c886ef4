/*
 * Reads the install log back to pick out one workflow's problems, and tests whether that log can
 * be written. The records of the log files go into one list, a backward search finds where the
 * workflow begins, and a forward pass filters from there by level and thread. Both functions work
 * from their arguments and the disk.
 */
#include "workflow_log.h"

#include <algorithm>

#include "platform/platform.h"

namespace host {

namespace {

const char kStartBanner[] = "START Corvane Setup";

}  // namespace

std::vector<LogRecord> workflowProblems(const std::u16string& logFolder, uint32_t callingThread,
                                        const std::vector<uint32_t>& eventThreads) {
  std::vector<LogRecord> records;
  for (const std::u16string& file : logFiles(logFolder, true)) {
    std::vector<std::string> lines;
    // A file that cannot be read is skipped; the others still count.
    if (readLogFile(file, lines) != ReadResult::Read) continue;
    groupRecords(lines, records);
  }
  const std::string caller = std::to_string(callingThread);
  // Stays at the end when no banner of the calling thread turns up, which leaves the result empty
  // instead of mixing in older runs.
  size_t start = records.size();
  for (size_t i = records.size(); i-- > 0;) {
    if (records[i].isRecord && records[i].thread == caller && records[i].message.find(kStartBanner) != std::string::npos) {
      start = i;
      break;
    }
  }
  // Ids are compared as text because the records hold the thread as text.
  std::vector<std::string> threads = {caller};
  for (uint32_t thread : eventThreads) threads.push_back(std::to_string(thread));
  std::vector<LogRecord> problems;
  for (size_t i = start; i < records.size(); ++i) {
    const LogRecord& record = records[i];
    if (!record.isRecord || record.level < 40) continue;
    if (std::find(threads.begin(), threads.end(), record.thread) != threads.end()) problems.push_back(record);
  }
  return problems;
}

bool logFolderWritable(const std::u16string& logFolder) {
  if (!platform::isDirectory(logFolder)) return false;
  std::u16string log = logFolder;
  if (!log.empty() && log.back() != platform::pathSeparator()) log += platform::pathSeparator();
  log += u"Install.log";
  // The workflow has run: had the folder been writable, its log would be there.
  // Opened as the library opens its log: a regular file only, never waiting.
  platform::File file = platform::File::openRegular(log, platform::Access::Append, platform::Share::ReadWrite,
                                                    platform::Disposition::OpenExisting);
  return file.valid();
}

}  // namespace host
