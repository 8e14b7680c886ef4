// veskin-host: a command-line installer front end. It loads the bridge
// library (Veskin.dll / libveskin.so, next to this program unless --library
// names another) and drives it through its five exports only, as a desktop
// front end does; "log" reads the install log and "list" the sample
// worker's records of what is installed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_client.h"
#include "details_text.h"
#include "json_text.h"
#include "log_reader.h"
#include "outcome.h"
#include "platform/platform.h"
#include "product.h"
#include "product_store.h"
#include "progress_view.h"
#include "result_words.h"
#include "text_file.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"
#include "workflow_log.h"

namespace {

// Usage errors end with this code. The workflow's results stay apart from
// it: the bridge answers 1, and the sample worker's results are 2 to 10 and
// 131 (worker/README.md).
constexpr int kUsageError = 64;

std::atomic<bool> g_interrupted{false};
void onInterrupt() { g_interrupted = true; }

host::OutputMode g_output = host::OutputMode::Text;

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
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::string text = "veskin-host: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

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
  if (text.compare(start, 5, u"<?xml") != 0) return text;
  const size_t end = text.find(u"?>", start);
  return end == std::u16string::npos ? text : text.substr(end + 2);
}

enum class PayloadStatus { Ready, UsageError, Unreadable };

// --product names a description file (its text is sent, decoded from UTF-8
// or UTF-16) or, for the actions on an installed product, the product's name.
PayloadStatus productPayload(const std::string& product, bool fileRequired, std::u16string& payload) {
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
    return PayloadStatus::Ready;
  }
  if (fileRequired) {
    complain("no product description file " + product);
    return PayloadStatus::UsageError;
  }
  payload = path;
  return PayloadStatus::Ready;
}

std::u16string defaultLogFolder() {
  std::u16string folder;
  if (!getFolderPath(platform::kCsidlCommonProgramFiles, folder)) return folder;
  appendPath(folder, u"Corvane");
  appendPath(folder, u"Installers");
  return folder;
}

// Where the sample worker keeps its records.
std::string stateFolder() {
  std::u16string folder;
  if (!getProgramDataMakerFolder(folder) || !appendPath(folder, u"Draxel")) return std::string();
  return u8(folder);
}

// The outcome of a result, with its words and, from Install.log, what this
// workflow logged at WARN and above.
struct Reporter {
  host::BridgeClient* client = nullptr;
  uint32_t callingThread = 0;

  host::Outcome outcome(const std::string& command, int32_t result, bool answeredAtOnce) const {
    host::Outcome out;
    out.command = command;
    out.result = result;
    out.exitCode = result;
    out.verdict = host::verdictOf(result, answeredAtOnce);
    out.words = host::resultWords(result, stateFolder());
    return out;
  }

  // Called once the workflow has ended: every record of it is written.
  void addLog(host::Outcome& out) const {
    const std::u16string folder = defaultLogFolder();
    if (!host::logFolderWritable(folder)) {
      out.notes.push_back("the log folder " + u8(folder) +
                          " is not writable: this workflow left no records in Install.log");
      return;
    }
    const std::vector<uint32_t> threads = client != nullptr ? client->eventThreads() : std::vector<uint32_t>();
    for (const host::LogRecord& record : host::workflowProblems(folder, callingThread, threads)) {
      out.problems.push_back(record.levelName + ": " + record.message);
      (record.level >= 50 ? out.errors : out.warnings).push_back(record.message);
    }
  }
};

struct Session {
  host::BridgeClient client;
  int32_t failure = 0;  // the start's result when it failed; 0 when the bridge did not load
  bool open(const std::string& library, int mode) {
    std::string error;
    const bool loaded = library.empty() ? client.loadFirstFound(host::defaultBridgePaths(), error)
                                        : client.load(host::fullLibraryPath(u16(library)), error);
    if (!loaded) {
      complain(error);
      return false;
    }
    const int32_t result = client.start(mode);
    if (result != 0) {
      complain("the workflow did not start (result " + std::to_string(result) + "); is the worker library in place?");
      failure = result;
      return false;
    }
    return true;
  }
};

void completionInto(const host::OperationState& state, host::Outcome& out) {
  out.summaryPath = u8(state.summaryPath);
  std::vector<std::u16string> names;
  if (host::conflictingProcesses(state.details, names)) {
    for (const std::u16string& name : names) out.conflicting.push_back(u8(name));
  } else {
    out.details = u8(state.details);
  }
}

// The short form of an attempt that is retried in the same session.
void sayAttempt(const host::Outcome& out) {
  if (out.verdict == "succeeded" || out.verdict == "cancelled") say("Result: " + out.verdict);
  else say("Result: " + out.verdict + " (result " + std::to_string(out.result) + ")");
  say("Exit code: " + std::to_string(out.exitCode));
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
  bool cancelSent = false;
  host::OperationState state;
  for (;;) {
    state = client.waitForEvent(seen, 100);
    seen = state.updates;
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
  for (unsigned attempt = 0; out.exitCode != 0 && afterSeconds > 0 && attempt < retries && !g_interrupted; ++attempt) {
    sayAttempt(out);
    say("Retrying in " + std::to_string(afterSeconds) + " s (Ctrl-C stops)...");
    for (unsigned waited = 0; waited < afterSeconds * 10 && !g_interrupted; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_interrupted) break;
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
  if (store.open(false)) name = named.empty() ? store.lastFailed() : draxel::productNameOf(named);
  if (name.empty() || !store.readRetry(name, operation, request)) {
    host::BridgeClient& client = *reporter.client;
    client.resetOperation();
    const int32_t result = named.empty() ? client.action(u"retry", u"") : client.action(u"retryv2", named);
    return reporter.outcome("retry", result, true);
  }
  const bool install = operation == draxel::Operation::Install;
  say("Retrying the " + std::string(install ? "install" : "uninstall") + " of " + u8(name) +
      (named.empty() ? " (the newest failed operation)" : "") + "...");
  return runOperation(reporter, "retry", install ? u"install" : u"uninstall", request, nullptr, nullptr, cancelAt);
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
  bool json = false;
  bool noBackups = false;
  bool follow = false;
  size_t tail = 0;
  bool tailGiven = false;  // --tail 0 shows no record (then --follow shows only what is appended)
};

void printRecord(const host::LogRecord& record, bool json) {
  const std::string text = json ? host::recordJson(record) : host::recordText(record);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int runLog(const LogOptions& options) {
  host::LogFilter filter;
  filter.text = options.grep;
  filter.threads = options.threads;
  filter.module = options.module;
  filter.component = options.component;
  if (!options.level.empty()) {
    filter.minimumLevel = host::levelFromName(options.level);
    if (filter.minimumLevel < 0) {
      complain("unknown level " + options.level);
      return kUsageError;
    }
  }
  if (!options.regex.empty()) {
    try {
      filter.pattern = std::make_shared<std::regex>(options.regex, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
      complain("--regex " + options.regex + " is no regular expression: " + e.what());
      return kUsageError;
    }
  }
  if (!options.since.empty() && !host::parseTimeBound(options.since, false, filter.since)) {
    complain("--since " + options.since + " is no time (2026-12-22, 2026-12-22 10:00, 2026-12-22T10:00:05)");
    return kUsageError;
  }
  if (!options.until.empty() && !host::parseTimeBound(options.until, true, filter.until)) {
    complain("--until " + options.until + " is no time (2026-12-22, 2026-12-22 10:00, 2026-12-22T10:00:05)");
    return kUsageError;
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
  std::vector<host::LogRecord> shown;
  bool leftOut = false;
  host::ReadExtent currentRead;  // where --follow goes on
  for (const std::u16string& path : files) {
    std::vector<std::string> lines;
    const host::ReadResult read = host::readLogFile(path, lines, path == current ? &currentRead : nullptr);
    if (read != host::ReadResult::Read) {
      // A dated backup costs only itself: the library moves a log of another
      // encoding aside under a backup's name, and the rest is still worth
      // reading. Install.log or the --file given ends the command.
      const bool backup = path != current;
      const std::string why = read == host::ReadResult::NotALog
                                  ? u8(path) + " is not an install log (a UTF-16LE file with byte-order mark and log records)"
                                  : "cannot read " + u8(path);
      complain(backup ? why + "; left out" : why);
      if (!backup) return 1;
      leftOut = true;
      continue;
    }
    std::vector<host::LogRecord> records;
    host::groupRecords(lines, records);
    for (const host::LogRecord& record : records) {
      if (host::matches(record, filter)) shown.push_back(record);
    }
  }
  // --tail counts records; a header block among them comes along.
  size_t first = 0;
  if (options.tailGiven) {
    size_t records = 0;
    for (first = shown.size(); first > 0 && records < options.tail;) records += shown[--first].isRecord ? 1 : 0;
  }
  for (size_t i = first; i < shown.size(); ++i) printRecord(shown[i], options.json);
  if (options.follow) {
    platform::onInterrupt(onInterrupt);
    host::followLogFile(current, currentRead, filter, g_interrupted,
                        [&](const host::LogRecord& record) { printRecord(record, options.json); });
  }
  return leftOut ? 1 : 0;
}

// "list": the products the sample worker has recorded as installed.
host::Outcome runList() {
  host::Outcome out;
  out.command = "list";
  out.verdict = "succeeded";
  out.words = host::resultWords(0);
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
    "  131  programs of the product are running: close them and try again\n"
    "  64   usage error: the command line was not understood (never a workflow's result)\n"
    "--json prints the outcome of every command as one JSON object: command, outcome, result, exitCode, words,\n"
    "summary, warnings, errors, conflictingProcesses, notes (and products, updates or answers where they apply).";

}  // namespace

int main(int argc, char** argv) {
  platform::useUtf8Console();
  CLI::App app{"veskin-host: drives the Veskin bridge library as an installer front end does, and reads its log"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "veskin-host " VESKIN_HOST_VERSION);
  app.footer(kExitCodes);
  std::string library;
  int mode = 1;
  bool json = false, quiet = false;
  app.add_option("--library", library, "the bridge library to load (default: " VESKIN_BRIDGE_FILE " next to this program, then in the install tree's library folder)");
  app.add_option("--mode", mode, "the session mode handed to the worker")->capture_default_str();
  const auto addOutputOptions = [&](CLI::App* command) {
    command->add_flag("--json", json, "print the outcome as one JSON object, and nothing else on standard output");
    command->add_flag("--quiet,-q", quiet, "print nothing but a failure's reason (on standard error)");
  };
  addOutputOptions(&app);

  std::string product, installDir, language;
  double cancelAt = -1.0;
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
  log->add_option("--level", logOptions.level, "only records of this level and above (TRACE DEBUG INFO WARN ERROR FATAL)");
  log->add_option("--grep", logOptions.grep, "only records with a line holding this text (case-insensitive)");
  log->add_option("--regex", logOptions.regex, "only records with a line that this regular expression (ECMAScript) finds");
  log->add_option("--since", logOptions.since, "only records from this local time on (2026-12-22, 2026-12-22 10:00[:05])");
  log->add_option("--until", logOptions.until, "only records up to this local time, its last unit included");
  log->add_option("--thread", logOptions.threads, "only records of this thread id (repeatable)");
  log->add_option("--module", logOptions.module, "only records of this module (Veskin, Draxel, OstrelUtils)");
  log->add_option("--component", logOptions.component, "only records of this component (ApplicationContext, Installer, ...)");
  CLI::Option* tail = log->add_option("--tail", logOptions.tail, "only the last N records that pass the filters")
                          ->check(CLI::NonNegativeNumber);
  log->add_flag("--json", logOptions.json, "one JSON object per record (time in ISO 8601 with the local offset)");
  log->add_flag("--no-backups", logOptions.noBackups, "leave out the dated backups");
  log->add_flag("--follow,-f", logOptions.follow, "keep printing what is appended, until Ctrl-C");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    if (app.get_subcommands().empty()) {
      const std::vector<std::string> rest = app.remaining();
      if (!rest.empty()) complain("unknown command " + rest.front() + " (veskin-host --help lists the commands)");
      else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) complain("a command is required (veskin-host --help lists them)");
      else complain(e.what());
    } else {
      complain(e.what());
    }
    return kUsageError;
  }
  if (json && quiet) {
    complain("--json and --quiet exclude each other");
    return kUsageError;
  }
  for (const auto& options : retryOptions) {
    if (options.first->count() > 0 && options.second->count() == 0) {
      complain("--retries needs --retry-after: without it nothing is retried");
      return kUsageError;
    }
  }
  g_output = json ? host::OutputMode::Json : quiet ? host::OutputMode::Quiet : host::OutputMode::Text;

  logOptions.tailGiven = tail->count() > 0;
  logOptions.json = logOptions.json || json;  // "veskin-host --json log" as "veskin-host log --json"
  if (log->parsed()) return runLog(logOptions);
  if (list->parsed()) {
    host::printOutcome(runList(), g_output, stdout, stderr);
    return 0;
  }

  std::string command;
  for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
  std::u16string payload;
  PayloadStatus payloadStatus = PayloadStatus::Ready;
  if (install->parsed() || update->parsed()) payloadStatus = productPayload(product, true, payload);
  else if (uninstall->parsed() || launch->parsed() || check->parsed()) payloadStatus = productPayload(product, false, payload);
  else if (retry->parsed() && !retryProduct.empty()) payloadStatus = productPayload(retryProduct, false, payload);
  else if (updates->parsed() && !updatesProduct.empty()) payloadStatus = productPayload(updatesProduct, false, payload);
  if (payloadStatus == PayloadStatus::UsageError) return kUsageError;

  Session session;
  Reporter reporter;
  reporter.client = &session.client;
  reporter.callingThread = platform::currentThreadId();
  // What the host could not do itself ends with 1, as the bridge's refusal does.
  const auto hostFailure = [&](const std::string& words) {
    host::Outcome out = reporter.outcome(command, 1, true);
    out.words = words;
    host::printOutcome(out, g_output, stdout, stderr);
    return out.exitCode;
  };
  if (payloadStatus == PayloadStatus::Unreadable) return hostFailure("the product description file cannot be read");
  if (!session.open(library, mode)) {
    if (session.failure == 0) return hostFailure("the bridge library cannot be loaded");
    session.client.end();
    host::Outcome out = reporter.outcome(command, session.failure, true);
    reporter.addLog(out);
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
    out = runOperation(reporter, command, u"uninstall", payload, nullptr, nullptr, -1.0);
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
  return out.exitCode;
}
