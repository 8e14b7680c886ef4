#include "product_store.h"

#include "file_tree.h"
#include "logging/log_record.h"
#include "platform/platform.h"
#include "text_file.h"

#include <set>
#include <utility>
#include "utils/file_utils.h"

namespace draxel {

namespace {

// Plain texts, not string objects: a session that deletes itself on its own
// thread may still be finishing while the process exits and destroys its
// static objects.
const char16_t* const kManifestExtension = u".manifest";
const char16_t* const kRetryExtension = u".retry";
const char16_t* const kPendingExtension = u".pending";

std::vector<std::u16string> splitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  // A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A value must not hold a line break, which would start another line; an '=' may occur, as the
// readers split at the first one.
void put(std::u16string& text, const char16_t* key, const std::u16string& value) {
  text += key;
  text += u'=';
  text += value;
  text += u'\n';
}

bool endsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool isSafeRelativePath(const std::u16string& path) {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(u'/', start);
    const std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!isInstallableName(part)) return false;
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

bool ProductStore::open(bool create) {
  std::u16string folder;
  problem_.clear();
  if (!getProgramDataMakerFolder(folder) || !appendPath(folder, u"Draxel")) return false;
  // The records decide what an uninstall deletes and what a retry runs, as
  // root: a folder another user may change is never used, nor made in.
  std::u16string offending;
  bool trusted = ownFolderPath(folder, offending, true);
  if (trusted && (create ? !createDirectoryTree(folder) : !platform::isDirectory(folder))) return false;
  trusted = trusted && ownFolderPath(folder, offending);
  if (!trusted) {
    problem_ = u"The worker's state folder " + folder + u" is not used: " + offending + u" may be changed by others (" +
               kOwnFolderRule + u")";
    return false;
  }
  folder_ = folder;
  if (!create) return true;
  // A folder that is there but takes no files keeps no records: found now,
  // it is the state folder's result, not a failed copy half way.
  const std::string id = std::to_string(platform::currentProcessId()) + "-" + std::to_string(platform::currentThreadId());
  const std::u16string probe = file(u".probe-" + std::u16string(id.begin(), id.end()));
  platform::File written = platform::File::open(probe, platform::Access::Write, platform::Share::ReadWrite,
                                                platform::Disposition::CreateNew);
  if (!written) return false;
  written.close();
  platform::deleteFile(probe);
  return true;
}

std::u16string ProductStore::file(const std::u16string& name) const {
  std::u16string path = folder_;
  path += platform::pathSeparator();
  path += name;
  return path;
}

namespace {

// A record is read strictly: a line without '=', a key that is not the
// record's, or a key that may appear once appearing twice makes the whole
// record unreadable. The last of two lines never wins.
struct RecordReader {
  std::set<std::u16string> seen;
  bool once(const std::u16string& key) { return seen.insert(key).second; }
};

bool readCount(const std::u16string& value, uint32_t& out) {
  if (value.empty() || value.size() > 3) return false;
  uint32_t n = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + static_cast<uint32_t>(c - u'0');
  }
  out = n;
  return true;
}

enum class Line { Read, Unknown, Bad };

// One line of a manifest (or of the manifest inside a pending record).
Line readManifestLine(RecordReader& reader, const std::u16string& key, const std::u16string& value, Manifest& manifest) {
  const bool single = key == u"name" || key == u"version" || key == u"installDir" || key == u"updateDescription" ||
                      key == u"launchProgram" || key == u"createdInstallDir" || key == u"createdLevels" ||
                      key == u"sharedInstallDir";
  if (single && !reader.once(key)) return Line::Bad;
  if (key == u"name") manifest.name = value;
  else if (key == u"version") manifest.version = value;
  else if (key == u"installDir") manifest.installDir = value;
  else if (key == u"updateDescription") manifest.updateDescription = value;
  else if (key == u"launchProgram") manifest.launch.program = value;
  else if (key == u"launchArgument") manifest.launch.arguments.push_back(value);
  else if (key == u"blockingProcess") manifest.blockingProcesses.push_back(value);
  else if (key == u"createdInstallDir") manifest.createdInstallDir = value == u"1";
  else if (key == u"sharedInstallDir") manifest.sharedInstallDir = value == u"1";
  else if (key == u"createdLevels") { if (!readCount(value, manifest.createdLevels)) return Line::Bad; }
  // A manifest edited to point outside the install folder removes nothing there.
  else if (key == u"folder") { if (isSafeRelativePath(value)) manifest.folders.push_back(value); }
  else if (key == u"file") { if (isSafeRelativePath(value)) manifest.files.push_back(value); }
  else return Line::Unknown;
  return Line::Read;
}

// Splits a record into its lines' keys and values; false for a line
// without '='.
bool recordLines(const std::u16string& text, std::vector<std::pair<std::u16string, std::u16string>>& out) {
  for (const std::u16string& line : splitLines(text)) {
    const size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) return false;
    out.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return true;
}

std::u16string manifestText(const Manifest& manifest) {
  std::u16string text;
  put(text, u"name", manifest.name);
  put(text, u"version", manifest.version);
  put(text, u"installDir", manifest.installDir);
  put(text, u"updateDescription", manifest.updateDescription);
  put(text, u"launchProgram", manifest.launch.program);
  for (const std::u16string& argument : manifest.launch.arguments) put(text, u"launchArgument", argument);
  for (const std::u16string& process : manifest.blockingProcesses) put(text, u"blockingProcess", process);
  put(text, u"createdInstallDir", manifest.createdInstallDir ? u"1" : u"0");
  if (manifest.sharedInstallDir) put(text, u"sharedInstallDir", u"1");
  if (manifest.createdLevels > 1) {
    const std::string levels = std::to_string(manifest.createdLevels);
    put(text, u"createdLevels", std::u16string(levels.begin(), levels.end()));
  }
  for (const std::u16string& folder : manifest.folders) put(text, u"folder", folder);
  for (const std::u16string& path : manifest.files) put(text, u"file", path);
  return text;
}

}  // namespace

bool ProductStore::readManifest(const std::u16string& name, Manifest& out) const {
  if (!isUsableName(name)) return false;
  std::u16string text;
  if (!readTextFile(file(name + kManifestExtension), text, kNoLimit)) return false;
  std::vector<std::pair<std::u16string, std::u16string>> lines;
  if (!recordLines(text, lines)) return false;
  Manifest manifest;
  RecordReader reader;
  for (const auto& line : lines) {
    if (readManifestLine(reader, line.first, line.second, manifest) != Line::Read) return false;
  }
  if (manifest.name != name || manifest.installDir.empty()) return false;
  if (manifest.createdInstallDir && manifest.createdLevels == 0) manifest.createdLevels = 1;
  out = manifest;
  return true;
}

bool ProductStore::writeManifest(const Manifest& manifest) const {
  return writeRecordFile(file(manifest.name + kManifestExtension), manifestText(manifest));
}

void ProductStore::removeManifest(const std::u16string& name) const {
  if (isUsableName(name)) platform::removeFile(file(name + kManifestExtension));
}

std::vector<std::u16string> ProductStore::installedNames() const {
  std::vector<std::u16string> names;
  // Goes by file names alone, so a name listed here can still fail in readManifest. A leftover
  // "App.manifest.new" does not end in the extension and is passed over.
  for (const std::u16string& entry : platform::listFolder(folder_, u"")) {
    const std::u16string extension = kManifestExtension;
    if (!endsWith(entry, extension)) continue;
    const std::u16string name = entry.substr(0, entry.size() - extension.size());
    if (isUsableName(name)) names.push_back(name);
  }
  return names;
}

bool ProductStore::writeRetry(const std::u16string& name, Operation operation, const std::u16string& payload) const {
  if (!isUsableName(name)) return false;
  std::u16string text = operation == Operation::Install ? u"install\n" : u"uninstall\n";
  // The worker reads no credential from a request (it downloads nothing),
  // so a retry never needs one: the values of the elements that the log
  // masks are not kept either.
  std::u16string request = payload;
  ostrel::maskCredentials(request);
  text += request;
  return writeRecordFile(file(name + kRetryExtension), text) && writeRecordFile(file(u"last-failed"), name);
}

bool ProductStore::readRetry(const std::u16string& name, Operation& operation, std::u16string& payload) const {
  if (!isUsableName(name)) return false;
  std::u16string text;
  if (!readTextFile(file(name + kRetryExtension), text, kNoLimit)) return false;
  const size_t end = text.find(u'\n');
  if (end == std::u16string::npos) return false;
  const std::u16string kind = text.substr(0, end);
  if (kind == u"install") operation = Operation::Install;
  else if (kind == u"uninstall") operation = Operation::Uninstall;
  else return false;
  payload = text.substr(end + 1);
  return true;
}

void ProductStore::removeRetry(const std::u16string& name) const {
  if (!isUsableName(name)) return;
  platform::removeFile(file(name + kRetryExtension));
  // Another product may have failed since; its mark has to stay.
  if (lastFailed() == name) platform::removeFile(file(u"last-failed"));
}

std::u16string ProductStore::lastFailed() const {
  std::u16string name;
  if (!readTextFile(file(u"last-failed"), name)) return std::u16string();
  // A damaged or edited file counts as no failure, since the name would go on to form a path.
  return isUsableName(name) ? name : std::u16string();
}

bool ProductStore::writePending(const PendingInstall& pending) const {
  if (!isUsableName(pending.manifest.name)) return false;
  std::u16string text = manifestText(pending.manifest);
  put(text, u"phase", pending.committing ? u"commit" : u"copy");
  const std::string levels = std::to_string(pending.createdRoot);
  put(text, u"createdRoot", std::u16string(levels.begin(), levels.end()));
  for (const std::u16string& folder : pending.createdFolders) put(text, u"createdFolder", folder);
  for (const std::u16string& path : pending.staged) put(text, u"staged", path);
  return writeRecordFile(file(pending.manifest.name + kPendingExtension), text);
}

bool ProductStore::readPending(const std::u16string& name, PendingInstall& out) const {
  if (!isUsableName(name)) return false;
  std::u16string text;
  if (!readTextFile(file(name + kPendingExtension), text, kNoLimit)) return false;
  std::vector<std::pair<std::u16string, std::u16string>> lines;
  if (!recordLines(text, lines)) return false;
  PendingInstall pending;
  RecordReader reader;
  for (const auto& line : lines) {
    const std::u16string& key = line.first;
    const std::u16string& value = line.second;
    const Line read = readManifestLine(reader, key, value, pending.manifest);
    if (read == Line::Bad) return false;
    if (read == Line::Read) continue;
    if ((key == u"phase" || key == u"createdRoot") && !reader.once(key)) return false;
    if (key == u"phase") pending.committing = value == u"commit";
    else if (key == u"createdRoot") { if (!readCount(value, pending.createdRoot)) return false; }
    // The manifest's rule: nothing outside the install folder.
    else if (key == u"createdFolder") { if (isSafeRelativePath(value)) pending.createdFolders.push_back(value); }
    // The n-th staged line is the n-th staged copy: one that cannot be
    // used keeps its place.
    else if (key == u"staged") pending.staged.push_back(isSafeRelativePath(value) ? value : std::u16string());
    else return false;
  }
  if (pending.manifest.name != name || pending.manifest.installDir.empty()) return false;
  if (pending.manifest.createdInstallDir && pending.manifest.createdLevels == 0) pending.manifest.createdLevels = 1;
  out = pending;
  return true;
}

void ProductStore::removePending(const std::u16string& name) const {
  if (isUsableName(name)) platform::removeFile(file(name + kPendingExtension));
}

std::u16string ProductStore::setting(const std::u16string& key) const {
  std::u16string text;
  // A missing file and a missing key both give an empty text, which the callers take as their
  // default.
  if (!readTextFile(file(u"Draxel.ini"), text)) return std::u16string();
  const std::u16string prefix = key + u"=";
  for (const std::u16string& line : splitLines(text)) {
    // The first match wins, from the start of the line and to the letter: "Key = 1" with a blank
    // is not found for Key.
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::u16string();
}

bool ProductStore::updatesEnabled() const {
  const std::u16string value = setting(u"UpdatesEnabled");
  // Updates are on unless turned off in one of these spellings; a missing setting or "False"
  // leaves them on.
  return !(value == u"0" || value == u"false" || value == u"no");
}

uint32_t ProductStore::lockWaitSeconds() const {
  const std::u16string value = setting(u"InstallLockWaitSeconds");
  // Six digits at most keep the sum within 32 bits; anything longer falls back to 30 and is not
  // cut to the limit.
  if (value.empty() || value.size() > 6) return 30;
  uint32_t seconds = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return 30;
    seconds = seconds * 10 + static_cast<uint32_t>(c - u'0');
  }
  // An hour at most: "7200" gives 3600, "0" stays 0 and "45s" has already returned 30.
  return seconds > 3600 ? 3600 : seconds;
}

}  // namespace draxel
