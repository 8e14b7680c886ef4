#include "workflow_log.h"

#include <algorithm>

#include "platform/platform.h"

namespace host {

namespace {

const char kStartBanner[] = "START Corvane Setup";

}  // namespace

namespace {

std::u16string installLogPath(const std::u16string& logFolder) {
  std::u16string log = logFolder;
  if (!log.empty() && log.back() != platform::pathSeparator()) log += platform::pathSeparator();
  return log + u"Install.log";
}

bool logIdentity(const std::u16string& path, platform::FileIdentity& identity, uint64_t& size) {
  platform::File file = platform::File::openRegularTarget(path);
  return file && file.identity(identity) && file.size(size);
}

}  // namespace

LogMark markLogEnd(const std::u16string& logFolder) {
  LogMark mark;
  mark.taken = true;
  mark.logKnown = logIdentity(installLogPath(logFolder), mark.log, mark.size);
  for (const std::u16string& file : logFiles(logFolder, true)) {
    if (file != installLogPath(logFolder)) mark.backups.push_back(file);
  }
  return mark;
}

std::vector<LogRecord> workflowProblems(const std::u16string& logFolder, uint32_t callingThread,
                                        const std::vector<uint32_t>& eventThreads, const LogMark& mark) {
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
  const std::u16string live = installLogPath(logFolder);
  if (!mark.taken) {
    for (const std::u16string& file : logFiles(logFolder, true)) readLogFile(file, keep);
    return problems;
  }
  // The files that came since the mark, oldest first. A backup that was
  // there is older than the workflow, unless it is the marked log itself
  // under a new name (renamed away by logrotate).
  bool rotated = false;
  bool fromMarkTaken = false;  // the marked bytes were skipped in some file
  for (const std::u16string& file : logFiles(logFolder, true)) {
    if (file == live) continue;
    platform::FileIdentity identity;
    uint64_t size = 0;
    const bool known = logIdentity(file, identity, size);
    const bool marked = mark.logKnown && known && identity == mark.log;
    if (!marked && std::find(mark.backups.begin(), mark.backups.end(), file) != mark.backups.end()) continue;
    rotated = true;
    // The first file of the rotation begins with the log as the mark saw
    // it: a copy (the library's rotation) or the log itself (renamed).
    if (!fromMarkTaken && mark.logKnown && size >= mark.size) {
      fromMarkTaken = true;
      readLogFileFrom(file, mark.size, keep);
    } else {
      readLogFile(file, keep);
    }
  }
  platform::FileIdentity identity;
  uint64_t size = 0;
  if (!logIdentity(live, identity, size)) return problems;
  // Unrotated, the same file grown since: only its new part.
  const bool grown = mark.logKnown && identity == mark.log && size >= mark.size;
  readLogFileFrom(live, !rotated && grown ? mark.size : 0, keep);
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
