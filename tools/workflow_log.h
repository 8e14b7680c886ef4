// workflow_log.h - the warnings and errors that this process's workflow
// wrote into the install log, read back with the log reader.
//
// A record names the thread that logged it, not the process. The records of
// this workflow are those of the host's calling thread and of the threads
// its events arrived on, from the newest start banner that the calling
// thread logged. While a thread lives no other thread of the system has its
// id, so the calling thread's banner is this process's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_reader.h"
#include "platform/platform.h"

namespace host {

// Where the log ended when the workflow began: Install.log's identity and
// size, and the dated backups there were. Only what came after is read
// back, so that the host's time does not grow with the log.
struct LogMark {
  bool taken = false;
  bool logKnown = false;  // Install.log was there
  platform::FileIdentity log;
  uint64_t size = 0;
  std::vector<std::u16string> backups;
};
LogMark markLogEnd(const std::u16string& logFolder);

// The records at WARN and above of this workflow, in log order. With a mark:
// Install.log from the mark on; when it was rotated meanwhile (a dated
// backup that was not there, or Install.log cut or replaced), the first new
// backup from the mark on (it begins with the log as it was), any later new
// ones and Install.log whole. Without a mark: every file whole.
std::vector<LogRecord> workflowProblems(const std::u16string& logFolder, uint32_t callingThread,
                                        const std::vector<uint32_t>& eventThreads, const LogMark& mark = LogMark());

// Whether the workflow could write its log: the folder is a folder and
// Install.log in it can be appended to.
bool logFolderWritable(const std::u16string& logFolder);

}  // namespace host
