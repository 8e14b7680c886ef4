// veskin-host: a command-line installer front end. It loads the bridge
// library (Veskin.dll / libveskin.so, next to this program unless --library
// names another) and drives it through its five exports only, as a desktop
// front end does; "log" reads the install log and "list" the sample
// worker's records of what is installed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <thread>
#include <string>
#include <vector>

#include "bridge/worker_library.h"
#include "bridge_client.h"
#include "details_text.h"
#include "install_lock.h"
#include "json_text.h"
#include "log_reader.h"
#include "outcome.h"
#include "platform/platform.h"
#include "product.h"
#include "product_store.h"
#include "progress_view.h"
#include "bridge/result_words.h"
#include "text_file.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"
#include "workflow_log.h"
#include "xml/xml_escape.h"
#include "xml/xml_parser.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Usage errors end with this code. The workflow's results stay apart from
// it: the bridge answers 1, and the sample worker's results are 2 to 10 and
// 131 (worker/README.md).
constexpr int kUsageError = 64;

// Set by the interrupt handler and polled by the loops that wait. Nothing here clears it, so one
// Ctrl-C both cancels the running operation and stops later retries.
std::atomic<bool> g_interrupted{false};
// Does no more than set the flag; sending the cancel is left to runOperation's loop, outside the
// handler.
void onInterrupt() { g_interrupted = true; }

// Set once in main after the command line has been checked. Until then it is Text, while complain
// ignores it and writes in each mode.
host::OutputMode g_output = host::OutputMode::Text;

// Text is UTF-16 towards the bridge, the store and the file system, and UTF-8 on the command line,
// the terminal and in JSON; u8 and u16 cross that border.
std::string u8(const std::u16string& text) {
  std::string out;
  wideToUTF8(text, out);
  return out;
}

std::u16string u16(const std::string& text) {
  std::u16string out;
  utf8ToWide(text, out);
  return out;
}

// A line for the person at the terminal; scripts (--quiet) and machines
// (--json) get the outcome only.
void say(const std::string& line) {
  if (g_output != host::OutputMode::Text) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line, so a reader behind a pipe sees each message when it happens and not in one
  // block at the end.
  std::fflush(stdout);
}

// Goes to standard error in each output mode, which keeps the single JSON object on standard
// output parseable and still gives --quiet its reason.
void complain(const std::string& line) {
  std::string text = "veskin-host: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A command line that was not understood: the reason on standard error,
// and with --json the outcome object on standard output as well.
bool g_jsonWanted = false;
int usageError(const std::string& command, const std::string& reason) {
  complain(reason);
  if (g_jsonWanted) {
    host::Outcome out;
    out.command = command;
    out.verdict = "usage error";
    out.result = kUsageError;
    out.exitCode = kUsageError;
    out.words = "the command line was not understood";
    out.errors.push_back(reason);
    host::printOutcome(out, host::OutputMode::Json, stdout, stderr);
  }
  return kUsageError;
}

// Standard output took everything written to it; else the failure is said
// on standard error (a full disk, a closed pipe): results are never lost
// without a word.
bool outputWritten() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno != 0 ? errno : EIO;
  complain("cannot write the result to standard output: " + std::string(std::strerror(error)));
  return false;
}

// Appends to out until a read returns 0. A file that did not open and a failed read both give
// false; after a failed read out may hold the part read so far, so callers must not use it then.
bool readFile(platform::File& file, std::string& out) {
  if (!file) return false;
  char buffer[65536];
  for (;;) {
    const long long n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// The XML declaration names the encoding of the file's bytes; once the text
// is decoded it no longer applies, so it is left out of what is sent.
std::u16string withoutDeclaration(const std::u16string& text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == u' ' || text[start] == u'\t' || text[start] == u'\r' || text[start] == u'\n')) {
    ++start;
  }
  // start is at most the text's size, so compare cannot throw even for a text of blanks alone.
  // Without a declaration, or with an unclosed one, the text goes back unchanged, leading blanks
  // included.
  if (text.compare(start, 5, u"<?xml") != 0) return text;
  const size_t end = text.find(u"?>", start);
  return end == std::u16string::npos ? text : text.substr(end + 2);
}

// payload is filled for Ready alone. main turns UsageError into exit code 64 and Unreadable into a
// printed outcome with exit code 1, so the two must stay apart.
enum class PayloadStatus { Ready, UsageError, Unreadable };

// --product names a description file (its text is sent, decoded from UTF-8
// or UTF-16) or, for the actions on an installed product, the product's name.
PayloadStatus productPayload(const std::string& product, bool fileRequired, std::u16string& payload,
                             std::string& usage) {
  const std::u16string path = u16(product);
  if (platform::exists(path) && !platform::isDirectory(path)) {
    // A FIFO, device or socket is not read: nobody may ever write to it.
    platform::File file = platform::File::openRegularTarget(path);
    if (!file && platform::fileKind(path) == platform::FileKind::Other) {
      complain(product + " is not a regular file (only a description file is read)");
      return PayloadStatus::Unreadable;
    }
    std::string bytes;
    std::u16string text;
    if (!readFile(file, bytes) || !draxel::decodeText(bytes, text)) {
      complain("cannot read " + product);
      return PayloadStatus::Unreadable;
    }
    payload = withoutDeclaration(text);
    // The worker refuses a text that does not parse; the file and the place
    // where it broke are said here, where the file is known. The check
    // reads the text with its declaration blanked out, so that lines and
    // columns are the file's.
    std::u16string blanked = text;
    const size_t cut = text.size() - payload.size();
    for (size_t i = 0; i < cut; ++i)
      if (blanked[i] != u'\n' && blanked[i] != u'\r') blanked[i] = u' ';
    XMLParser check;
    if (!check.initWithXMLString(blanked)) complain(product + " is not an XML document: " + u8(check.loadFailure()));
    return PayloadStatus::Ready;
  }
  if (fileRequired && platform::isDirectory(path)) {
    usage = "--product " + product + " is a folder: give the product description file (the XML file that names the "
            "payload folder)";
    return PayloadStatus::UsageError;
  }
  if (fileRequired) {
    usage = "no product description file " + product;
    return PayloadStatus::UsageError;
  }
  payload = path;
  return PayloadStatus::Ready;
}

// Empty when it cannot be formed, as the bridge's (never a part of it).
std::u16string defaultLogFolder() {
  std::u16string folder;
  if (!getFolderPath(platform::kCsidlCommonProgramFiles, folder) || !appendPath(folder, u"Corvane") ||
      !appendPath(folder, u"Installers")) {
    return std::u16string();
  }
  return folder;
}

// Where the sample worker keeps its records.
std::string stateFolder() {
  // An empty string means that the folder could not be determined.
  std::u16string folder;
  if (!getProgramDataMakerFolder(folder) || !appendPath(folder, u"Draxel")) return std::string();
  return u8(folder);
}

// The outcome of a result, with its words and, from Install.log, what this
// workflow logged at WARN and above.
struct Reporter {
  host::BridgeClient* client = nullptr;
  uint32_t callingThread = 0;
  host::LogMark logMark;  // where the log ended before the workflow began

  host::Outcome outcome(const std::string& command, int32_t result, bool answeredAtOnce) const {
    host::Outcome out;
    out.command = command;
    out.result = result;
    out.exitCode = result;
    out.verdict = results::verdictOf(result, answeredAtOnce);
    out.words = results::resultWords(result, stateFolder());
    return out;
  }

  // Called once the workflow has ended: every record of it is written.
  void addLog(host::Outcome& out) const {
    const std::u16string folder = defaultLogFolder();
    if (folder.empty()) {
      out.notes.push_back("the log folder's path cannot be formed (the common program files folder is unknown or too "
                          "long): this workflow left no records in Install.log");
      return;
    }
    if (!host::logFolderWritable(folder)) {
      out.notes.push_back("the log folder " + u8(folder) +
                          " is not writable: this workflow left no records in Install.log");
      return;
    }
    const std::vector<uint32_t> threads = client != nullptr ? client->eventThreads() : std::vector<uint32_t>();
    for (const host::LogRecord& record : host::workflowProblems(folder, callingThread, threads, logMark)) {
      out.problems.push_back(record.levelName + ": " + record.message);
      (record.level >= 50 ? out.errors : out.warnings).push_back(record.message);
    }
  }
};

struct Session {
  host::BridgeClient client;
  int32_t failure = 0;  // the start's result when it failed; 0 when the bridge did not load
  std::string error;    // why the bridge did not load
  bool open(const std::string& library, int mode) {
    const bool loaded = library.empty() ? client.loadFirstFound(host::defaultBridgePaths(), error)
                                        : client.load(host::fullLibraryPath(u16(library)), error);
    if (!loaded) {
      complain(error);
      return false;
    }
    const int32_t result = client.start(mode);
    if (result != 0) {
      failure = result;
      return false;
    }
    return true;
  }
};

// Sets a variable of this process's environment, which the bridge reads.
void setEnvironment(const std::u16string& name, const std::u16string& value) {
#ifdef _WIN32
  _wputenv_s(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(value.c_str()));
#else
  ::setenv(u8(name).c_str(), u8(value).c_str(), 1);
#endif
}

// The sample worker as the install tree holds it, relative to this program
// (lib/veskin beside bin on POSIX, bin itself on Windows).
std::u16string installedWorker() {
  std::u16string folder;
  if (!platform::executablePath(folder) || !platform::pathRemoveFileSpec(folder)) return std::u16string();
  std::u16string relative = u16(VESKIN_HOST_WORKER_FOLDER);
  for (char16_t& c : relative)
    if (c == u'/') c = platform::pathSeparator();
  if (!relative.empty()) appendPath(folder, relative);
  appendPath(folder, u16(VESKIN_WORKER_FILE_NAME));
  return folder;
}

// Which worker the bridge loads. --worker, else VESKIN_WORKER_LIBRARY as
// the environment has it, else the bridge's own place in the common files;
// only where that place is the default one (VESKIN_COMMON_FILES_DIR unset)
// and holds no worker, the sample worker installed with this program is
// named, so that an installed package works as it is. Whatever is named
// passes the bridge's ownership checks like the default place does.
void chooseWorker(const std::string& option) {
  if (!option.empty()) {
    setEnvironment(kWorkerLibraryVariable, host::fullLibraryPath(u16(option)));
    return;
  }
  if (!platform::environmentVariable(kWorkerLibraryVariable).empty()) return;
#ifndef _WIN32
  if (!platform::environmentVariable(u"VESKIN_COMMON_FILES_DIR").empty()) return;
#endif
  std::u16string standard;
  if (defaultWorkerLibraryPath(standard) && platform::fileKind(standard) != platform::FileKind::Missing) return;
  const std::u16string installed = installedWorker();
  if (!installed.empty() && platform::fileKind(installed) == platform::FileKind::Regular) {
    setEnvironment(kWorkerLibraryVariable, installed);
  }
}

// When a file was last written, to the system's full precision (the C++
// library's clock on mingw-w64 counts whole seconds, and two runs a second
// apart would look alike); false when it cannot be asked (no such file).
bool lastWritten(const std::u16string& path, uint64_t& out) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(reinterpret_cast<const wchar_t*>(path.c_str()), GetFileExInfoStandard, &data)) return false;
  out = static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
#else
  struct stat status;
  if (::stat(u8(path).c_str(), &status) != 0) return false;
  out = static_cast<uint64_t>(status.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_mtim.tv_nsec);
#endif
  return true;
}

// The summary page as it was before this run: a completion names the page
// it tried to write, and only a page that changed since was written now.
struct SummaryBefore {
  std::u16string path;
  bool existed = false;
  uint64_t time = 0;
  void take() {
    if (!getProgramDataMakerFolder(path) || !appendPath(path, u"Installer") || !appendPath(path, u"Summary.htm")) return;
    existed = lastWritten(path, time);
  }
  bool writtenSince(const std::u16string& page) const {
    uint64_t now = 0;
    if (!lastWritten(page, now)) return false;
    return page != path || !existed || now != time;
  }
};
SummaryBefore g_summaryBefore;

void completionInto(const host::OperationState& state, host::Outcome& out) {
  if (!state.summaryPath.empty()) {
    if (g_summaryBefore.writtenSince(state.summaryPath)) {
      out.summaryPath = u8(state.summaryPath);
    } else {
      out.notes.push_back("the summary page " + u8(state.summaryPath) +
                          " was not written by this run (Install.log says why)");
    }
  }
  std::vector<std::u16string> names;
  if (host::conflictingProcesses(state.details, names)) {
    for (const std::u16string& name : names) out.conflicting.push_back(u8(name));
  } else {
    out.details = u8(state.details);
  }
}

// The short form of an attempt that is retried in the same session.
void sayAttempt(const host::Outcome& out) {
  // For these two verdicts the word says it all; a failure also needs its number, as several
  // results share one verdict word.
  if (out.verdict == "succeeded" || out.verdict == "cancelled") say("Result: " + out.verdict);
  else say("Result: " + out.verdict + " (result " + std::to_string(out.result) + ")");
  say("Exit code: " + std::to_string(out.exitCode));
}

// "Waiting for the installation of Sample by process 4242 (install) ...":
// whom the operation waits for, as the holder's note in the worker's state
// folder names it (apt's "Waiting for cache lock"). The note is read now;
// when it names another process than the worker saw, only the process the
// worker saw is named.
std::string waitingLine(uint32_t process) {
  draxel::LockHolder holder;
  std::u16string folder;
  if (getProgramDataMakerFolder(folder) && appendPath(folder, u"Draxel") && draxel::readLockHolder(folder, holder) &&
      holder.process == process && !holder.product.empty()) {
    return "Waiting for the installation of " + u8(holder.product) + " by process " + std::to_string(process) + " (" +
           u8(holder.operation) + ") ...";
  }
  if (process != 0) return "Waiting for another installation by process " + std::to_string(process) + " ...";
  return "Waiting for another installation ...";
}

// Runs one action whose outcome arrives as a completion event, drawing the
// progress meanwhile; Ctrl-C (or --cancel-at) sends "cancel" once.
host::Outcome runOperation(const Reporter& reporter, const std::string& command, const std::u16string& action,
                           const std::u16string& payload, const std::u16string* installDir,
                           const std::u16string* language, double cancelAt) {
  host::BridgeClient& client = *reporter.client;
  client.resetOperation();
  const int32_t accepted = client.action(action, payload, installDir, language);
  if (accepted != 0) return reporter.outcome(command, accepted, true);
  host::ProgressView view(stdout, platform::isTerminal(platform::Stream::Output),
                          platform::terminalColumns(platform::Stream::Output));
  const bool showProgress = g_output == host::OutputMode::Text;
  unsigned seen = 0;
  bool cancelSent = false, waitingSaid = false;
  host::OperationState state;
  for (;;) {
    state = client.waitForEvent(seen, 100);
    seen = state.updates;
    if (state.waiting && !waitingSaid && g_output == host::OutputMode::Text) {
      // Once, on standard error: a note for the person waiting, not a result.
      waitingSaid = true;
      if (showProgress) view.finish();
      const std::string line = waitingLine(static_cast<uint32_t>(state.waitHolder)) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    if (state.progressSeen && showProgress) view.update(state.fraction, state.done, state.total);
    if (state.completed) break;
    const bool wanted = g_interrupted || (cancelAt >= 0.0 && state.progressSeen && state.fraction >= cancelAt);
    if (wanted && !cancelSent) {
      cancelSent = true;
      if (showProgress) view.finish();
      say("Cancelling...");
      client.action(u"cancel", u"");
    }
  }
  if (showProgress) view.finish();
  const int32_t result = state.succeeded ? 0 : (state.result != 0 ? state.result : 1);
  host::Outcome out = reporter.outcome(command, result, false);
  completionInto(state, out);
  return out;
}

// --retry-after: the failed operation is repeated in the same session with
// the "retry" action, which reports like the first attempt. A user's Ctrl-C
// during the wait (or a cancelled attempt) ends the retrying.
host::Outcome retryWhileFailing(const Reporter& reporter, host::Outcome out, unsigned afterSeconds, unsigned retries) {
  // With --retry-after 5 --retries 2 the operation runs at most three times: the first attempt and
  // two repeats. afterSeconds is 0 without the option, and then out goes back unchanged.
  for (unsigned attempt = 0; out.exitCode != 0 && afterSeconds > 0 && attempt < retries && !g_interrupted; ++attempt) {
    sayAttempt(out);
    say("Retrying in " + std::to_string(afterSeconds) + " s (Ctrl-C stops)...");
    // Sleeps in slices of a tenth of a second, 50 of them for 5 s, so Ctrl-C ends the wait almost
    // at once.
    for (unsigned waited = 0; waited < afterSeconds * 10 && !g_interrupted; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Leaves out as the last failed attempt, which is then what gets reported.
    if (g_interrupted) break;
    // The payload is empty because the session still knows the operation. Passing out.command
    // keeps "install" or "uninstall" as the reported command, and -1.0 means that --cancel-at
    // applies to the first attempt alone.
    out = runOperation(reporter, out.command, u"retry", u"", nullptr, nullptr, -1.0);
  }
  return out;
}

// A retry in a later session: the failed operation that the worker keeps
// is run again as that operation, with its progress and its Ctrl-C. Without
// a record to repeat, the worker's own retry answers (with 8: nothing to do).
host::Outcome retryLater(const Reporter& reporter, const std::u16string& named, double cancelAt) {
  draxel::ProductStore store;
  draxel::Operation operation = draxel::Operation::Install;
  std::u16string name, request;
  // named may be a description or a plain name, and productNameOf reduces both to the name the
  // store uses. If the store does not open, name stays empty and the worker is asked below.
  if (store.open(false)) name = named.empty() ? store.lastFailed() : draxel::productNameOf(named);
  // The empty name is tested first, so readRetry is not asked for a nameless record. On success it
  // fills in operation and request.
  if (name.empty() || !store.readRetry(name, operation, request)) {
    host::BridgeClient& client = *reporter.client;
    client.resetOperation();
    // The two actions differ in their argument: "retry" names no product, "retryv2" sends the one
    // given. The answer is the call's return value, so no completion is awaited.
    const int32_t result = named.empty() ? client.action(u"retry", u"") : client.action(u"retryv2", named);
    return reporter.outcome("retry", result, true);
  }
  const bool install = operation == draxel::Operation::Install;
  say("Retrying the " + std::string(install ? "install" : "uninstall") + " of " + u8(name) +
      (named.empty() ? " (the newest failed operation)" : "") + "...");
  // The stored request is sent as the payload, with no folder or language beside it. The outcome
  // carries the command "retry", while the action sent is the recorded operation.
  return runOperation(reporter, "retry", install ? u"install" : u"uninstall", request, nullptr, nullptr, cancelAt);
}

// An uninstall is sent as a document that names the product and its
// installed version, read from the worker's record: the worker removes that
// version only, and the bridge reports it in the outcome event. A
// description file given instead of the bare name is read for its name
// alone: the version it names is the one it was written for, an earlier one
// after an update, and the user asked to remove the product. As it is when
// there is no record to read (the worker then answers 4).
std::u16string removalRequest(const std::u16string& payload) {
  const std::u16string name = draxel::productNameOf(payload);
  if (name.empty()) return payload;
  draxel::ProductStore store;
  draxel::Manifest manifest;
  if (!store.open(false) || !store.readManifest(name, manifest) || manifest.version.empty()) return payload;
  // A version recorded before versions had to be dotted numbers may hold a
  // character no document can (a control character): the name alone then,
  // which removes whatever version is installed.
  if (!holdsOnlyXmlCharacters(manifest.version)) return name;
  return u"<DriverInfo><Product><Name>" + escapeXml(manifest.name) + u"</Name><Version>" + escapeXml(manifest.version) +
         u"</Version></Product></DriverInfo>";
}

struct LogOptions {
  std::string file;
  std::string folder;
  std::string level;
  std::string grep;
  std::string regex;
  std::string since;
  std::string until;
  std::vector<std::string> threads;
  std::string module;
  std::string component;
  std::string utcOffset;
  bool json = false;
  bool noBackups = false;
  bool follow = false;
  std::string tail;  // read here rather than by the parser, to say plainly what is wrong with it
  bool tailGiven = false;  // --tail 0 shows no record (then --follow shows only what is appended)
};

// What "log" prints, gathered into large writes. A write that fails (a full
// disk, a closed pipe) is kept and ends the command with a failure: the
// output must not be lost without a word.
class LogPrinter {
 public:
  LogPrinter(bool json, const host::UtcOffset& offset) : json_(json), offset_(offset) { out_.reserve(kFlushAt + 65536); }

  void add(const host::RecordView& record) {
    if (error_ != 0) return;
    if (json_) host::appendRecordJson(record, offset_, out_);
    else host::appendRecordText(record, out_);
    out_ += '\n';
    if (out_.size() >= kFlushAt) write();
  }

  // Everything to the system; false once a write failed.
  bool flush() {
    write();
    if (error_ == 0 && std::fflush(stdout) != 0) error_ = errno != 0 ? errno : EIO;
    return error_ == 0;
  }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  static constexpr size_t kFlushAt = 256 * 1024;
  void write() {
    if (error_ == 0 && !out_.empty()) {
      errno = 0;
      if (std::fwrite(out_.data(), 1, out_.size(), stdout) != out_.size()) error_ = errno != 0 ? errno : EIO;
    }
    out_.clear();
  }
  bool json_;
  host::UtcOffset offset_;
  std::string out_;
  int error_ = 0;
};

// --tail N: the last N records that pass the filters, and the header blocks
// among them, kept as they come so that memory does not grow with the log.
// A log has a header block per segment, fewer than its records; whatever a
// file holds, at most 2N + 1 entries are kept (of a file of nothing but
// blocks, the last 2N + 1).
class RecordRing {
 public:
  explicit RecordRing(size_t records) : limit_(records) {}

  void push(const host::RecordView& record) {
    Entry entry;
    if (!spare_.empty()) {
      entry = std::move(spare_.back());
      spare_.pop_back();
    }
    entry.isRecord = record.isRecord;
    entry.text.clear();
    host::appendRecordText(record, entry.text);
    records_ += entry.isRecord ? 1 : 0;
    entries_.push_back(std::move(entry));
    while (!entries_.empty()) {
      const Entry& front = entries_.front();
      const bool drop = records_ > limit_ || (!front.isRecord && records_ >= limit_) ||
                        entries_.size() > 2 * limit_ + 1;
      if (!drop) break;
      records_ -= front.isRecord ? 1 : 0;
      spare_.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
  }

  void printTo(LogPrinter& printer) const {
    std::vector<std::string_view> lines;
    for (const Entry& entry : entries_) {
      lines.clear();
      const std::string_view text(entry.text);
      for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      host::RecordView view;
      view.isRecord = entry.isRecord && host::parseRecordLine(lines[0], view.fields);
      view.lines = lines.data();
      view.lineCount = lines.size();
      printer.add(view);
    }
  }

 private:
  struct Entry {
    bool isRecord = false;
    std::string text;
  };
  size_t limit_;
  size_t records_ = 0;
  std::deque<Entry> entries_;
  std::vector<Entry> spare_;  // texts of dropped entries, their memory reused
};

// A count of records: decimal digits only.
bool parseCount(const std::string& text, size_t& count) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = static_cast<size_t>(std::stoul(text));
  return true;
}

int runLog(const LogOptions& options) {
  host::LogFilter filter;
  filter.text = host::FoldedText(options.grep);
  filter.module = options.module;
  filter.component = options.component;
  for (const std::string& thread : options.threads) {
    uint32_t id = 0;
    if (!host::parseThreadId(thread, id)) {
      return usageError("log", "--thread " + thread + " is no thread id (a decimal number, as the log's thread column holds)");
    }
    filter.threads.push_back(id);
  }
  if (!options.level.empty()) {
    filter.minimumLevel = host::levelFromOption(options.level);
    if (filter.minimumLevel < 0) {
      return usageError("log", "--level: unknown level " + options.level +
                                   " (TRACE DEBUG INFO WARN ERROR FATAL, a number, or emerg alert crit err warning notice info debug)");
    }
  }
  if (!options.regex.empty()) {
    auto pattern = std::make_shared<host::Pattern>();
    std::string error;
    if (!pattern->compile(options.regex, error)) {
      return usageError("log", "--regex " + options.regex + " is no regular expression: " + error);
    }
    filter.pattern = pattern;
  }
  size_t tail = 0;
  if (options.tailGiven && !parseCount(options.tail, tail)) {
    return usageError("log", "--tail " + options.tail + " is no number of records (0 to 999999999)");
  }
  host::UtcOffset offset;
  if (!options.utcOffset.empty() && !host::parseUtcOffset(options.utcOffset, offset)) {
    return usageError("log", "--utc-offset " + options.utcOffset + " is no offset from UTC (+01:00, -05:00, +0530, Z, or local)");
  }
  // Relative times count from now on the log's clock: the offset given, or
  // this machine's zone.
  const platform::CivilTime now = host::logClockNow(offset);
  const char* kTimes = " is no time (2026-12-22, 2026-12-22 10:00, 2026-12-22T10:00:05, today, yesterday, -1h, \"1 hour ago\")";
  if (!options.since.empty() && !host::parseTimeBound(options.since, false, now, filter.since)) {
    return usageError("log", "--since " + options.since + kTimes);
  }
  if (!options.until.empty() && !host::parseTimeBound(options.until, true, now, filter.until)) {
    return usageError("log", "--until " + options.until + kTimes);
  }
  std::vector<std::u16string> files;
  std::u16string current;
  if (!options.file.empty()) {
    current = u16(options.file);
    files.push_back(current);
  } else {
    const std::u16string folder = options.folder.empty() ? defaultLogFolder() : u16(options.folder);
    files = host::logFiles(folder, !options.noBackups);
    // Spelled as logFiles spells it, so that it compares equal to its entry.
    current = folder;
    if (!current.empty() && current.back() != platform::pathSeparator()) current += platform::pathSeparator();
    current += u"Install.log";
  }
  if (files.empty() && !options.follow) {
    complain("no install log at " + u8(current));
    return 1;
  }
  LogPrinter printer(options.json, offset);
  const auto writeFailed = [&]() {
    complain("cannot write the log to standard output: " + std::string(std::strerror(printer.error())));
    return 1;
  };
  RecordRing ring(tail);
  const host::RecordSink keep = [&](const host::RecordView& record) {
    if (!host::matches(record, filter)) return;
    if (options.tailGiven) ring.push(record);
    else printer.add(record);
  };
  bool leftOut = false;
  host::ReadExtent currentRead;  // where --follow goes on
  for (const std::u16string& path : files) {
    const bool isCurrent = path == current;
    // The follower prints a record still being written once it is whole.
    const host::ReadResult read =
        host::readLogFile(path, keep, isCurrent ? &currentRead : nullptr, isCurrent && options.follow);
    if (printer.failed()) return writeFailed();
    if (read != host::ReadResult::Read) {
      // A dated backup costs only itself: the library moves a log of another
      // encoding aside under a backup's name, and the rest is still worth
      // reading. Install.log or the --file given ends the command.
      const bool backup = !isCurrent;
      const std::string why = read == host::ReadResult::NotALog
                                  ? u8(path) + " is not an install log (a UTF-16LE file with byte-order mark and log records)"
                                  : "cannot read " + u8(path);
      if (!printer.flush()) return writeFailed();
      complain(backup ? why + "; left out" : why);
      if (!backup) return 1;
      leftOut = true;
      continue;
    }
  }
  ring.printTo(printer);
  if (!printer.flush()) return writeFailed();
  if (options.follow) {
    platform::onInterrupt(onInterrupt);
    host::followLogFile(current, currentRead, filter, g_interrupted,
                        [&](const host::RecordView& record) { printer.add(record); },
                        [&]() { return printer.flush(); });
    if (printer.failed()) return writeFailed();
  }
  return leftOut ? 1 : 0;
}

// "list": the products the sample worker has recorded as installed.
host::Outcome runList() {
  host::Outcome out;
  out.command = "list";
  out.verdict = "succeeded";
  out.words = results::resultWords(0);
  out.showResult = false;
  draxel::ProductStore store;
  struct Entry {
    std::string name, version, folder;
  };
  std::vector<Entry> entries;
  if (store.open(false)) {
    for (const std::u16string& name : store.installedNames()) {
      draxel::Manifest manifest;
      if (store.readManifest(name, manifest)) {
        entries.push_back({u8(manifest.name), u8(manifest.version), u8(manifest.installDir)});
      } else {
        // An emptied or cut record: the product's files may still be in
        // place, so it is named rather than passed over.
        out.notes.push_back("the record of " + u8(name) + " (" + stateFolder() + u8(std::u16string(1, platform::pathSeparator())) + u8(name) +
                            ".manifest) cannot be read");
      }
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    std::string x = a.name, y = b.name;
    for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return x < y;
  });
  std::string products = "[";
  for (const Entry& entry : entries) {
    if (products.size() > 1) products += ',';
    products += host::JsonObject().text("name", entry.name).text("version", entry.version).text("folder", entry.folder).str();
    say(entry.name + " " + entry.version + " " + entry.folder);
  }
  if (entries.empty() && out.notes.empty()) say("No products are installed.");
  out.extra.emplace_back("products", products + "]");
  return out;
}

const char kExitCodes[] =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the bridge rejected the call, could not be loaded or found no worker library\n"
    "  2    cancelled (Ctrl-C or --cancel-at); nothing of the operation stays\n"
    "  3    the request was refused: the product description or its payload is not usable\n"
    "  4    the product is not installed\n"
    "  5    another operation of the workflow is still running\n"
    "  6    a file or folder could not be copied or removed\n"
    "  7    the product's program could not be started\n"
    "  8    nothing to do: nothing to cancel or to retry\n"
    "  9    not supported by the worker\n"
    "  10   the worker's state folder is missing or not writable\n"
    "  11   another installation is in progress; nothing was changed\n"
    "  12   the install folder is owned by another user or writable by others; nothing was changed\n"
    "  13   a newer version is installed and --allow-downgrade was not given; nothing was changed\n"
    "  131  programs of the product are running: close them and try again\n"
    "  64   usage error: the command line was not understood (never a workflow's result)\n"
    "--json prints the outcome of every command as one JSON object: command, outcome, result, exitCode, words,\n"
    "summary, warnings, errors, conflictingProcesses, notes (and products, updates or answers where they apply);\n"
    "a usage error or a bridge that cannot be loaded too, with the reason in errors.\n"
    "\n"
    "Environment (read by veskin-host and the bridge library):\n"
    "  VESKIN_WORKER_LIBRARY     the worker library file to load (--worker sets it); unset: the common files'\n"
    "                            Corvane/Corvane Desktop Common/Orlith/" VESKIN_WORKER_FILE_NAME ", and where that place is the\n"
    "                            default one and holds none, the worker installed with veskin-host\n"
#ifndef _WIN32
    "  VESKIN_COMMON_FILES_DIR   the common program files (default /opt/common): the worker, and the log in\n"
    "                            Corvane/Installers\n"
    "  VESKIN_PROGRAM_FILES_DIR  the program files (default /opt)\n"
    "  VESKIN_PROGRAM_DATA_DIR   the common application data (default /var/opt): the sample worker's records in\n"
    "                            Corvane/Draxel, Summary.htm in Corvane/Installer\n"
    "  TMPDIR                    the temporary folder (default /tmp): the trace log Ostrel.trace\n"
    "  XDG_CONFIG_HOME, HOME     the per-user settings (the language preference)\n"
    "  LC_ALL, LC_MESSAGES, LANG the user's language\n"
    "  VESKIN_DEBUG_OUTPUT       stderr, or a file: where the debugger output goes (default: none unless a debugger\n"
    "                            is attached)\n"
    "  VESKIN_SYSLOG_SOCKET      the syslog socket of the outcome events (default /dev/log)\n"
    "  TZ                        the local zone: of the times the log records, and of log's now, today, -1h and\n"
    "                            --utc-offset local\n"
#else
    "  TMP, TEMP                 the temporary folder: the trace log Ostrel.trace\n"
#endif
    "  VESKIN_SYSLOG             off (0, false, no): no outcome event to the system log\n"
    "  VESKIN_JSON_LOG           1: the log also as JSON lines, Install.jsonl beside Install.log";

}  // namespace

int main(int argc, char** argv) {
  platform::useUtf8Console();
  CLI::App app{"veskin-host: drives the Veskin bridge library as an installer front end does, and reads its log"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "veskin-host " VESKIN_HOST_VERSION);
  app.footer(kExitCodes);
  std::string library, worker, modeText = "1";
  bool json = false, quiet = false;
  app.add_option("--library", library, "the bridge library to load (default: " VESKIN_BRIDGE_FILE " next to this program, then in the install tree's library folder)");
  app.add_option("--worker", worker,
                 "the worker library the bridge loads (sets VESKIN_WORKER_LIBRARY; default: the common files' "
                 "Corvane/Corvane Desktop Common/Orlith/" VESKIN_WORKER_FILE_NAME ", else the worker installed with "
                 "this program)")
      ->type_name("FILE");
  app.add_option("--mode", modeText, "the session mode handed to the worker (an integer)")->capture_default_str();
  const auto addOutputOptions = [&](CLI::App* command) {
    command->add_flag("--json", json, "print the outcome as one JSON object, and nothing else on standard output");
    command->add_flag("--quiet,-q", quiet, "print nothing but a failure's reason (on standard error)");
  };
  addOutputOptions(&app);

  std::string product, installDir, language;
  double cancelAt = -1.0;
  bool allowDowngrade = false;
  unsigned retryAfter = 0, retries = 1;
  std::vector<std::pair<CLI::Option*, CLI::Option*>> retryOptions;  // --retries, --retry-after
  const auto addCancelOption = [&](CLI::App* command) {
    command->add_option("--cancel-at", cancelAt, "cancel once the progress reaches this fraction (0-1), as Ctrl-C does")
        ->check(CLI::Range(0.0, 1.0));
  };
  const auto addRetryOptions = [&](CLI::App* command) {
    CLI::Option* after = command->add_option("--retry-after", retryAfter,
                                             "after a failure, retry in this session once this many seconds have passed");
    CLI::Option* count = command->add_option("--retries", retries, "how often --retry-after retries")->capture_default_str();
    retryOptions.emplace_back(count, after);
  };
  const auto addInstallOptions = [&](CLI::App* command) {
    command->add_option("--product", product, "the product description file (XML, UTF-8 or UTF-16)")->required();
    command->add_option("--install-dir", installDir,
                        "the install folder, unless the description names one (update: the installed product's folder)");
    command->add_option("--language", language, "the install language, unless the description names one");
    command->add_flag("--allow-downgrade", allowDowngrade,
                      "replace an installed newer version by this lower one (without it that is refused with 13; the "
                      "same version is installed again, as a repair)");
    addCancelOption(command);
    addRetryOptions(command);
    addOutputOptions(command);
  };
  CLI::App* install = app.add_subcommand("install", "install a product: shows the progress; Ctrl-C cancels");
  addInstallOptions(install);
  CLI::App* update = app.add_subcommand("update", "install a newer version over the installed one; Ctrl-C cancels");
  addInstallOptions(update);
  CLI::App* uninstall = app.add_subcommand("uninstall", "remove an installed product; Ctrl-C cancels");
  uninstall->add_option("--product", product, "the product's name or description file")->required();
  addRetryOptions(uninstall);
  addOutputOptions(uninstall);
  std::string retryProduct;
  CLI::App* retry = app.add_subcommand(
      "retry", "repeat a failed install, update or uninstall (without --product the newest failure, named first); "
               "shows the progress; Ctrl-C cancels");
  retry->add_option("--product", retryProduct, "repeat the failed operation of this product (name or description file)");
  addCancelOption(retry);
  addOutputOptions(retry);
  CLI::App* launch = app.add_subcommand("launch", "start an installed product's program");
  launch->add_option("--product", product, "the product's name or description file")->required();
  addOutputOptions(launch);
  CLI::App* check = app.add_subcommand("check-update", "ask whether a newer version of a product is offered");
  check->add_option("--product", product, "the product's name or description file")->required();
  addOutputOptions(check);
  std::string updatesProduct;
  CLI::App* updates = app.add_subcommand("updates", "list the available updates");
  updates->add_option("--product", updatesProduct, "only this product (name or description file)");
  addOutputOptions(updates);
  CLI::App* enabled = app.add_subcommand("updates-enabled", "tell whether product updates are enabled");
  addOutputOptions(enabled);
  CLI::App* list = app.add_subcommand("list", "list the installed products with their version and folder");
  addOutputOptions(list);

  LogOptions logOptions;
  CLI::App* log = app.add_subcommand("log", "print the install log (Install.log and its dated backups) as UTF-8");
  log->add_option("--file", logOptions.file, "read this log file only");
  log->add_option("--folder", logOptions.folder, "the log folder (default: Corvane/Installers in the common program files)");
  log->add_option("--level,-p", logOptions.level,
                  "only records of this level and above: TRACE DEBUG INFO WARN ERROR FATAL, a number (10-60), or a "
                  "journalctl priority: emerg alert crit (FATAL), err (ERROR), warning (WARN), notice info (INFO), "
                  "debug (DEBUG)")
      ->type_name("LEVEL");
  log->add_option("--grep", logOptions.grep, "only records with a line holding this text (case-insensitive)");
  log->add_option("--regex", logOptions.regex,
                  "only records with a line in which this regular expression finds a match: ECMAScript syntax as "
                  "C++ std::regex reads it (classes [a-z] [^ ] [[:digit:]] \\d \\w \\s, . * + ? {n,m} | ( ) (?: ) "
                  "^ $ \\b, back references \\1, look-aheads (?= ) (?! )); case-sensitive; ^ and $ are the line's "
                  "start and end; . and a class match one byte of the UTF-8 text")
      ->type_name("REGEX");
  log->add_option("--since", logOptions.since,
                  "only records from this time of the log's clock on: 2026-12-22, \"2026-12-22 10:00[:05]\", now, "
                  "today, yesterday (their midnight), -1h, \"30 min ago\" (units s min h d w)")
      ->type_name("TIME");
  log->add_option("--until", logOptions.until,
                  "only records up to this time, the last unit of a date or time included (today, yesterday: their "
                  "midnight)")
      ->type_name("TIME");
  log->add_option("--thread", logOptions.threads, "only records of this thread id (a number; repeatable)")->type_name("ID");
  log->add_option("--module", logOptions.module, "only records of this module (Veskin, Draxel, OstrelUtils)");
  log->add_option("--component", logOptions.component, "only records of this component (ApplicationContext, Installer, ...)");
  CLI::Option* tail =
      log->add_option("--tail,-n", logOptions.tail, "only the last N records that pass the filters")->type_name("N");
  log->add_option("--utc-offset", logOptions.utcOffset,
                  "the UTC offset of the zone the log was written in (+01:00, -05:00, Z), or local for this "
                  "machine's zone: --json times carry it, and now, today and -1h count on that clock. The log does "
                  "not record its zone: without this option times carry no offset")
      ->type_name("OFFSET");
  log->add_flag("--json", logOptions.json,
                "one JSON object per record: time (ISO 8601, the log's local time), level, module, component, "
                "thread, message, columns");
  log->add_flag("--no-backups", logOptions.noBackups, "leave out the dated backups");
  log->add_flag("--follow,-f", logOptions.follow, "keep printing what is appended, until Ctrl-C");
  log->footer(
      "Exit codes of log:\n"
      "  0    the log was printed\n"
      "  1    no install log there, a file that is no install log or cannot be read (a dated backup of that kind\n"
      "       is named and left out, the rest printed), or the output could not be written (a full disk)\n"
      "  64   usage error: the command line was not understood");

  // --json is looked for before the parse: a command line that does not
  // parse is answered in JSON too.
  for (int i = 1; i < argc; ++i) g_jsonWanted = g_jsonWanted || std::string(argv[i]) == "--json";
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string commandName;
    for (CLI::App* sub : app.get_subcommands()) commandName = sub->get_name();
    // An argument left over is named first: a misspelt option
    // ("--prodct") would otherwise be reported as the required one missing.
    std::vector<std::string> rest;
    for (CLI::App* sub : app.get_subcommands()) {
      const std::vector<std::string> left = sub->remaining();
      rest.insert(rest.end(), left.begin(), left.end());
    }
    if (rest.empty()) rest = app.remaining();
    if (commandName.empty()) {
      if (!rest.empty() && rest.front().rfind("-", 0) != 0) {
        return usageError("", "unknown command " + rest.front() + " (veskin-host --help lists the commands)");
      }
      if (!rest.empty()) return usageError("", "unknown option " + rest.front() + " (veskin-host --help lists the options)");
      if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        return usageError("", "a command is required (veskin-host --help lists them)");
      }
      return usageError("", e.what());
    }
    if (!rest.empty()) {
      const bool option = rest.front().rfind("-", 0) == 0;
      return usageError(commandName, std::string(option ? "unknown option " : "unexpected argument ") + rest.front() +
                                         " (veskin-host " + commandName + " --help lists the options)");
    }
    return usageError(commandName, e.what());
  }
  std::string command;
  for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
  if (json && quiet) return usageError(command, "--json and --quiet exclude each other");
  for (const auto& options : retryOptions) {
    if (options.first->count() > 0 && options.second->count() == 0) {
      return usageError(command, "--retries needs --retry-after: without it nothing is retried");
    }
  }
  int mode = 0;
  {
    // Read here rather than by the parser, to say plainly what is wrong.
    const std::string& t = modeText;
    const size_t digits = t.find_first_not_of("0123456789", !t.empty() && t[0] == '-' ? 1 : 0);
    const bool number = digits == std::string::npos && t.size() > (t[0] == '-' ? 1u : 0u) && t.size() <= 10;
    long long value = number ? std::stoll(t) : 0;
    if (!number || value < INT32_MIN || value > INT32_MAX) {
      return usageError(command, "--mode " + modeText + " is no session mode (an integer; 1 unless the worker says otherwise)");
    }
    mode = static_cast<int>(value);
  }
  g_output = json ? host::OutputMode::Json : quiet ? host::OutputMode::Quiet : host::OutputMode::Text;

  logOptions.tailGiven = tail->count() > 0;
  logOptions.json = logOptions.json || json;  // "veskin-host --json log" as "veskin-host log --json"
  if (log->parsed()) return runLog(logOptions);
  if (list->parsed()) {
    host::printOutcome(runList(), g_output, stdout, stderr);
    return outputWritten() ? 0 : 1;
  }

  std::u16string payload;
  std::string usage;
  PayloadStatus payloadStatus = PayloadStatus::Ready;
  if (install->parsed() || update->parsed()) payloadStatus = productPayload(product, true, payload, usage);
  else if (uninstall->parsed() || launch->parsed() || check->parsed()) payloadStatus = productPayload(product, false, payload, usage);
  else if (retry->parsed() && !retryProduct.empty()) payloadStatus = productPayload(retryProduct, false, payload, usage);
  else if (updates->parsed() && !updatesProduct.empty()) payloadStatus = productPayload(updatesProduct, false, payload, usage);
  if (payloadStatus == PayloadStatus::UsageError) return usageError(command, usage);
  // The request carries the permission to the worker (RequestInfo/AllowDowngrade).
  if (allowDowngrade && payloadStatus == PayloadStatus::Ready) payload = draxel::withAllowDowngrade(payload);

  Session session;
  Reporter reporter;
  reporter.client = &session.client;
  reporter.callingThread = platform::currentThreadId();
  // What the host could not do itself ends with 1, as the bridge's refusal does.
  const auto hostFailure = [&](const std::string& words, const std::string& reason) {
    host::Outcome out = reporter.outcome(command, 1, true);
    out.words = words;
    if (!reason.empty()) out.errors.push_back(reason);
    host::printOutcome(out, g_output, stdout, stderr);
    return out.exitCode;
  };
  if (payloadStatus == PayloadStatus::Unreadable) return hostFailure("the product description file cannot be read", "");
  chooseWorker(worker);
  g_summaryBefore.take();
  reporter.logMark = host::markLogEnd(defaultLogFolder());
  if (!session.open(library, mode)) {
    if (session.failure == 0) return hostFailure("the bridge library cannot be loaded", session.error);
    session.client.end();
    host::Outcome out = reporter.outcome(command, session.failure, true);
    reporter.addLog(out);
    // The bridge logged why (the worker's path and what to do): that
    // reason is the first thing said.
    complain("the workflow did not start (result " + std::to_string(session.failure) + ")" +
             (out.errors.empty() ? std::string("; Install.log says why") : ": " + out.errors.front()));
    host::printOutcome(out, g_output, stdout, stderr);
    return out.exitCode;
  }
  // Ctrl-C cancels the long operations; the short commands end as usual.
  if (install->parsed() || update->parsed() || uninstall->parsed() || retry->parsed()) platform::onInterrupt(onInterrupt);
  host::BridgeClient& client = session.client;
  const std::u16string dir = u16(installDir);
  const std::u16string lang = u16(language);
  const std::u16string* dirSlot = installDir.empty() ? nullptr : &dir;
  const std::u16string* langSlot = language.empty() ? nullptr : &lang;

  host::Outcome out;
  if (install->parsed() || update->parsed()) {
    out = runOperation(reporter, command, install->parsed() ? u"install" : u"update", payload, dirSlot, langSlot, cancelAt);
    out = retryWhileFailing(reporter, out, retryAfter, retries);
  } else if (uninstall->parsed()) {
    out = runOperation(reporter, command, u"uninstall", removalRequest(payload), nullptr, nullptr, -1.0);
    out = retryWhileFailing(reporter, out, retryAfter, retries);
  } else if (retry->parsed()) {
    out = retryLater(reporter, retryProduct.empty() ? std::u16string() : payload, cancelAt);
  } else if (launch->parsed()) {
    const int32_t result = client.action(u"launchApp", payload);
    out = reporter.outcome(command, result, false);
    out.showResult = false;
    if (result == 0) say("Launched.");
  } else if (check->parsed()) {
    client.resetOperation();
    int32_t result = client.action(u"checkForUpdate", payload);
    host::OperationState state = client.waitForEvent(0, 0);
    for (int i = 0; result == 0 && !state.completed && i < 100; ++i) state = client.waitForEvent(state.updates, 100);
    const bool atOnce = result != 0;
    if (result == 0 && state.completed && !state.succeeded) result = state.result != 0 ? state.result : 1;
    out = reporter.outcome(command, result, atOnce);
    out.showResult = false;
    if (result == 0) {
      const bool available = state.completionValue > 0.5f;
      say(available ? "An update is available." : "No update is available.");
      out.extra.emplace_back("updateAvailable", available ? "true" : "false");
    }
  } else if (updates->parsed()) {
    std::u16string answer;
    bool answered = false;
    const int32_t result = client.query(u"getAvailableUpdates", updatesProduct.empty() ? u"" : payload, answer, answered);
    out = reporter.outcome(command, result, true);
    out.showResult = false;
    std::vector<std::string> lines;
    for (size_t start = 0; answered && start < answer.size();) {
      size_t end = answer.find(u'\n', start);
      if (end == std::u16string::npos) end = answer.size();
      if (end > start) lines.push_back(u8(answer.substr(start, end - start)));
      start = end + 1;
    }
    if (result == 0 && lines.empty()) say("No updates are available.");
    for (const std::string& line : lines) say(line);
    out.extra.emplace_back("updates", host::jsonList(lines));
  } else if (enabled->parsed()) {
    std::u16string answer;
    bool answered = false;
    const int32_t result = client.query(u"isProductUpdateEnabled", u"", answer, answered);
    out = reporter.outcome(command, result, true);
    out.showResult = false;
    if (result == 0) {
      say("Product updates enabled: " + u8(answer));
      out.extra.emplace_back("updatesEnabled", answer == u"true" ? "true" : "false");
    }
  }
  client.end();
  reporter.addLog(out);
  host::printOutcome(out, g_output, stdout, stderr);
  if (!outputWritten()) return out.exitCode != 0 ? out.exitCode : 1;
  return out.exitCode;
}
