// probe_writer.h - the probe: the smallest writer of Veskin's record line
// that keeps the guarantees of its record path, as a yardstick beside it.
//
// What it keeps, per record:
// - a robust, process-shared (and recursive) pthread mutex in a small file
//   mapped by every writer, laid out as the log's own lock file (a magic
//   word, the generation count, 40 bytes of boot identity, the mutex at
//   byte 48), but a file of its own: "<log>.lock". Taken with a try first;
//   a waiter spins looking at the mutex's word as Veskin's does
//   (platform::lockSpins() * 10 pauses, a try only when it reads free),
//   then sleeps in pthread_mutex_lock; EOWNERDEAD is made consistent.
// - under the lock: the clock (CLOCK_REALTIME), the time stamp written into
//   the line (the date text kept per second, the milliseconds written each
//   record), the generation word read (a peer that rotated the log would
//   have advanced it: the log is opened again by its path), one write() of
//   the whole line to the log opened with O_APPEND (the rest written again
//   after a short write); then the lock released.
// - no buffering across calls, no thread of its own: each record is in the
//   file when the call returns.
// - the same UTF-16LE bytes as Veskin's record line (time stamp, " | ",
//   "[LEVEL]", the six columns - the session's "" and "Brennet", then the
//   caller's module, component, fifth text and module again - the thread id,
//   the message, CR LF), the log begun with the byte order mark.
//
// Before the lock the line is laid out in one pass into a buffer of the
// calling thread: the columns copied from the caller's strings, the thread
// id kept per thread, the format read once with the arguments taken by
// va_arg as its conversions come ("%d %i %u %s %%"), and the look for '<',
// 'J' and line feeds (what sends a Veskin message to masking, the token
// rule or the check for forged records) folded into the copies, eight units
// a step. Whatever Veskin would not write as it stands - a mark, another
// conversion, a message longer than a record keeps, a level that the
// session also collects for its summary (WARN and above) - the probe
// refuses: it is a yardstick and writes nothing then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "veskin/common.h"

namespace bench {

// What the probe callback answers: 0 written (or below the threshold),
// 1 no probe log open, 2 refused (Veskin would take its general path),
// 3 the lock or the write failed.
enum ProbeAnswer : int32_t { kProbeWritten = 0, kProbeNoLog = 1, kProbeRefused = 2, kProbeFailed = 3 };

// Opens the probe log of this process at path (created when missing, the
// byte order mark written into an empty one) with its lock file
// "<path>.lock"; false on failure. One at a time; probeClose ends it.
bool probeOpen(const std::string& path);
void probeClose();

// The worker's callback, for the probe log: one record, as above.
int32_t probeLogCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                         const VeskinChar* fourth, const VeskinChar* fifth, const VeskinChar* format, ...);

// The line the callback would write for that call, its time stamp left
// blank (laid out on the calling thread, nothing written, no lock): the
// prepared lines of probeWriteLine. Empty when the probe refuses it.
std::u16string probeLine(int32_t level, const VeskinChar* module, const VeskinChar* component,
                         const VeskinChar* fourth, const VeskinChar* fifth, const VeskinChar* format, ...);

// The lock, the clock, the stamp and the write alone: a finished line
// (CR LF included) copied into the thread's buffer, its time stamp written
// under the lock, and written as the callback writes.
int32_t probeWriteLine(const char16_t* line, size_t units);

}  // namespace bench
