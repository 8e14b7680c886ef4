#include "product_store.h"

#include "logging/log_record.h"
#include "platform/platform.h"
#include "text_file.h"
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
  if (path.empty() || path[0] == u'/' || path[0] == u'\\' || path.find(u':') != std::u16string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find_first_of(u"/\\", start);
    const std::u16string part = path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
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
  return true;
}

std::u16string ProductStore::file(const std::u16string& name) const {
  std::u16string path = folder_;
  path += platform::pathSeparator();
  path += name;
  return path;
}

namespace {

// One line of a manifest (or of the manifest inside a pending record);
// false for a key that is not the manifest's.
bool readManifestLine(const std::u16string& key, const std::u16string& value, Manifest& manifest) {
  if (key == u"name") manifest.name = value;
  else if (key == u"version") manifest.version = value;
  else if (key == u"installDir") manifest.installDir = value;
  else if (key == u"updateDescription") manifest.updateDescription = value;
  else if (key == u"launchProgram") manifest.launch.program = value;
  else if (key == u"launchArgument") manifest.launch.arguments.push_back(value);
  else if (key == u"blockingProcess") manifest.blockingProcesses.push_back(value);
  else if (key == u"createdInstallDir") manifest.createdInstallDir = value == u"1";
  // A manifest edited to point outside the install folder removes nothing there.
  else if (key == u"folder") { if (isSafeRelativePath(value)) manifest.folders.push_back(value); }
  else if (key == u"file") { if (isSafeRelativePath(value)) manifest.files.push_back(value); }
  else return false;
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
  for (const std::u16string& folder : manifest.folders) put(text, u"folder", folder);
  for (const std::u16string& path : manifest.files) put(text, u"file", path);
  return text;
}

}  // namespace

bool ProductStore::readManifest(const std::u16string& name, Manifest& out) const {
  if (!isUsableName(name)) return false;
  std::u16string text;
  if (!readTextFile(file(name + kManifestExtension), text)) return false;
  Manifest manifest;
  for (const std::u16string& line : splitLines(text)) {
    const size_t equals = line.find(u'=');
    if (equals != std::u16string::npos) readManifestLine(line.substr(0, equals), line.substr(equals + 1), manifest);
  }
  if (manifest.name != name || manifest.installDir.empty()) return false;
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
  if (!readTextFile(file(name + kRetryExtension), text)) return false;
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
  if (lastFailed() == name) platform::removeFile(file(u"last-failed"));
}

std::u16string ProductStore::lastFailed() const {
  std::u16string name;
  if (!readTextFile(file(u"last-failed"), name)) return std::u16string();
  return isUsableName(name) ? name : std::u16string();
}

bool ProductStore::writePending(const PendingInstall& pending) const {
  if (!isUsableName(pending.manifest.name)) return false;
  std::u16string text = manifestText(pending.manifest);
  put(text, u"phase", pending.committing ? u"commit" : u"copy");
  put(text, u"createdRoot", pending.createdRoot ? u"1" : u"0");
  for (const std::u16string& folder : pending.createdFolders) put(text, u"createdFolder", folder);
  for (const std::u16string& path : pending.staged) put(text, u"staged", path);
  return writeRecordFile(file(pending.manifest.name + kPendingExtension), text);
}

bool ProductStore::readPending(const std::u16string& name, PendingInstall& out) const {
  if (!isUsableName(name)) return false;
  std::u16string text;
  if (!readTextFile(file(name + kPendingExtension), text)) return false;
  PendingInstall pending;
  for (const std::u16string& line : splitLines(text)) {
    const size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) continue;
    const std::u16string key = line.substr(0, equals);
    const std::u16string value = line.substr(equals + 1);
    if (readManifestLine(key, value, pending.manifest)) continue;
    if (key == u"phase") pending.committing = value == u"commit";
    else if (key == u"createdRoot") pending.createdRoot = value == u"1";
    // The manifest's rule: nothing outside the install folder.
    else if (key == u"createdFolder" && isSafeRelativePath(value)) pending.createdFolders.push_back(value);
    else if (key == u"staged" && isSafeRelativePath(value)) pending.staged.push_back(value);
  }
  if (pending.manifest.name != name || pending.manifest.installDir.empty()) return false;
  out = pending;
  return true;
}

void ProductStore::removePending(const std::u16string& name) const {
  if (isUsableName(name)) platform::removeFile(file(name + kPendingExtension));
}

std::u16string ProductStore::setting(const std::u16string& key) const {
  std::u16string text;
  if (!readTextFile(file(u"Draxel.ini"), text)) return std::u16string();
  const std::u16string prefix = key + u"=";
  for (const std::u16string& line : splitLines(text)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return std::u16string();
}

bool ProductStore::updatesEnabled() const {
  const std::u16string value = setting(u"UpdatesEnabled");
  return !(value == u"0" || value == u"false" || value == u"no");
}

uint32_t ProductStore::lockWaitSeconds() const {
  const std::u16string value = setting(u"InstallLockWaitSeconds");
  if (value.empty() || value.size() > 6) return 30;
  uint32_t seconds = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return 30;
    seconds = seconds * 10 + static_cast<uint32_t>(c - u'0');
  }
  return seconds > 3600 ? 3600 : seconds;
}

}  // namespace draxel
