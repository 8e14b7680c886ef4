// spdlog_writer.h - the spdlog yardstick: the benchmark's records formatted
// by spdlog itself from the same arguments ("Copying file {} of {}: {} ({}
// bytes)"), into a basic_file_sink_mt whose pattern has Veskin's columns,
// CR LF, flushed after every record.
//
// Built twice from this one source: into veskin_bench against the compiled
// library (libspdlog.so, SPDLOG_COMPILED_LIB) and into
// veskin_bench_spdlog_header_only in spdlog's header-only form. The two
// forms cannot live in one executable: both define the same spdlog symbols,
// the inline copies would interpose on the library's or the other way round,
// so which form ran would be a matter of link order. The bench runs the
// header-only one as a child process.
#pragma once

#include <string>
#include <vector>

namespace bench {

// "compiled" or "header-only": the form this translation unit was built in.
const char* spdlogForm();

// count records on `threads` threads into file (truncated first); records
// per second from the release of the threads to the last one's end, 0 on
// failure.
double spdlogInProcess(const std::string& file, int count, int threads);

// One of several processes on one file:
// args: child-spdlog <file> <unused> <id> <writers> <each> <gate> <times>.
// Appends records id*each .. id*each+each-1 between the gate and its end,
// and writes "start end" (monotonic seconds) to <times>. The exit status.
int spdlogProcessChild(const std::vector<std::string>& args);

// count records from one thread into dir/spdlog.log, with the logger's
// set-up and tear-down: run under callgrind with 0 and with N records.
int spdlogRecordsChild(const std::string& dir, int count);

}  // namespace bench
