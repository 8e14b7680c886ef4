#include "workflow_log.h"

#include <algorithm>

#include "platform/platform.h"

namespace host {

namespace {

const char kStartBanner[] = "START Corvane Setup";

}  // namespace

std::vector<LogRecord> workflowProblems(const std::u16string& logFolder, uint32_t callingThread,
                                        const std::vector<uint32_t>& eventThreads) {
  std::vector<uint32_t> threads = {callingThread};
  threads.insert(threads.end(), eventThreads.begin(), eventThreads.end());
  // Read as a stream: what the newest start banner of the calling thread
  // begins is kept, and of it only the warnings and errors of the threads.
  std::vector<LogRecord> problems;
  bool begun = false;  // without a banner, nothing is this workflow's
  const RecordSink keep = [&](const RecordView& record) {
    if (!record.isRecord) return;
    const RecordFields& f = record.fields;
    if (f.threadId == callingThread && f.message.find(kStartBanner) != std::string_view::npos) {
      problems.clear();
      begun = true;
      return;
    }
    if (!begun || f.level < 40) return;
    if (std::find(threads.begin(), threads.end(), f.threadId) != threads.end()) problems.push_back(ownedRecord(record));
  };
  for (const std::u16string& file : logFiles(logFolder, true)) readLogFile(file, keep);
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
