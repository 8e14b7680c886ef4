#include "bridge/log_session.h"

#include <atomic>
#include <mutex>
#include <new>

#include "logging/log_record.h"
#include "logging/log_target_json.h"
#include "logging/log_target_registry.h"
#include "platform/platform.h"
#include "utils/file_utils.h"
#include "utils/light_mutex.h"
#include "utils/log_sink.h"
#include "utils/string_utils.h"
#include "utils/wide_format.h"
#include "xml/xml_escape.h"

namespace {

constexpr const char kLineBreak[] = "\r\n";
constexpr const char16_t* kModule = u"Veskin";
constexpr const char16_t* kComponent = u"ApplicationContext";

// The session-log lock, made while the library loads and never destroyed:
// it lives in static storage that no destructor touches, so a worker thread
// still logging while the process exits never meets a destroyed lock.
// (Its condition variable is not constant-initialised on every toolchain,
// hence the placement.) The callback reads the session pointer, which is
// constant zero before any initialiser runs, before it ever touches the lock.
// A call holds it for one record, a few microseconds: a free lock costs one
// atomic step, threads that log at once spin a moment before they sleep.
// The callback reaches it at its fixed address, with no pointer to load.
alignas(ostrel::LightMutex) unsigned char g_lockStorage[sizeof(ostrel::LightMutex)];
const bool g_lockMade = (new (g_lockStorage) ostrel::LightMutex(), true);
inline ostrel::LightMutex& sessionLock() { return *std::launder(reinterpret_cast<ostrel::LightMutex*>(g_lockStorage)); }

std::atomic<LogSession*> g_current{nullptr};

// Whether this thread holds the lock inside the callback. A report from
// the utilities used there (a failed conversion) would come straight back
// into the callback; it is dropped instead of waiting on the lock forever.
//
// Where the compiler can name the running thread in one step (its thread
// pointer, unique among the living threads), the holder writes it into one
// word when it enters and clears it before it lets go of the lock: a
// thread finds its own value there exactly while it is inside, whatever
// it reads of the others' (relaxed loads suffice: only the holder writes,
// and a thread only ever compares with its own). A forked child keeps the
// forking thread's pointer, as it keeps a thread-local flag. Elsewhere (and
// on Windows, where the pointer is another register) a thread-local flag.
#if !defined(_WIN32) && defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define VESKIN_CALLBACK_OWNER_WORD 1
#endif
#endif

#if defined(VESKIN_CALLBACK_OWNER_WORD)
std::atomic<const void*> g_inCallback{nullptr};
inline bool inCallback() { return g_inCallback.load(std::memory_order_relaxed) == __builtin_thread_pointer(); }

class CallbackGuard {
 public:
  CallbackGuard() { g_inCallback.store(__builtin_thread_pointer(), std::memory_order_relaxed); }
  ~CallbackGuard() { g_inCallback.store(nullptr, std::memory_order_relaxed); }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;
};
#else
thread_local bool t_inCallback = false;
inline bool inCallback() { return t_inCallback; }

class CallbackGuard {
 public:
  CallbackGuard() { t_inCallback = true; }
  ~CallbackGuard() { t_inCallback = false; }
  CallbackGuard(const CallbackGuard&) = delete;
  CallbackGuard& operator=(const CallbackGuard&) = delete;
};
#endif

// A forked child has only the thread that forked. Had another thread of the
// parent held the lock at that moment (its record waiting for the named
// lock, say), or slept on it, the child would inherit a lock nobody ever
// releases, and its first record would wait for good. So the thread that
// forks takes the lock first: the holder finishes its record, and the child
// begins with the session's state whole. In the child the lock is made
// afresh, for its sleepers belong to threads the child does not have; in the
// parent it is released. A fork from inside the callback, which holds the
// lock already, keeps it held in the child for the callback to release.
thread_local bool t_heldForFork = false;

void lockBeforeFork() {
  if (inCallback()) return;
  sessionLock().lock();
  t_heldForFork = true;
}

void unlockInParent() {
  if (!t_heldForFork) return;
  t_heldForFork = false;
  sessionLock().unlock();
}

void renewInChild() {
  t_heldForFork = false;
  new (g_lockStorage) ostrel::LightMutex();
  if (inCallback()) sessionLock().lock();
}

// Some C libraries (glibc from 2.28 for some releases; others still) run the
// fork hooks under a lock of their own, which every registration takes: a
// hook registered by a thread holding the session lock (the thread-id text
// registers its hook when a thread first learns it, inside a record) would
// wait for a fork that waits for that thread. So that registration happens
// now, while the library loads, before this one.
const bool g_forkHooked = (ostrel::threadIdText(),
                           platform::onFork(&lockBeforeFork, &unlockInParent, &renewInChild), true);

const char16_t* wide(const VeskinChar* text) { return reinterpret_cast<const char16_t*>(text); }

std::u16string separator() { return std::u16string(1, platform::pathSeparator()); }

// Empty when the folder cannot be formed (the common program files folder
// unknown, or the whole too long for a path): never part of it. A target
// given no folder falls back to the temporary folder, or to a bare
// "Install.log" in the working folder when that fails too; the session's
// log has one place only.
std::u16string installersFolder() {
  std::u16string folder;
  if (!getFolderPath(platform::kCsidlCommonProgramFiles, folder) ||
      !appendPath(folder, separator() + u"Corvane" + separator() + u"Installers")) {
    return std::u16string();
  }
  return folder;
}

const char* collectPrefix(int32_t level) {
  switch (level) {
    case ostrel::kWarn: return "WARN: ";
    case ostrel::kError: return "ERROR: ";
    case ostrel::kFatal: return "FATAL: ";
    default: return nullptr;
  }
}

const char kSummaryRule[] = "-------------------------------------- Summary --------------------------------------";
const char kClosingRule[] = "-------------------------------------------------------------------------------------";
const char kOutcomeRule[] = "-------------------------------------- Outcome --------------------------------------";
static_assert(sizeof(kSummaryRule) == 86 && sizeof(kClosingRule) == 86 && sizeof(kOutcomeRule) == 86,
              "85 characters each");

}  // namespace

// ---- Life of a session ---------------------------------------------------

LogSession::LogSession() : LogSession(installersFolder()) {}

LogSession::LogSession(const std::u16string& logFolder) : logFolder_(logFolder) {
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  try {
    fileTarget_ = std::make_unique<ostrel::LogTargetDefault>();
    // A folder that cannot be made shows up as a target that failed to open.
    // Without a folder there is no Install.log (see installersFolder), and
    // the targets stay out of the registry: a file target given no folder
    // would fall back to the temporary or the working folder. The records
    // still reach the summary's collection (and the outcome event's first
    // error, its installLog empty); no record says that the log is missing
    // (veskin-host tells its user so), for no log would keep it.
    if (!logFolder_.empty()) {
      createDirectoryTree(logFolder_);
      fileTarget_->setLogFolder(logFolder_.c_str());
      registry.addTarget(fileTarget_.get());
      consoleTarget_.setLogFolder(logFolder_.c_str());
      registry.addTarget(&consoleTarget_);
      // The JSON-lines log beside Install.log, when the process asks for it.
      if (ostrel::jsonLogRequested()) {
        jsonTarget_ = std::make_unique<ostrel::LogTargetJson>();
        jsonTarget_->setLogFolder(logFolder_.c_str());
        registry.addTarget(jsonTarget_.get());
      }
    }
  } catch (...) {
    // Out of memory half way: the registry must not keep pointers to the
    // targets that the unwinding destroys.
    if (jsonTarget_) registry.removeTarget(jsonTarget_.get());
    registry.removeTarget(&consoleTarget_);
    if (fileTarget_) registry.removeTarget(fileTarget_.get());
    throw;
  }
  logsink::set(&LogSession::sessionLogCallback, nullptr);
}

LogSession::~LogSession() {
  {
    // A session destroyed while still published stops taking calls first;
    // the lock lets a forwarded call in progress finish.
    std::lock_guard<ostrel::LightMutex> hold(sessionLock());
    LogSession* self = this;
    g_current.compare_exchange_strong(self, nullptr);
  }
  logsink::clear();
  LogTargetRegistry& registry = LogTargetRegistry::instance();
  if (jsonTarget_) registry.removeTarget(jsonTarget_.get());
  registry.removeTarget(&consoleTarget_);
  registry.removeTarget(fileTarget_.get());
  jsonTarget_.reset();
  fileTarget_.reset();
  std::string().swap(fatalText_);
  std::string().swap(errorText_);
  std::string().swap(warningText_);
}

LogSession* LogSession::current() { return g_current.load(std::memory_order_acquire); }

void LogSession::setCurrent(LogSession* session) {
  // Under the lock: once this returns, no call still uses the old session.
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  g_current.store(session, std::memory_order_release);
}

std::u16string LogSession::logPath() const { return logFolder_.empty() ? std::u16string() : fileTarget_->filePath; }

// ---- The log callback ------------------------------------------------------

namespace {
// The levels whose records the summary collects.
inline bool collectedLevel(int32_t level) {
  return level >= ostrel::kWarn && (level == ostrel::kWarn || level == ostrel::kError || level == ostrel::kFatal);
}
}  // namespace

// The targets read their list through copies of their own; the summary's
// collection of a record reads a list of its own all the same (started
// again, or copied), whatever a target does with the one it was given.
int32_t LogSession::sessionLogCallback(int32_t level, const VeskinChar* module, const VeskinChar* component,
                                       const VeskinChar* /*fourth*/, const VeskinChar* fifth,
                                       const VeskinChar* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_list* collectFrom = nullptr;
  if (collectedLevel(level)) {
    va_start(again, format);
    collectFrom = &again;
  }
  const int32_t result =
      forwardCall(level, wide(module), wide(component), wide(fifth), wide(format), &args, collectFrom);
  if (collectFrom != nullptr) va_end(again);
  va_end(args);
  return result;
}

int32_t LogSession::sessionLogCallbackV(int32_t level, const char16_t* module, const char16_t* component,
                                        const char16_t* fifth, const char16_t* format, va_list args) {
  // Lists of its own, that forwardCall can point at (a va_list parameter
  // is no va_list object on every ABI).
  va_list copy;
  va_copy(copy, args);
  va_list again;
  va_list* collectFrom = nullptr;
  if (collectedLevel(level)) {
    va_copy(again, args);
    collectFrom = &again;
  }
  const int32_t result = forwardCall(level, module, component, fifth, format, &copy, collectFrom);
  if (collectFrom != nullptr) va_end(again);
  va_end(copy);
  return result;
}

inline int32_t LogSession::forwardCall(int32_t level, const char16_t* module, const char16_t* component,
                                const char16_t* fifth, const char16_t* format, va_list* args,
                                va_list* collectFrom) {
  // The worker gets the callback: nothing (no memory for a record above
  // all) may come back out of it into the worker, which may well be
  // written in C. A record lost that way answers 0, like one taken. (Every
  // step that can fail already catches its own; this catch costs nothing
  // on the way of a record.)
  try {
    if (current() == nullptr) return 1;
    if (inCallback()) return 0;
    std::lock_guard<ostrel::LightMutex> hold(sessionLock());
    // Read again under the lock: the session may have gone while we waited.
    LogSession* session = current();
    if (session == nullptr) return 1;
    CallbackGuard guard;
    if (format == nullptr) return 0;
    session->handOn(level, module, component, fifth, format, args);
    if (collectFrom != nullptr) session->collectRecord(level, format, collectFrom);
    return 0;
  } catch (...) {
    return 0;
  }
}

void LogSession::collectRecord(int32_t level, const char16_t* format, va_list* args) {
  try {
    collect(level, format, *args);
  } catch (...) {
  }
}

inline void LogSession::handOn(int32_t level, const char16_t* module, const char16_t* component,
                               const char16_t* fifth, const char16_t* format, va_list* args) {
  // A failed allocation costs this record (or its summary line), never
  // more: the caller is the worker or a utility, often C, which no
  // exception may reach, and every kept text is whole for the next call.
  try {
    // The worker names the same module and component in call after call:
    // compared before they are copied.
    ostrel::Logger& logger = logger_;
    bool changed = false;
    if (module != nullptr) changed |= logger.context3.take(module);
    if (component != nullptr) changed |= logger.context4.take(component);
    if (fifth != nullptr) changed |= fifth_.take(fifth);
    const uint8_t shape = static_cast<uint8_t>((module != nullptr ? 1 : 0) | (fifth != nullptr ? 2 : 0));
    if (changed || shape != callShape_) keepColumns(shape);
    // What the logger's logV does, along the kept route and with the kept
    // columns: every target of the logger's name receives the call.
    LogTargetRegistry& registry = *logger.registry;
    if (!registry.holds(route_)) registry.resolve(logger.targetName, route_);
    call_.level = level;
    call_.format = format;
    call_.args = args;
    registry.dispatch(route_, call_);
  } catch (...) {
    // A column text whose copy failed may have a new stamp: taken afresh.
    callShape_ = kNoShape;
  }
}

void LogSession::keepColumns(uint8_t shape) {
  // Column 6 is the module again: context3 holds its text.
  const ostrel::ColumnText& c5 = (shape & 2) != 0 ? fifth_ : noColumn_;
  const ostrel::ColumnText& c6 = (shape & 1) != 0 ? logger_.context3 : noColumn_;
  const ostrel::Logger& l = logger_;
  call_.columns = {{l.context1.c_str(), l.context2.c_str(), l.context3.c_str(), l.context4.c_str(), c5.c_str(),
                    c6.c_str()},
                   {l.context1.stamp(), l.context2.stamp(), l.context3.stamp(), l.context4.stamp(), c5.stamp(),
                    c6.stamp()},
                   6};
  callShape_ = shape;
}

void LogSession::collect(int32_t level, const char16_t* format, va_list args) {
  const char* prefix = collectPrefix(level);
  if (prefix == nullptr) return;
  // Formatted in full (up to a bound), for masking comes before the cut.
  va_list copy;
  va_copy(copy, args);
  std::u16string message = formatWideStringV(ostrel::kMessageFormatLimit, format, copy);
  va_end(copy);

  // The summary shows what the log shows: a message carrying a token is
  // replaced by the notice, credentials are masked, and the message is cut
  // to what a record keeps.
  if (!ostrel::maskThenCut(message, ostrel::MessageCut::Units)) message = ostrel::kTokenNotice;
  std::string narrow;
  nativeToUTF8(message.c_str(), narrow);

  std::string& text = level == ostrel::kWarn ? warningText_ : level == ostrel::kError ? errorText_ : fatalText_;
  int32_t& count = level == ostrel::kWarn ? warningCount_ : level == ostrel::kError ? errorCount_ : fatalCount_;
  // The line goes in with one append, so that a failed allocation leaves
  // the collected text and its count as they were.
  std::string line = kLineBreak;
  line += prefix;
  line += narrow;
  text += line;
  ++count;

  ++collected_;
  if (level == ostrel::kFatal && firstFatal_.empty() && !message.empty()) {
    firstFatal_ = message;
    firstFatalAt_ = collected_;
  } else if (level == ostrel::kError && firstError_.empty() && !message.empty()) {
    firstError_ = message;
    firstErrorAt_ = collected_;
  }
}

// ---- Collected texts and the summary ---------------------------------------

void LogSession::clearErrors() {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  errorCount_ = 0;
  errorText_.clear();
  firstError_.clear();
}

int32_t LogSession::warningCount() const {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  return warningCount_;
}

int32_t LogSession::errorCount() const {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  return errorCount_;
}

int32_t LogSession::fatalCount() const {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  return fatalCount_;
}

std::u16string LogSession::firstErrorMessage() const {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  if (firstFatal_.empty()) return firstError_;
  if (firstError_.empty()) return firstFatal_;
  return firstFatalAt_ < firstErrorAt_ ? firstFatal_ : firstError_;
}

void LogSession::buildSummary(std::string& out) {
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  appendSummary(out);
}

void LogSession::appendSummary(std::string& out) const {
  out += kLineBreak;
  out += kSummaryRule;
  out += kLineBreak;
  out += " - " + std::to_string(fatalCount_) + " fatal error(s), " + std::to_string(errorCount_) + " error(s), " +
         std::to_string(warningCount_) + " warnings(s) ";
  out += kLineBreak;
  out += fatalText_;
  out += errorText_;
  out += warningText_;
  out += kLineBreak;
  out += kClosingRule;
  out += kLineBreak;
}

void LogSession::logExitSummary(int32_t exitCode) {
  std::string text = formatNarrow("Exit Code: %d", static_cast<int>(exitCode));
  buildSummary(text);
  std::u16string message;
  utf8ToNative(text.c_str(), message);

  if (inCallback()) return;
  std::lock_guard<ostrel::LightMutex> hold(sessionLock());
  if (current() == nullptr) return;
  CallbackGuard guard;
  // The kept call's columns are taken again at the next record.
  callShape_ = kNoShape;
  logger_.context3 = kModule;
  logger_.context4 = kComponent;
  // No argument list: the targets take the text as it stands.
  logger_.logV(ostrel::kInfo, u"", kModule, message.c_str(), nullptr);
}

std::u16string LogSession::summaryFilePath(const std::u16string& folder) {
  std::u16string target = folder;
  if (folder.empty() || folder == u".") {
    target.clear();
    getProgramDataMakerFolder(target);
    appendPath(target, u"Installer");
    if (!platform::isDirectory(target)) {
      createDirectoryTree(target);
      // Logged through the callback, which takes the lock itself.
      sessionLogCallback(ostrel::kInfo, logsink::boundary(kModule), logsink::boundary(kComponent),
                         logsink::boundary(u""), logsink::boundary(u""),
                         logsink::boundary(u"Creating Installer folder at common location: %s"), target.c_str());
    }
  }
  std::u16string path = target;
  appendPath(path, u"Summary.htm");
  return path;
}

void LogSession::writeSummaryFile(const std::u16string& folder, int32_t exitCode, std::u16string& outPath,
                                  const std::string& outcome) {
  const std::u16string path = summaryFilePath(folder);
  std::string summary = formatNarrow("Exit Code: %d", static_cast<int>(exitCode));
  buildSummary(summary);
  if (!outcome.empty()) {
    lastOutcomeSection_ = outcome;
    // After the block, so that the page still begins with the exit line and
    // ends with a rule.
    summary += kOutcomeRule;
    summary += kLineBreak;
    summary += outcome;
    summary += kClosingRule;
    summary += kLineBreak;
  }
  const std::string page = "<PRE>" + escapeHtmlText(summary) + "</PRE>";
  std::u16string text;
  utf8ToNative(page.c_str(), text);
  // The page is one element: a character that XML does not allow (a worker
  // may log any) is shown as U+FFFD, so that it stays readable as XML.
  writeTextFile(path, withXmlCharactersOnly(text));
  outPath = path;
}

std::string escapeHtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}
