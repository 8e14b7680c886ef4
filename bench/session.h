// session.h - the worker's side of the log boundary, as the benchmarks drive it.
//
// A BenchSession is the session log of one workflow (LogSession): the file
// target and the console target registered under "Brennet" in a folder of the
// benchmark's choosing, published as the current session, and the log
// callback that the worker library is handed. Every
// record of the log benchmarks goes through that callback, with a format and
// its arguments, exactly as the worker sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "records.h"
#include "veskin/common.h"

namespace bench {

class BenchSession {
 public:
  // Points both targets at Install.log in folder, registers them and
  // publishes the session; the destructor withdraws and destroys it.
  explicit BenchSession(const std::u16string& folder);
  ~BenchSession();
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;

  bool ready() const;
  // The callback the worker library receives.
  static VeskinLogCallback callback();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Record n of total (records.h) through the callback, as the worker sends it.
void sendRecord(VeskinLogCallback callback, int n, int total);
// The probe's line of the same record (probe_writer.h: probeLine), its time
// stamp left blank.
std::u16string probeRecordLine(int n, int total);

}  // namespace bench
