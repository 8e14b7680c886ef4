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

namespace host {

// The records at WARN and above of this workflow, in log order; the dated
// backups are read too, in case the log was rotated meanwhile.
std::vector<LogRecord> workflowProblems(const std::u16string& logFolder, uint32_t callingThread,
                                        const std::vector<uint32_t>& eventThreads);

// Whether the workflow could write its log: the folder is a folder and
// Install.log in it can be appended to.
bool logFolderWritable(const std::u16string& logFolder);

}  // namespace host
