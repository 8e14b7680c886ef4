/*
 * Turns log-sink callbacks into a list that tests can inspect. Constructing a RecordingSink
 * empties the list and installs record, which formats each report and appends it; destruction
 * clears the sink but leaves the list. The list is shared by every instance, so use one at a time.
 */
#include "support/recording_sink.h"

#include <cstdarg>
#include <mutex>

#include "utils/log_sink.h"
#include "utils/wide_format.h"

namespace testing_support {
namespace {

std::mutex g_mutex;
std::vector<Report> g_reports;

std::u16string text(const VeskinChar* s) {
  return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

int32_t record(int32_t level, const VeskinChar* module, const VeskinChar* component, const VeskinChar*,
               const VeskinChar*, const VeskinChar* format, ...) {
  char16_t message[4096];
  va_list args;
  va_start(args, format);
  formatWideV(message, 4096, reinterpret_cast<const char16_t*>(format), args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.push_back({level, text(module), text(component), message});
  return 0;
}

}  // namespace

RecordingSink::RecordingSink() {
  clear();
  logsink::set(&record, nullptr);
}

RecordingSink::~RecordingSink() { logsink::clear(); }

// Returns the shared list without locking, so read it once reporting threads are done.
const std::vector<Report>& RecordingSink::reports() const { return g_reports; }

void RecordingSink::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_reports.clear();
}

}  // namespace testing_support
