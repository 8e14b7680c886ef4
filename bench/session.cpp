#include "session.h"

#include <cstdarg>
#include <mutex>
#include <vector>

#include "logging/log_target_registry.h"
#include "logging/log_targets.h"
#include "logging/logger.h"

namespace bench {
namespace {

struct Paths {
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  Paths() {
    for (int k = 0; k < 16; ++k) {
      char text[96];
      std::snprintf(text, sizeof text, "C:\\Program Files\\Corvane\\Quen\\resources\\pack_%02d\\asset_%04d.dat", k,
                    k * 37 + 11);
      narrow.emplace_back(text);
      wide.emplace_back(narrow.back().begin(), narrow.back().end());
    }
  }
};

const Paths& paths() {
  static const Paths instance;
  return instance;
}

}  // namespace

struct BenchSession::State {
  std::unique_ptr<ostrel::LogTargetDefault> file{new ostrel::LogTargetDefault};
  ostrel::Logger logger;
  LogTargetConsole console;
  bool ok = false;
};

namespace {
std::mutex sessionLock;
BenchSession::State* current = nullptr;

// What the session log does with a forwarded call: under its lock, the
// module and component tags become columns 3 and 4, the fifth text column 5
// and the module tag column 6. Records of these benchmarks are INFO, which
// the session log does not collect for the summary.
int32_t forward(int32_t level, const VeskinChar* module, const VeskinChar* component, const VeskinChar*,
                const VeskinChar* text5, const VeskinChar* format, ...) {
  if (current == nullptr) return 1;
  std::lock_guard<std::mutex> guard(sessionLock);
  ostrel::Logger& logger = current->logger;
  if (module != nullptr) logger.context3 = module;
  if (component != nullptr) logger.context4 = component;
  va_list args;
  va_start(args, format);
  logger.logV(level, text5, module, format, &args);
  va_end(args);
  return 0;
}
}  // namespace

BenchSession::BenchSession(const std::u16string& folder) : state_(new State) {
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  const bool fileOk = state_->file->setLogFolder(folder.c_str()) && registry.addTarget(state_->file.get());
  state_->console.setLogFolder(folder.c_str());
  registry.addTarget(&state_->console);
  state_->ok = fileOk;
  current = state_.get();
}

BenchSession::~BenchSession() {
  current = nullptr;
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  registry.removeTarget(&state_->console);
  registry.removeTarget(state_->file.get());
}

bool BenchSession::ready() const { return state_->ok; }

VeskinLogCallback BenchSession::callback() { return &forward; }

const char* recordPath(int n) { return paths().narrow[static_cast<size_t>(n) % 16].c_str(); }
const char16_t* recordPathWide(int n) { return paths().wide[static_cast<size_t>(n) % 16].c_str(); }
int recordBytes(int n) { return 4096 + (n * 7919) % 1000000; }

void sendRecord(VeskinLogCallback callback, int n, int total) {
  callback(VESKIN_LOG_INFO, u"Draxel", u"FileCopier", u"", u"", u"Copying file %d of %d: %s (%d bytes)", n, total,
           recordPathWide(n), recordBytes(n));
}

}  // namespace bench
