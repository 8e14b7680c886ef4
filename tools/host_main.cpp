// veskin-host: a command-line installer front end. It loads the bridge
// library (Veskin.dll / libveskin.so, next to this program unless --library
// names another) and drives it through its five exports only, as a desktop
// front end does; "log" reads the install log.
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_client.h"
#include "details_text.h"
#include "log_reader.h"
#include "platform/platform.h"
#include "progress_view.h"
#include "utils/file_utils.h"
#include "utils/string_utils.h"

namespace {

std::atomic<bool> g_interrupted{false};
void onInterrupt() { g_interrupted = true; }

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

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void complain(const std::string& line) {
  std::string text = "veskin-host: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool readFile(const std::u16string& path, std::string& out) {
  platform::File file =
      platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting);
  if (!file) return false;
  char buffer[65536];
  for (;;) {
    const long long n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// --product names a description file (its text is sent) or, for the actions
// on an installed product, the product's name.
bool productPayload(const std::string& product, bool fileRequired, std::u16string& payload) {
  const std::u16string path = u16(product);
  if (platform::exists(path) && !platform::isDirectory(path)) {
    std::string text;
    if (!readFile(path, text)) {
      complain("cannot read " + product);
      return false;
    }
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    payload = u16(text);
    return true;
  }
  if (fileRequired) {
    complain("no product description file " + product);
    return false;
  }
  payload = path;
  return true;
}

struct Session {
  host::BridgeClient client;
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
      exitCode = result;
      return false;
    }
    return true;
  }
  int exitCode = 1;
};

void printCompletion(const host::OperationState& state) {
  say(state.succeeded ? "Result: succeeded" : "Result: failed (result " + std::to_string(state.result) + ")");
  say("Exit code: " + std::to_string(state.result));
  if (!state.summaryPath.empty()) say("Summary: " + u8(state.summaryPath));
  std::vector<std::u16string> names;
  if (host::conflictingProcesses(state.details, names)) {
    say("Close these programs and try again:");
    for (const std::u16string& name : names) say("  - " + u8(name));
  } else if (!state.details.empty()) {
    say("Details: " + u8(state.details));
  }
}

// Runs one action whose outcome arrives as a completion event, drawing the
// progress meanwhile; Ctrl-C (or --cancel-at) sends "cancel" once.
int runOperation(host::BridgeClient& client, const std::u16string& action, const std::u16string& payload,
                 const std::u16string* installDir, const std::u16string* language, double cancelAt) {
  client.resetOperation();
  const int32_t accepted = client.action(action, payload, installDir, language);
  if (accepted != 0) {
    say("Result: refused (result " + std::to_string(accepted) + ")");
    say("Exit code: " + std::to_string(accepted));
    return accepted;
  }
  host::ProgressView view(stdout, platform::isTerminal(platform::Stream::Output),
                          platform::terminalColumns(platform::Stream::Output));
  unsigned seen = 0;
  bool cancelSent = false;
  host::OperationState state;
  for (;;) {
    state = client.waitForEvent(seen, 100);
    seen = state.updates;
    if (state.progressSeen) view.update(state.fraction, state.done, state.total);
    if (state.completed) break;
    const bool wanted = g_interrupted || (cancelAt >= 0.0 && state.progressSeen && state.fraction >= cancelAt);
    if (wanted && !cancelSent) {
      cancelSent = true;
      view.finish();
      say("Cancelling...");
      client.action(u"cancel", u"");
    }
  }
  view.finish();
  printCompletion(state);
  if (state.succeeded) return 0;
  return state.result != 0 ? state.result : 1;
}

// --retry-after: the failed operation is repeated in the same session with
// the "retry" action, which reports like the first attempt. A user's Ctrl-C
// during the wait (or a cancelled attempt) ends the retrying.
int retryWhileFailing(host::BridgeClient& client, int status, unsigned afterSeconds, unsigned retries) {
  for (unsigned attempt = 0; status != 0 && afterSeconds > 0 && attempt < retries && !g_interrupted; ++attempt) {
    say("Retrying in " + std::to_string(afterSeconds) + " s (Ctrl-C stops)...");
    for (unsigned waited = 0; waited < afterSeconds * 10 && !g_interrupted; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (g_interrupted) break;
    status = runOperation(client, u"retry", u"", nullptr, nullptr, -1.0);
  }
  return status;
}

std::u16string defaultLogFolder() {
  std::u16string folder;
  if (!getFolderPath(platform::kCsidlCommonProgramFiles, folder)) return folder;
  appendPath(folder, u"Corvane");
  appendPath(folder, u"Installers");
  return folder;
}

struct LogOptions {
  std::string file;
  std::string folder;
  std::string level;
  std::string grep;
  bool noBackups = false;
  bool follow = false;
  size_t tail = 0;
};

int runLog(const LogOptions& options) {
  host::LogFilter filter;
  filter.text = options.grep;
  if (!options.level.empty()) {
    filter.minimumLevel = host::levelFromName(options.level);
    if (filter.minimumLevel < 0) {
      complain("unknown level " + options.level);
      return 2;
    }
  }
  std::vector<std::u16string> files;
  std::u16string current;
  if (!options.file.empty()) {
    current = u16(options.file);
    files.push_back(current);
  } else {
    const std::u16string folder = options.folder.empty() ? defaultLogFolder() : u16(options.folder);
    files = host::logFiles(folder, !options.noBackups);
    current = folder + platform::pathSeparator() + u"Install.log";
  }
  if (files.empty() && !options.follow) {
    complain("no install log at " + u8(current));
    return 1;
  }
  std::vector<std::string> shown;
  for (const std::u16string& path : files) {
    std::vector<std::string> lines;
    if (!host::readLogFile(path, lines)) {
      complain("cannot read " + u8(path));
      return 1;
    }
    for (const std::string& line : lines) {
      if (host::matches(line, filter)) shown.push_back(line);
    }
  }
  const size_t first = options.tail > 0 && shown.size() > options.tail ? shown.size() - options.tail : 0;
  for (size_t i = first; i < shown.size(); ++i) say(shown[i]);
  if (options.follow) {
    platform::onInterrupt(onInterrupt);
    host::followLogFile(current, filter, g_interrupted, say);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::useUtf8Console();
  CLI::App app{"veskin-host: drives the Veskin bridge library as an installer front end does, and reads its log"};
  app.require_subcommand(1);
  std::string library;
  int mode = 1;
  app.add_option("--library", library, "the bridge library to load (default: " VESKIN_BRIDGE_FILE " next to this program, then in the install tree's library folder)");
  app.add_option("--mode", mode, "the session mode handed to the worker")->capture_default_str();

  std::string product, installDir, language;
  double cancelAt = -1.0;
  unsigned retryAfter = 0, retries = 1;
  auto addRetryOptions = [&](CLI::App* command) {
    command->add_option("--retry-after", retryAfter,
                        "after a failure, retry in this session once this many seconds have passed");
    command->add_option("--retries", retries, "how often --retry-after retries")->capture_default_str();
  };
  auto addInstallOptions = [&](CLI::App* command) {
    command->add_option("--product", product, "the product description file (XML)")->required();
    command->add_option("--install-dir", installDir, "the install folder, unless the description names one");
    command->add_option("--language", language, "the install language, unless the description names one");
    command->add_option("--cancel-at", cancelAt, "cancel once the progress reaches this fraction (0-1), as Ctrl-C does")
        ->check(CLI::Range(0.0, 1.0));
    addRetryOptions(command);
  };
  CLI::App* install = app.add_subcommand("install", "install a product: shows the progress; Ctrl-C cancels");
  addInstallOptions(install);
  CLI::App* update = app.add_subcommand("update", "install a newer version over the installed one; Ctrl-C cancels");
  addInstallOptions(update);
  CLI::App* uninstall = app.add_subcommand("uninstall", "remove an installed product; Ctrl-C cancels");
  uninstall->add_option("--product", product, "the product's name or description file")->required();
  addRetryOptions(uninstall);
  std::string retryProduct;
  CLI::App* retry = app.add_subcommand("retry", "repeat the newest failed install, update or uninstall");
  retry->add_option("--product", retryProduct, "repeat the failed operation of this product (name or description file)");
  CLI::App* launch = app.add_subcommand("launch", "start an installed product's program");
  launch->add_option("--product", product, "the product's name or description file")->required();
  CLI::App* check = app.add_subcommand("check-update", "ask whether a newer version of a product is offered");
  check->add_option("--product", product, "the product's name or description file")->required();
  std::string updatesProduct;
  CLI::App* updates = app.add_subcommand("updates", "list the available updates");
  updates->add_option("--product", updatesProduct, "only this product (name or description file)");
  CLI::App* enabled = app.add_subcommand("updates-enabled", "tell whether product updates are enabled");

  LogOptions logOptions;
  CLI::App* log = app.add_subcommand("log", "print the install log (Install.log and its dated backups) as UTF-8");
  log->add_option("--file", logOptions.file, "read this log file only");
  log->add_option("--folder", logOptions.folder, "the log folder (default: Corvane/Installers in the common program files)");
  log->add_option("--level", logOptions.level, "only records of this level and above (TRACE DEBUG INFO WARN ERROR FATAL)");
  log->add_option("--grep", logOptions.grep, "only lines holding this text (case-insensitive)");
  log->add_option("--tail", logOptions.tail, "only the last N lines that pass the filters");
  log->add_flag("--no-backups", logOptions.noBackups, "leave out the dated backups");
  log->add_flag("--follow,-f", logOptions.follow, "keep printing what is appended, until Ctrl-C");

  CLI11_PARSE(app, argc, argv);

  if (log->parsed()) return runLog(logOptions);

  Session session;
  if (!session.open(library, mode)) return session.exitCode;
  // Ctrl-C cancels the long operations; the short commands end as usual.
  if (install->parsed() || update->parsed() || uninstall->parsed()) platform::onInterrupt(onInterrupt);
  host::BridgeClient& client = session.client;
  int status = 1;
  std::u16string payload;
  const std::u16string dir = u16(installDir);
  const std::u16string lang = u16(language);
  const std::u16string* dirSlot = installDir.empty() ? nullptr : &dir;
  const std::u16string* langSlot = language.empty() ? nullptr : &lang;

  if (install->parsed() || update->parsed()) {
    if (productPayload(product, true, payload)) {
      status = runOperation(client, install->parsed() ? u"install" : u"update", payload, dirSlot, langSlot, cancelAt);
      status = retryWhileFailing(client, status, retryAfter, retries);
    }
  } else if (uninstall->parsed()) {
    if (productPayload(product, false, payload)) {
      status = runOperation(client, u"uninstall", payload, nullptr, nullptr, -1.0);
      status = retryWhileFailing(client, status, retryAfter, retries);
    }
  } else if (retry->parsed()) {
    int32_t result;
    client.resetOperation();
    if (retryProduct.empty()) {
      result = client.action(u"retry", u"");
    } else {
      result = productPayload(retryProduct, false, payload) ? client.action(u"retryv2", payload) : 1;
    }
    // A retry in a session of its own answers with the operation's result;
    // one that runs on the worker's thread reports through a completion.
    host::OperationState state = client.waitForEvent(0, 0);
    while (result == 0 && state.updates > 0 && !state.completed) state = client.waitForEvent(state.updates, 100);
    if (state.completed) {
      printCompletion(state);
      status = state.succeeded ? 0 : (state.result != 0 ? state.result : 1);
    } else {
      say(result == 0 ? "Result: succeeded" : "Result: failed (result " + std::to_string(result) + ")");
      say("Exit code: " + std::to_string(result));
      status = result;
    }
  } else if (launch->parsed()) {
    if (productPayload(product, false, payload)) {
      status = client.action(u"launchApp", payload);
      say(status == 0 ? "Launched." : "Launch failed (result " + std::to_string(status) + ")");
    }
  } else if (check->parsed()) {
    if (productPayload(product, false, payload)) {
      client.resetOperation();
      status = client.action(u"checkForUpdate", payload);
      host::OperationState state = client.waitForEvent(0, 0);
      for (int i = 0; status == 0 && !state.completed && i < 100; ++i) state = client.waitForEvent(state.updates, 100);
      if (status != 0) {
        say("Update check failed (result " + std::to_string(status) + ")");
      } else if (state.completed && !state.succeeded) {
        say("Update check failed (result " + std::to_string(state.result) + ")");
        status = state.result != 0 ? state.result : 1;
      } else {
        say(state.completionValue > 0.5f ? "An update is available." : "No update is available.");
      }
    }
  } else if (updates->parsed()) {
    std::u16string answer;
    bool answered = false;
    if (updatesProduct.empty() || productPayload(updatesProduct, false, payload)) {
      status = client.query(u"getAvailableUpdates", payload, answer, answered);
      if (status != 0) say("The update list failed (result " + std::to_string(status) + ")");
      else if (!answered || answer.empty()) say("No updates are available.");
      else std::fputs(u8(answer).c_str(), stdout);
    }
  } else if (enabled->parsed()) {
    std::u16string answer;
    bool answered = false;
    status = client.query(u"isProductUpdateEnabled", u"", answer, answered);
    if (status == 0) say("Product updates enabled: " + u8(answer));
    else say("The question failed (result " + std::to_string(status) + ")");
  }
  client.end();
  return status;
}
