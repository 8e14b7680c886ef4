#include "worker_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "file_tree.h"
#include "install_lock.h"
#include "platform/platform.h"
#include "results.h"
#include "utils/file_utils.h"
#include "xml/xml_escape.h"

namespace draxel {

namespace {

// Folds A to Z and nothing else; letters outside ASCII must match exactly.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// std::to_string gives ASCII digits here, so widening them one by one is a correct conversion.
std::u16string decimal(uint32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string decimalText(size_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// Removes the folders (relative, parents first), children first, as far as
// they are empty; never through a link.
void removeFolders(FolderWalk& walk, const std::vector<std::u16string>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::u16string leaf;
    const platform::Folder* in = walk.parentOf(*it, leaf);
    if (in != nullptr) in->removeFolder(leaf);
  }
}

// Removes the last levels of path that an install made, the folder itself
// first, as far as they are empty.
void removeMadeLevels(const std::u16string& path, uint32_t levels) {
  std::u16string current = path;
  const std::u16string separators = std::u16string(u"/") + platform::pathSeparator();
  for (uint32_t i = 0; i < levels; ++i) {
    while (current.size() > 1 && separators.find(current.back()) != std::u16string::npos) current.pop_back();
    const size_t cut = current.find_last_of(separators);
    if (cut == std::u16string::npos || cut + 1 >= current.size()) return;
    const std::u16string leaf = current.substr(cut + 1);
    std::u16string parent = current.substr(0, cut);
    // "/x" and "C:\x": the parent is the root itself.
    if (parent.empty() || (parent.size() == 2 && parent[1] == u':')) parent += current[cut];
    const platform::Folder folder = platform::Folder::openPath(parent);
    if (!folder || !folder.removeFolder(leaf)) return;
    current = parent;
  }
}

// The staged copies in the staging folder: copy i is "<i / kStageBucket>/<i>",
// so that no folder there holds more than kStageBucket entries (a folder of
// tens of thousands makes every create and rename in it slower, where cp
// makes its files in the payload's own small folders). The folder in use is
// kept open: copies are made and placed in their order.
constexpr size_t kStageBucket = 128;

class StagedCopies {
 public:
  explicit StagedCopies(const platform::Folder& stage) : stage_(stage) {}

  static std::u16string nameOf(size_t i) { return decimalText(i); }

  // The folder that holds copy i, made first when make is set; null when
  // it is not there (an interrupted run of an earlier worker kept its
  // copies in the staging folder itself: the caller looks there).
  const platform::Folder* folderOf(size_t i, bool make) {
    const size_t bucket = i / kStageBucket;
    if (bucket == index_ && (held_ || !make)) return held_ ? &held_ : nullptr;
    held_ = platform::Folder();
    index_ = bucket;
    if (make) stage_.makeFolder(decimalText(bucket), 0700);
    held_ = stage_.openFolder(decimalText(bucket));
    return held_ ? &held_ : nullptr;
  }

  // Removes the copies from..count-1 and then the folders of the first
  // count copies, as far as they are empty. flatToo also removes copies of
  // an earlier worker's layout.
  void remove(size_t from, size_t count, bool flatToo = false) {
    for (size_t i = from; i < count; ++i) {
      const platform::Folder* in = folderOf(i, false);
      if (in != nullptr) in->removeFile(nameOf(i));
      if (flatToo) stage_.removeFile(nameOf(i));
    }
    // Released first: Windows keeps a folder that is held from going.
    held_ = platform::Folder();
    index_ = SIZE_MAX;
    for (size_t bucket = 0; bucket * kStageBucket < count; ++bucket) stage_.removeFolder(decimalText(bucket));
  }

 private:
  const platform::Folder& stage_;
  platform::Folder held_;
  size_t index_ = SIZE_MAX;
};

// The folder part of a relative path ("" for a file at the top).
std::u16string parentOf(const std::u16string& relative) {
  const size_t slash = relative.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
}

// Empties a staging folder that an earlier run left (its copies and their
// folders).
void clearStaging(const platform::Folder& stage) {
  std::vector<std::u16string> names, odd;
  if (!stage.list(names, odd)) return;
  for (const std::u16string& name : names) {
    if (stage.removeFile(name)) continue;
    {
      platform::Folder bucket = stage.openFolder(name);
      std::vector<std::u16string> inner, innerOdd;
      if (bucket && bucket.list(inner, innerOdd)) {
        for (const std::u16string& file : inner) bucket.removeFile(file);
      }
    }
    stage.removeFolder(name);
  }
}

// A request that names no install folder, for a product that is installed:
// it goes into the folder the product is installed in.
std::u16string inInstalledFolder(const ProductStore& store, const std::u16string& request) {
  // A product without a name, a record or a recorded folder gets its request back unchanged, and
  // readInstallRequest then judges it as it stands.
  const std::u16string name = productNameOf(request);
  Manifest manifest;
  if (name.empty() || !store.readManifest(name, manifest) || manifest.installDir.empty()) return request;
  return withInstallDir(request, manifest.installDir);
}

}  // namespace

// Compares without regard to ASCII case and lets the list leave out ".exe": "editor" matches a
// running "Editor.EXE". The result uses the spelling of the blocking list, in its order, and an
// entry appears once however many of its processes run.
std::vector<std::u16string> findRunning(const std::vector<std::u16string>& blocking,
                                        const std::vector<std::u16string>& running) {
  std::vector<std::u16string> found;
  for (const std::u16string& name : blocking) {
    for (const std::u16string& process : running) {
      if (equalNoCase(name, process) || equalNoCase(name + u".exe", process)) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

// Builds the error document that goes out with kConflictingProcesses. Names pass through escapeXml
// because markup characters in them would break the document.
std::u16string conflictDocument(const std::vector<std::u16string>& names) {
  std::u16string document = u"<errorData><conflictingProcesses>";
  for (const std::u16string& name : names) document += u"<process>" + escapeXml(name) + u"</process>";
  return document + u"</conflictingProcesses></errorData>";
}

WorkerSession::WorkerSession(VeskinLogCallback log, int32_t mode) : mode_(mode) {
  log_.attach(log);
  storeOpen_ = store_.open();
  log_.write(kInfo, u"Draxel session opened (mode %d)", static_cast<int>(mode_));
  if (!storeOpen_) stateFolderMissing();
}

bool WorkerSession::stateFolderMissing() const {
  if (storeOpen_) return false;
  if (!store_.problem().empty()) {
    log_.write(kError, u"%s", store_.problem().c_str());
  } else if (!store_.folder().empty()) {
    log_.write(kError, u"The worker's state folder %s cannot be created or written", store_.folder().c_str());
  } else {
    log_.write(kError, u"The worker's state folder cannot be created");
  }
  return true;
}

// Ends the session and tells the caller who frees it. True means that no operation thread is left
// and the caller does so; false means that the call came from the operation's own thread, which
// deletes the session once its job returns.
bool WorkerSession::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Set before the join, so that a running copy or pause ends early instead of holding the host
  // until the whole operation is done.
  cancel_ = true;
  const bool ownThread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  if (!ownThread && thread_.joinable()) thread_.join();
  log_.write(kInfo, u"Draxel session closed");
  // From here on progress() and sendCompletion() send nothing, even when the job still has to
  // unwind on this thread.
  silent_ = true;
  log_.detach();
  if (!ownThread) return true;
  // The host ended its workflow from inside an event: this thread still
  // has to return through the library's code after the host unloads it.
  platform::pinLibraryOf(reinterpret_cast<const void*>(&findRunning));
  *ownsSession_ = true;
  return false;
}

// Starts the job on the session's thread. kSuccess means that it was started; its own result
// arrives later through the completion event. The mutex keeps two callers from both finding the
// session idle.
template <typename Job>
int32_t WorkerSession::runAsync(DraxelEventCallback events, Job job) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (busy_) {
    log_.write(kWarn, u"Another operation is still running");
    return kBusy;
  }
  if (thread_.joinable()) {
    // The previous operation has reported its completion; its thread only
    // returns from that call. Called from inside that very call, it cannot
    // wait for itself: it lets the thread end on its own.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
  // Kept for retry(), which has no callback parameter. A null argument leaves the earlier callback
  // in place.
  if (events != nullptr) events_ = events;
  // Set before the thread exists, so that the next caller sees the operation at once. Clearing
  // cancel_ keeps an earlier cancel from ending this run.
  busy_ = true;
  cancel_ = false;
  // Each run has its own flag, and the thread holds a share of it. It can therefore read the flag
  // after its job even when the session has been deleted by then. stop() sets the flag through
  // ownsSession_.
  auto owns = std::make_shared<std::atomic<bool>>(false);
  ownsSession_ = owns;
  thread_ = std::thread([this, job, owns]() {
    try {
      job();
    } catch (...) {
      // Out of memory half way: no exception may end the process from here.
      log_.write(kError, u"The operation stopped on an unexpected failure");
      // The job may have stopped before complete() cleared this; left set, it would make the
      // session answer kBusy from then on.
      busy_ = false;
    }
    // Nothing of the session is touched here unless this thread owns it: a
    // thread that let a retry start in its event may outlive the session.
    if (*owns) {
      // Detached first because the session's destructor destroys thread_, and destroying a
      // joinable std::thread terminates the process.
      thread_.detach();
      delete this;
    }
  });
  return kSuccess;
}

// ---- Events ------------------------------------------------------------------

void WorkerSession::sendWaiting(DraxelEventCallback events, uint32_t seconds, uint32_t holder) const {
  if (events == nullptr || silent_) return;
  DraxelWorkerEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = kEventWaiting;
  event.value1 = static_cast<float>(seconds);
  event.value2 = static_cast<float>(holder);  // a process id is exact in a float (below 2^24)
  events(&event);
}

void WorkerSession::progress(DraxelEventCallback events, double fraction, size_t done, size_t total) {
  if (events == nullptr || silent_) return;
  // Coalesced: one event per percent, or per 50 ms while the percent
  // stands still (a large file), besides the first and the last. An event
  // per file of a payload of many small ones would cost the copy a
  // thread switch into the host each.
  const int percent = fraction >= 1.0 ? 100 : fraction > 0.0 ? static_cast<int>(fraction * 100.0) : 0;
  const auto now = std::chrono::steady_clock::now();
  const bool changed = done != progressDone_ || fraction != progressFraction_;
  const bool send = (done == 0 && fraction <= 0.0) || percent != progressPercent_ ||
                    (done == total && done != progressDone_) ||
                    (changed && now - progressSent_ >= std::chrono::milliseconds(50));
  if (!send) return;
  progressPercent_ = percent;
  progressSent_ = now;
  progressDone_ = done;
  progressFraction_ = fraction;
  DraxelWorkerEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = DRAXEL_EVENT_PROGRESS;
  event.value1 = static_cast<float>(fraction);
  event.value2 = static_cast<float>(done);
  event.value3 = static_cast<float>(total);
  events(&event);
}

// Ends an operation: frees the session for the next one, sends the completion and hands the result
// back, which a retry without a callback returns to its caller. After the event the session may be
// gone, so nothing here touches a member any more.
int32_t WorkerSession::complete(DraxelEventCallback events, int32_t result, const std::u16string& errorDocument) {
  // Done before the event goes out: whoever receives it may start the next
  // operation at once (a retry, say).
  busy_ = false;
  sendCompletion(events, result, result == kSuccess ? 1.0f : 0.0f, errorDocument);
  return result;
}

void WorkerSession::sendCompletion(DraxelEventCallback events, int32_t result, float value1,
                                   const std::u16string& errorDocument) const {
  if (events == nullptr || silent_) return;
  DraxelWorkerEvent event;
  std::memset(&event, 0, sizeof event);
  event.type = result == kSuccess ? DRAXEL_EVENT_SUCCEEDED : DRAXEL_EVENT_FAILED;
  event.result = result;
  event.value1 = value1;
  // Points into the caller's string, so it is valid during the callback; a host that needs the
  // text later has to copy it.
  event.errorDocument = errorDocument.empty() ? nullptr : reinterpret_cast<const VeskinChar*>(errorDocument.c_str());
  events(&event);
}

// Waits in slices of at most 10 ms so that a cancel is noticed quickly: 25 ms becomes sleeps of
// about 10, 10 and 5. False means cancelled, also when the cancel came before the call.
bool WorkerSession::pause(uint32_t ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cancel_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
  }
  return false;
}

// ---- Install -------------------------------------------------------------------

int32_t WorkerSession::install(const std::u16string& given, DraxelEventCallback events) {
  const std::u16string request = storeOpen_ ? inInstalledFolder(store_, given) : given;
  ProductDescription product;
  std::u16string error;
  if (!readInstallRequest(request, product, error)) {
    log_.write(kError, u"Install request refused: %s", error.c_str());
    return kBadRequest;
  }
  if (stateFolderMissing()) return kNoStateFolder;
  // Refused at once when the record says so already; the operation asks
  // again under the lock, where no other installer can change the record.
  Manifest installed;
  if (store_.readManifest(product.name, installed) && refusesDowngrade(product, installed, false)) return kNewerInstalled;
  return runAsync(events, [this, request, events]() { installNow(request, events); });
}

int32_t WorkerSession::installNow(const std::u16string& request, DraxelEventCallback events) {
  ProductDescription product;
  std::u16string error;
  if (!readInstallRequest(request, product, error)) {
    log_.write(kError, u"Install request refused: %s", error.c_str());
    return complete(events, kBadRequest);
  }
  log_.write(kInfo, u"Installing %s %s into %s (language %s, delete user preferences: %s)", product.name.c_str(),
             product.version.c_str(), product.installDir.c_str(), product.installLanguage.c_str(),
             product.deleteUserPreferences ? u"true" : u"false");
  std::u16string document;
  int32_t result;
  {
    InstallLock lock(store_.folder());
    result = lockFor(lock, product.name, u"install", events, document);
    if (result == kSuccess) {
      undoLeftovers(product.name);
      const std::vector<std::u16string> blocked =
          findRunning(product.blockingProcesses, platform::runningProcessNames());
      result = blocked.empty() ? copyProduct(product, events) : kConflictingProcesses;
      if (result == kConflictingProcesses) {
        logBlocked(product.name, blocked);
        document = conflictDocument(blocked);
      }
    }
  }
  // The lock is free before the completion goes out: whoever receives it
  // may start the next operation at once.
  if (result == kSuccess) {
    store_.removeRetry(product.name);
    return complete(events, kSuccess);
  }
  // A refused downgrade is refused again by a retry: nothing to keep.
  if (result != kNewerInstalled) store_.writeRetry(product.name, Operation::Install, request);
  return complete(events, result, document);
}

void WorkerSession::logBlocked(const std::u16string& name, const std::vector<std::u16string>& blocked) const {
  for (const std::u16string& process : blocked) {
    log_.write(kError, u"%s cannot change while %s is running", name.c_str(), process.c_str());
  }
}

int32_t WorkerSession::lockFor(InstallLock& lock, const std::u16string& name, const char16_t* operation,
                               DraxelEventCallback events, std::u16string& errorDocument) {
  LockHolder self;
  self.product = name;
  self.operation = operation;
  self.process = platform::currentProcessId();
  platform::executablePath(self.program);
  LockHolder holder;
  InstallLock::Outcome outcome = lock.take(self, 0, cancel_, holder);
  if (outcome == InstallLock::Outcome::Busy) {
    const uint32_t seconds = store_.lockWaitSeconds();
    if (holder.product.empty()) {
      log_.write(kInfo, u"Waiting up to %d s for another installation to finish", static_cast<int>(seconds));
    } else {
      log_.write(kInfo, u"Waiting up to %d s for the installation of %s by process %d (%s)", static_cast<int>(seconds),
                 holder.product.c_str(), static_cast<int>(holder.process), holder.operation.c_str());
    }
    // Once, as the wait begins: the host can say whom it waits for (the
    // holder's note names the product and the operation).
    sendWaiting(events, seconds, holder.process);
    outcome = lock.take(self, seconds * 1000, cancel_, holder);
  }
  switch (outcome) {
    case InstallLock::Outcome::Taken:
      return kSuccess;
    case InstallLock::Outcome::Unavailable:
      // Degraded for this operation only: the next one tries again. A lock
      // that someone else made is never waited on (they could hold it for
      // ever): going ahead without it costs only the ordering.
      if (platform::lastError() == platform::kErrorInvalidOwner) {
        log_.write(kWarn, u"The install lock %s was made by another user or lets others take it; it is not used, and "
                          u"the %s of %s goes ahead without it", lock.objectName().c_str(), operation, name.c_str());
      } else {
        log_.write(kWarn, u"The install lock %s cannot be taken (error %d); the %s of %s goes ahead without it",
                   lock.objectName().c_str(), static_cast<int>(platform::lastError()), operation, name.c_str());
      }
      return kSuccess;
    case InstallLock::Outcome::Cancelled:
      log_.write(kError, u"The %s of %s was cancelled while it waited for another installation", operation,
                 name.c_str());
      return kCancelled;
    case InstallLock::Outcome::Busy:
      break;
  }
  const std::u16string product = holder.product.empty() ? u"an unknown product" : holder.product;
  const std::u16string program = holder.program.empty() ? u"unknown program" : holder.program;
  log_.write(kError, u"Another installation is in progress: %s (%s, process %d, %s); %s was not changed",
             product.c_str(), holder.operation.empty() ? u"operation unknown" : holder.operation.c_str(),
             static_cast<int>(holder.process), program.c_str(), name.c_str());
  errorDocument = u"<errorData><installationInProgress><product>" + escapeXml(holder.product) +
                  u"</product><operation>" + escapeXml(holder.operation) + u"</operation><process>" +
                  decimal(holder.process) +
                  u"</process><program>" + escapeXml(holder.program) +
                  u"</program></installationInProgress></errorData>";
  return kInstallInProgress;
}

void WorkerSession::undoLeftovers(const std::u16string& name) {
  PendingInstall pending;
  if (store_.readPending(name, pending)) {
    const std::u16string& rootPath = pending.manifest.installDir;
    platform::Folder root = platform::Folder::openPath(rootPath);
    platform::Folder stage = root ? root.openFolder(kStageFolder) : platform::Folder();
    FolderWalk walk(root);
    {
      StagedCopies copies(stage);
      if (pending.committing) {
        // The new version was being moved into place: finish that, and keep
        // the record the commit would have written.
        log_.write(kWarn, u"Finishing the interrupted install of %s in %s", name.c_str(), rootPath.c_str());
        for (size_t i = 0; stage && i < pending.staged.size(); ++i) {
          std::u16string leaf;
          platform::EntryStatus status;
          const platform::Folder* in = copies.folderOf(i, false);
          const platform::Folder& from = in != nullptr ? *in : stage;
          if (pending.staged[i].empty() || !from.status(StagedCopies::nameOf(i), status) ||
              status.kind != platform::FileKind::Regular) {
            continue;
          }
          const platform::Folder* parent = walk.parentOf(pending.staged[i], leaf);
          if (parent != nullptr) from.rename(StagedCopies::nameOf(i), *parent, leaf, true);
        }
        if (stage) copies.remove(pending.staged.size(), pending.staged.size());
        store_.writeManifest(pending.manifest);
      } else {
        log_.write(kWarn, u"Undoing what an interrupted install of %s left in %s", name.c_str(), rootPath.c_str());
        if (stage) copies.remove(0, pending.staged.size(), true);
        // Files of folders that the install made went straight into place.
        const std::set<std::u16string> made(pending.createdFolders.begin(), pending.createdFolders.end());
        for (const std::u16string& file : pending.staged) {
          if (pending.createdRoot == 0 && made.count(parentOf(file)) == 0) continue;
          std::u16string leaf;
          const platform::Folder* in = walk.parentOf(file, leaf);
          if (in != nullptr) in->removeFile(leaf);
        }
        removeFolders(walk, pending.createdFolders);
      }
    }
    stage = platform::Folder();
    if (root) root.removeFolder(kStageFolder);
    walk.reset();
    root = platform::Folder();
    if (!pending.committing) removeMadeLevels(rootPath, pending.createdRoot);
    store_.removePending(name);
  }
  Manifest manifest;
  if (!store_.readManifest(name, manifest)) return;
  platform::Folder root = platform::Folder::openPath(manifest.installDir);
  platform::Folder aside = root ? root.openFolder(kSetAsideFolder) : platform::Folder();
  if (!aside) return;
  FolderWalk walk(root);
  size_t restored = 0;
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    platform::EntryStatus status;
    if (!aside.status(decimalText(i), status) || status.kind == platform::FileKind::Missing) continue;
    std::u16string leaf;
    const platform::Folder* parent = walk.parentOf(manifest.files[i], leaf);
    if (parent != nullptr && aside.rename(decimalText(i), *parent, leaf, false)) ++restored;
  }
  aside = platform::Folder();
  root.removeFolder(kSetAsideFolder);
  if (restored > 0) {
    log_.write(kWarn, u"Put back %d file(s) that an interrupted uninstall of %s had set aside",
               static_cast<int>(restored), name.c_str());
  }
}

bool WorkerSession::refusesDowngrade(const ProductDescription& product, const Manifest& installed, bool tell) const {
  // A version recorded before versions had to be dotted numbers cannot be
  // ordered: any version replaces it.
  if (!isDottedVersion(installed.version)) return false;
  const int order = compareVersions(product.version, installed.version);
  if (order > 0) return false;
  if (order == 0) {
    if (!tell) return false;
    // The same version again is a repair, as msiexec's reinstall: every
    // file of the payload is copied anew.
    log_.write(kInfo, u"%s %s is installed; the same version is installed again (a repair)", product.name.c_str(),
               installed.version.c_str());
    return false;
  }
  if (product.allowDowngrade) {
    if (!tell) return false;
    log_.write(kWarn, u"Downgrading %s from %s to %s, as the request allows (AllowDowngrade)", product.name.c_str(),
               installed.version.c_str(), product.version.c_str());
    return false;
  }
  log_.write(kError, u"%s %s is installed, which is newer than %s; a lower version replaces it only when the request "
                     u"allows a downgrade (veskin-host --allow-downgrade, RequestInfo/AllowDowngrade true); nothing "
                     u"was changed", product.name.c_str(), installed.version.c_str(), product.version.c_str());
  return true;
}

bool WorkerSession::acceptInstallFolder(const platform::Folder& root, const std::u16string& path, bool shared) const {
  const platform::FolderTrust trust = root.trust();
  if (shared && trust != platform::FolderTrust::Own) {
    log_.write(kWarn, u"The install folder %s may be changed by other users; the product's description accepts that",
               path.c_str());
    return true;
  }
  switch (trust) {
    case platform::FolderTrust::Own:
      return true;
    case platform::FolderTrust::OtherOwner:
      log_.write(kError, u"The install folder %s belongs to another user; the worker installs only into folders that "
                         u"the system or the installing user owns", path.c_str());
      return false;
    case platform::FolderTrust::WritableByOthers:
      log_.write(kError, u"The install folder %s may be changed by other users (group or world writable); the worker "
                         u"installs only into folders that nobody else may change", path.c_str());
      return false;
  }
  return false;
}

int32_t WorkerSession::copyProduct(const ProductDescription& product, DraxelEventCallback events) {
  PayloadTree tree;
  std::u16string where;
  switch (listPayload(product.payload, tree, where)) {
    case PayloadProblem::None:
      break;
    case PayloadProblem::NotAFile:
      log_.write(kError, u"%s in the payload is neither a file nor a folder (a link, pipe, socket or device); "
                         u"only files and folders are installed", where.c_str());
      return kBadRequest;
    case PayloadProblem::BadName:
      log_.write(kError, u"The payload entry %s has a name that the worker cannot install and record (a control "
                         u"character, no valid UTF-8, or %s or %s, which the worker keeps for itself); nothing is "
                         u"installed", where.c_str(), kStageFolder, kSetAsideFolder);
      return kBadRequest;
    case PayloadProblem::Unreadable:
      log_.write(kError, u"The payload folder %s cannot be read (at %s, error %d); nothing is installed",
                 product.payload.c_str(), where.c_str(), static_cast<int>(platform::lastError()));
      return kFileFailed;
  }
  Manifest previous;
  const bool update = store_.readManifest(product.name, previous);
  if (update && refusesDowngrade(product, previous, true)) return kNewerInstalled;
  const bool sameFolder = update && previous.installDir == product.installDir;
  std::set<std::u16string> ours;
  if (sameFolder) ours.insert(previous.files.begin(), previous.files.end());

  Manifest manifest;
  manifest.name = product.name;
  manifest.version = product.version;
  manifest.installDir = product.installDir;
  manifest.updateDescription = product.updateDescription;
  manifest.launch = product.launch;
  manifest.blockingProcesses = product.blockingProcesses;
  manifest.sharedInstallDir = product.sharedInstallDir;
  manifest.createdInstallDir = sameFolder && previous.createdInstallDir;
  manifest.createdLevels = manifest.createdInstallDir ? previous.createdLevels : 0;

  // The install folder, held open from here on: every file goes in
  // relative to it, and nothing below it is reached through a link.
  size_t missing = 0;
  platform::Folder root = platform::Folder::openPath(product.installDir, false, &missing);
  if (!root && missing == 0) {
    log_.write(kError, u"The install folder %s cannot be opened (error %d): a part of it is no folder, or a link "
                       u"that neither the system nor this user owns", product.installDir.c_str(),
               static_cast<int>(platform::lastError()));
    return kFileFailed;
  }
  if (root && !acceptInstallFolder(root, product.installDir, product.sharedInstallDir)) return kUnsafeInstallDir;

  // What this install will change, noted before it changes anything: a
  // later operation undoes it should this process be killed half way.
  PendingInstall pending;
  pending.manifest = manifest;
  pending.createdRoot = static_cast<uint32_t>(missing);
  const std::set<std::u16string> previousFolders(previous.folders.begin(), previous.folders.end());
  std::set<std::u16string> toCreate;
  FolderWalk target(root);
  const auto parentPath = [](const std::u16string& relative) {
    const size_t slash = relative.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
  };
  const bool rootIsNew = !root;
  const auto isNew = [&](const std::u16string& folder) { return rootIsNew || toCreate.count(folder) != 0; };
  for (const std::u16string& folder : tree.folders) {
    platform::EntryStatus status;
    std::u16string leaf;
    const std::u16string parent = parentPath(folder);
    if (!isNew(parent)) {
      const platform::Folder* in = target.parentOf(folder, leaf);
      if (in == nullptr || !in->status(leaf, status)) {
        log_.write(kError, u"%s in the install folder cannot be looked at; nothing is installed",
                   joinRelative(product.installDir, folder).c_str());
        return kFileFailed;
      }
    }
    if (status.kind == platform::FileKind::Directory) {
      if (sameFolder && previousFolders.count(folder) != 0) manifest.folders.push_back(folder);
    } else if (status.kind == platform::FileKind::Missing) {
      toCreate.insert(folder);
      pending.createdFolders.push_back(folder);
      manifest.folders.push_back(folder);
    } else {
      log_.write(kError, u"%s in the install folder is no folder (a link is never followed); nothing is installed",
                 joinRelative(product.installDir, folder).c_str());
      return kFileFailed;
    }
  }
  std::vector<bool> keep(tree.files.size(), false);
  for (size_t i = 0; i < tree.files.size(); ++i) {
    const std::u16string& relative = tree.files[i].relative;
    if (!isNew(parentPath(relative))) {
      std::u16string leaf;
      platform::EntryStatus status;
      const platform::Folder* in = target.parentOf(relative, leaf);
      keep[i] = in == nullptr || !in->status(leaf, status) ||
                (status.kind != platform::FileKind::Missing && ours.count(relative) == 0);
    }
    if (!keep[i]) pending.staged.push_back(relative);
  }
  if (!store_.writePending(pending)) {
    log_.write(kError, u"The worker's records cannot be written in %s", store_.folder().c_str());
    return kFileFailed;
  }

  // Undo for every way out before the commit: staged files, then new folders.
  platform::Folder stage;
  StagedCopies copies(stage);
  size_t stagedCount = 0;
  // Files of a folder that this install makes go straight into place: the
  // folder held nothing before, so removing them and it undoes the install
  // as well as staging would, for one rename less per file.
  std::vector<std::u16string> madeInPlace;
  std::vector<std::u16string> createdFolders;
  uint32_t createdLevels = 0;
  auto rollBack = [&]() {
    if (stage) copies.remove(0, stagedCount);
    stage = platform::Folder();
    if (root) root.removeFolder(kStageFolder);
    for (const std::u16string& file : madeInPlace) {
      std::u16string leaf;
      const platform::Folder* in = target.parentOf(file, leaf);
      if (in != nullptr) in->removeFile(leaf);
    }
    target.reset();
    removeFolders(target, createdFolders);
    target.reset();
    root = platform::Folder();
    removeMadeLevels(product.installDir, createdLevels);
    store_.removePending(product.name);
  };

  if (!root) {
    size_t made = 0;
    root = platform::Folder::openPath(product.installDir, true, &made);
    createdLevels = static_cast<uint32_t>(made);
    if (!root) {
      log_.write(kError, u"The install folder %s cannot be created (error %d)", product.installDir.c_str(),
                 static_cast<int>(platform::lastError()));
      rollBack();
      return kFileFailed;
    }
    manifest.createdInstallDir = true;
    manifest.createdLevels = createdLevels > 0 ? createdLevels : 1;
  }
  // The staging folder of the worker's own: short names of its own, which
  // no payload name can meet (the payload may not use the folder's name).
  if (root.makeFolder(kStageFolder, 0700) == platform::kErrorAlreadyExists) {
    platform::Folder left = root.openFolder(kStageFolder);
    if (left) clearStaging(left);
  }
  stage = root.openFolder(kStageFolder);
  if (!stage) {
    log_.write(kError, u"The staging folder %s cannot be made (error %d)",
               joinRelative(product.installDir, kStageFolder).c_str(), static_cast<int>(platform::lastError()));
    rollBack();
    return kFileFailed;
  }
  for (const std::u16string& folder : pending.createdFolders) {
    std::u16string leaf;
    const platform::Folder* in = target.parentOf(folder, leaf);
    if (in == nullptr || in->makeFolder(leaf, 0755) != platform::kErrorSuccess) {
      log_.write(kError, u"The folder %s cannot be created", joinRelative(product.installDir, folder).c_str());
      rollBack();
      return kFileFailed;
    }
    createdFolders.push_back(folder);
  }
  const std::set<std::u16string> setIdFiles(product.setIdFiles.begin(), product.setIdFiles.end());
  const std::set<std::u16string> sharedFiles(product.sharedWritableFiles.begin(), product.sharedWritableFiles.end());

  std::vector<std::u16string> placed;  // the n-th staged as copy n, unless placed directly
  std::vector<bool> placedDirectly;
  uint64_t bytesDone = 0;
  size_t filesDone = 0;
  const size_t fileCount = tree.files.size();
  auto fraction = [&](uint64_t bytes, size_t files) {
    return tree.totalBytes > 0 ? static_cast<double>(bytes) / static_cast<double>(tree.totalBytes)
                               : static_cast<double>(files) / static_cast<double>(fileCount);
  };
  // The payload is read through the folders that were listed, each checked
  // to be still the same one; a folder swapped for a link (or another
  // folder) since ends the install.
  FolderWalk source(tree.root, &tree.folderIds);
  progress(events, 0.0, 0, fileCount);
  for (size_t i = 0; i < fileCount && !cancel_; ++i) {
    const PayloadEntry& entry = tree.files[i];
    if (keep[i]) {
      log_.write(kWarn, u"Kept %s: the file was not placed by %s", joinRelative(product.installDir, entry.relative).c_str(),
                 product.name.c_str());
    } else {
      std::u16string leaf;
      const platform::Folder* from = source.parentOf(entry.relative, leaf);
      // The handle's own look at the file (one fstat) is the check: still a
      // regular file, and the one listed.
      platform::EntryStatus opened;
      platform::File in = from != nullptr ? from->openFile(leaf, opened) : platform::File();
      if (!in && from != nullptr) {
        const uint32_t error = platform::lastError();
        platform::EntryStatus now;
        if (from->status(leaf, now) && now.kind == platform::FileKind::Regular && now.identity == entry.identity) {
          log_.write(kError, u"The payload file %s cannot be read (error %d); nothing is installed",
                     joinRelative(product.payload, entry.relative).c_str(), static_cast<int>(error));
          rollBack();
          return kFileFailed;
        }
      }
      if (!in || opened.identity != entry.identity) {
        const std::u16string changed = from == nullptr ? source.failedAt() : entry.relative;
        log_.write(kError, u"The payload changed while it was copied: %s is no longer what was listed (error %d); "
                           u"nothing is installed", joinRelative(product.payload, changed).c_str(),
                   static_cast<int>(platform::lastError()));
        rollBack();
        return kFileFailed;
      }
      const size_t copy = placed.size();
      const bool direct = isNew(parentOf(entry.relative));
      platform::File out;
      if (direct) {
        std::u16string name;
        const platform::Folder* at = target.parentOf(entry.relative, name);
        if (at != nullptr) out = at->createFile(name);
        if (out) madeInPlace.push_back(entry.relative);
      } else {
        const platform::Folder* bucket = copies.folderOf(copy, true);
        if (bucket != nullptr) out = bucket->createFile(StagedCopies::nameOf(copy));
        if (out) stagedCount = copy + 1;
      }
      // In pieces: a cancel ends even the copy of a large file at once, and
      // the progress moves while it is copied.
      uint32_t mode = entry.mode & 0777 & ~uint32_t(022);
      if (setIdFiles.count(entry.relative) != 0) mode |= entry.mode & 06000;
      if (sharedFiles.count(entry.relative) != 0) mode |= entry.mode & 022;
      const bool copied = out && platform::copyFileData(in, out, [&](uint64_t bytes) {
        if (bytes < entry.size) progress(events, fraction(bytesDone + bytes, filesDone), filesDone, fileCount);
        if (cancel_) return false;
        return bytes >= entry.size || product.copyPaceMs == 0 || pause(product.copyPaceMs);
      }) && out.setPermissions(mode);
      if (!copied) {
        if (cancel_) break;
        log_.write(kError, u"Copying %s failed (error %d)", entry.relative.c_str(), static_cast<int>(platform::lastError()));
        rollBack();
        return kFileFailed;
      }
      placed.push_back(entry.relative);
      placedDirectly.push_back(direct);
    }
    bytesDone += entry.size;
    ++filesDone;
    progress(events, fraction(bytesDone, filesDone), filesDone, fileCount);
    if (product.copyPaceMs > 0 && !pause(product.copyPaceMs)) break;
  }
  if (cancel_) {
    rollBack();
    log_.write(kError, u"The install of %s was cancelled; the files copied so far are removed", product.name.c_str());
    return kCancelled;
  }

  // Commit: quick renames, no longer cancellable. The record of the commit
  // comes first, so that a process killed during it is finished later: it
  // holds the new files and the earlier version's, all that can be there.
  Manifest committing = manifest;
  committing.files = placed;
  for (const std::u16string& file : sameFolder ? previous.files : std::vector<std::u16string>()) {
    if (std::find(committing.files.begin(), committing.files.end(), file) == committing.files.end()) {
      committing.files.push_back(file);
    }
  }
  pending.manifest = committing;
  pending.committing = true;
  pending.createdRoot = createdLevels;
  if (!store_.writePending(pending)) {
    log_.write(kError, u"The worker's records cannot be written in %s", store_.folder().c_str());
    rollBack();
    return kFileFailed;
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placedDirectly[i]) {
      manifest.files.push_back(placed[i]);
      continue;
    }
    std::u16string leaf;
    const platform::Folder* in = target.parentOf(placed[i], leaf);
    const platform::Folder* from = in != nullptr ? copies.folderOf(i, false) : nullptr;
    if (from == nullptr || !from->rename(StagedCopies::nameOf(i), *in, leaf, true)) {
      log_.write(kError, u"Placing %s failed (error %d)", joinRelative(product.installDir, placed[i]).c_str(),
                 static_cast<int>(platform::lastError()));
      // What is in place stays recorded, together with the earlier version's
      // files, so that an uninstall still finds all of it.
      copies.remove(i, stagedCount);
      stage = platform::Folder();
      root.removeFolder(kStageFolder);
      store_.writeManifest(committing);
      store_.removePending(product.name);
      return kFileFailed;
    }
    manifest.files.push_back(placed[i]);
  }
  copies.remove(stagedCount, stagedCount);
  stage = platform::Folder();
  root.removeFolder(kStageFolder);
  if (update) {
    // Whatever the earlier version placed and this one does not is removed.
    platform::Folder other = sameFolder ? platform::Folder() : platform::Folder::openPath(previous.installDir);
    FolderWalk old(sameFolder ? root : other);
    const std::set<std::u16string> now(manifest.files.begin(), manifest.files.end());
    for (const std::u16string& file : previous.files) {
      if (sameFolder && now.count(file) != 0) continue;
      std::u16string leaf;
      const platform::Folder* in = (sameFolder || other) ? old.parentOf(file, leaf) : nullptr;
      if (in != nullptr) in->removeFile(leaf);
    }
    std::vector<std::u16string> oldFolders;
    const std::set<std::u16string> keepFolders(manifest.folders.begin(), manifest.folders.end());
    for (const std::u16string& folder : previous.folders) {
      if (!sameFolder || keepFolders.count(folder) == 0) oldFolders.push_back(folder);
    }
    if (sameFolder || other) removeFolders(old, oldFolders);
    old.reset();
    other = platform::Folder();
    if (!sameFolder && previous.createdInstallDir) removeMadeLevels(previous.installDir, previous.createdLevels);
  }
  if (!store_.writeManifest(manifest)) {
    log_.write(kError, u"The record of %s cannot be written; uninstall will not find it", product.name.c_str());
    return kFileFailed;
  }
  store_.removePending(product.name);
  log_.write(kInfo, u"Installed %s %s: %d file(s)", product.name.c_str(), product.version.c_str(),
             static_cast<int>(manifest.files.size()));
  return kSuccess;
}

// ---- Uninstall -------------------------------------------------------------------

int32_t WorkerSession::uninstall(const std::u16string& payload, DraxelEventCallback events) {
  if (stateFolderMissing()) return kNoStateFolder;
  const std::u16string name = productNameOf(payload);
  Manifest manifest;
  PendingInstall pending;
  // A product whose install was killed half way has no record yet, but its
  // leftovers are there to remove.
  if (name.empty() || (!store_.readManifest(name, manifest) && !store_.readPending(name, pending))) {
    log_.write(kError, u"Uninstall refused: no installed product named by the payload");
    return kNotInstalled;
  }
  if (!storeOpen_) return kNoStateFolder;
  return runAsync(events, [this, payload, events]() { uninstallNow(payload, events); });
}

// A payload that names a version (veskin-host sends the one it read from
// the record, and the bridge reports it) removes that version only, as
// msiexec /x removes only the product code it is given.
bool WorkerSession::versionNamedIsInstalled(const std::u16string& payload, const Manifest& manifest) {
  const std::u16string named = productVersionOf(payload);
  if (named.empty() || compareVersions(named, manifest.version) == 0) return true;
  log_.write(kError, u"Uninstall refused: %s %s is not installed (the installed version is %s)", manifest.name.c_str(),
             named.c_str(), manifest.version.c_str());
  return false;
}

int32_t WorkerSession::uninstallNow(const std::u16string& payload, DraxelEventCallback events) {
  const std::u16string name = productNameOf(payload);
  if (name.empty()) {
    log_.write(kError, u"Uninstall refused: no installed product named by the payload");
    return complete(events, kNotInstalled);
  }
  std::u16string document;
  int32_t result;
  {
    InstallLock lock(store_.folder());
    result = lockFor(lock, name, u"uninstall", events, document);
    if (result == kSuccess) {
      PendingInstall pending;
      const bool leftovers = store_.readPending(name, pending);
      undoLeftovers(name);
      Manifest manifest;
      if (!store_.readManifest(name, manifest)) {
        if (leftovers) {
          log_.write(kInfo, u"%s was not installed; what its interrupted install left is removed", name.c_str());
          result = kSuccess;
        } else {
          log_.write(kError, u"Uninstall refused: no installed product named by the payload");
          result = kNotInstalled;
        }
      } else if (!versionNamedIsInstalled(payload, manifest)) {
        result = kNotInstalled;
      } else {
        log_.write(kInfo, u"Uninstalling %s %s from %s", manifest.name.c_str(), manifest.version.c_str(),
                   manifest.installDir.c_str());
        const std::vector<std::u16string> blocked =
            findRunning(manifest.blockingProcesses, platform::runningProcessNames());
        result = blocked.empty() ? removeProduct(manifest, events) : kConflictingProcesses;
        if (result == kConflictingProcesses) {
          logBlocked(name, blocked);
          document = conflictDocument(blocked);
        }
      }
    }
  }
  if (result == kSuccess) {
    store_.removeRetry(name);
    return complete(events, kSuccess);
  }
  if (result != kNotInstalled) store_.writeRetry(name, Operation::Uninstall, payload);
  return complete(events, result, document);
}

int32_t WorkerSession::removeProduct(const Manifest& manifest, DraxelEventCallback events) {
  size_t missing = 0;
  platform::Folder root = platform::Folder::openPath(manifest.installDir, false, &missing);
  if (!root) {
    if (missing == 0) {
      log_.write(kError, u"The install folder %s cannot be opened (error %d): a part of it is no folder, or a link "
                         u"that neither the system nor this user owns; nothing is removed",
                 manifest.installDir.c_str(), static_cast<int>(platform::lastError()));
      return kFileFailed;
    }
    log_.write(kWarn, u"The install folder %s was already gone", manifest.installDir.c_str());
    store_.removeManifest(manifest.name);
    log_.write(kInfo, u"Uninstalled %s", manifest.name.c_str());
    return kSuccess;
  }
  // A folder that another user took over (or may change) is not the one the
  // worker filled: nothing in it is deleted on the record's word.
  if (!acceptInstallFolder(root, manifest.installDir, manifest.sharedInstallDir)) return kUnsafeInstallDir;
  root.makeFolder(kSetAsideFolder, 0700);
  platform::Folder aside = root.openFolder(kSetAsideFolder);
  if (!aside) {
    log_.write(kError, u"The folder %s cannot be made (error %d); nothing is removed",
               joinRelative(manifest.installDir, kSetAsideFolder).c_str(), static_cast<int>(platform::lastError()));
    return kFileFailed;
  }
  // First every file is set aside (undone by a cancel), then all are deleted.
  FolderWalk walk(root);
  std::vector<size_t> setAside;
  auto putBack = [&]() {
    for (size_t index : setAside) {
      std::u16string leaf;
      const platform::Folder* in = walk.parentOf(manifest.files[index], leaf);
      if (in != nullptr) aside.rename(decimalText(index), *in, leaf, false);
    }
    aside = platform::Folder();
    root.removeFolder(kSetAsideFolder);
  };
  size_t done = 0;
  progress(events, 0.0, 0, manifest.files.size());
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    if (cancel_) break;
    const std::u16string& file = manifest.files[i];
    const std::u16string path = joinRelative(manifest.installDir, file);
    std::u16string leaf;
    platform::EntryStatus status;
    const platform::Folder* in = walk.parentOf(file, leaf);
    if (in == nullptr) {
      log_.write(kWarn, u"%s was not removed: %s is no longer a folder of the product (a link is never followed)",
                 path.c_str(), joinRelative(manifest.installDir, walk.failedAt()).c_str());
    } else if (!in->status(leaf, status) || status.kind == platform::FileKind::Missing) {
      log_.write(kWarn, u"%s was already gone", path.c_str());
    } else if (status.kind == platform::FileKind::Directory) {
      log_.write(kWarn, u"Kept %s: it is a folder now", path.c_str());
    } else if (!in->rename(leaf, aside, decimalText(i), false)) {
      log_.write(kError, u"Removing %s failed (error %d)", path.c_str(), static_cast<int>(platform::lastError()));
      putBack();
      return kFileFailed;
    } else {
      setAside.push_back(i);
    }
    ++done;
    progress(events, 0.9 * static_cast<double>(done) / static_cast<double>(manifest.files.size()), done,
             manifest.files.size());
  }
  if (cancel_) {
    putBack();
    log_.write(kError, u"The uninstall of %s was cancelled; every file is back in place", manifest.name.c_str());
    return kCancelled;
  }
  for (size_t index : setAside) aside.removeFile(decimalText(index));
  aside = platform::Folder();
  root.removeFolder(kSetAsideFolder);
  walk.reset();
  removeFolders(walk, manifest.folders);
  walk.reset();
  root = platform::Folder();
  if (manifest.createdInstallDir) {
    removeMadeLevels(manifest.installDir, manifest.createdLevels);
    if (!platform::nothingAt(manifest.installDir)) {
      log_.write(kWarn, u"Kept the install folder %s: it holds files of others", manifest.installDir.c_str());
    }
  }
  store_.removeManifest(manifest.name);
  progress(events, 1.0, done, manifest.files.size());
  log_.write(kInfo, u"Uninstalled %s", manifest.name.c_str());
  return kSuccess;
}

// ---- Control, launch, updates ------------------------------------------------------

int32_t WorkerSession::control(int32_t code, const std::u16string& text) {
  if (code == DRAXEL_CONTROL_CANCEL) {
    if (!busy_) {
      log_.write(kInfo, u"Cancel: no operation is running");
      return kNothingToDo;
    }
    log_.write(kInfo, u"Cancel requested");
    cancel_ = true;
    return kSuccess;
  }
  if (code == DRAXEL_CONTROL_RETRY) return retry(text);
  log_.write(kWarn, u"Unknown control code %d", static_cast<int>(code));
  return kBadRequest;
}

int32_t WorkerSession::retry(const std::u16string& text) {
  if (stateFolderMissing()) return kNoStateFolder;
  const std::u16string name = text.empty() ? store_.lastFailed() : productNameOf(text);
  Operation operation;
  std::u16string payload;
  if (name.empty() || !store_.readRetry(name, operation, payload)) {
    log_.write(kWarn, u"Retry: no failed operation to repeat");
    return kNothingToDo;
  }
  log_.write(kInfo, u"Retrying the %s of %s", operation == Operation::Install ? u"install" : u"uninstall",
             name.c_str());
  DraxelEventCallback events = events_.load();
  if (events == nullptr) {
    // A session of its own has no event callback: the retry answers itself.
    std::lock_guard<std::mutex> guard(mutex_);
    if (busy_) return kBusy;
    cancel_ = false;
    return operation == Operation::Install ? installNow(payload, nullptr) : uninstallNow(payload, nullptr);
  }
  if (operation == Operation::Install) return install(payload, events);
  return uninstall(payload, events);
}

int32_t WorkerSession::launch(const std::u16string& payload) {
  if (stateFolderMissing()) return kNoStateFolder;
  const std::u16string name = productNameOf(payload);
  Manifest manifest;
  if (name.empty() || !store_.readManifest(name, manifest)) {
    log_.write(kError, u"Launch refused: no installed product named by the payload");
    return kNotInstalled;
  }
  if (manifest.launch.program.empty()) {
    log_.write(kError, u"%s has no launch command", name.c_str());
    return kLaunchFailed;
  }
  // The program is reached as the install reached its files: the install
  // folder (or, for an absolute program, the folder that holds it) opened
  // by platform::Folder::openPath, then every level below it and the
  // program itself by name through the folder handles, a link never
  // followed, and the file opened there is the one started.
  const std::u16string& program = manifest.launch.program;
  const bool absolute = program[0] == u'/' || program[0] == u'\\' || (program.size() > 1 && program[1] == u':');
  const std::u16string shown = absolute ? program : joinRelative(manifest.installDir, program);
  std::vector<std::u16string> parts;
  size_t start = 0;
  const std::u16string separators = platform::pathSeparator() == u'/' ? u"/" : u"/\\";
  while (start <= program.size()) {
    size_t end = program.find_first_of(separators, start);
    if (end == std::u16string::npos) end = program.size();
    const std::u16string part = program.substr(start, end - start);
    if (!part.empty() && part != u".") parts.push_back(part);
    start = end + 1;
  }
  std::u16string base = manifest.installDir;
  if (absolute) {
    const size_t cut = program.find_last_of(separators);
    base = program.substr(0, cut == 0 || (cut == 2 && program[1] == u':') ? cut + 1 : cut);
    parts.erase(parts.begin(), parts.end() - 1);
  }
  if (parts.empty()) {
    log_.write(kError, u"%s has no launch program to start (%s)", name.c_str(), shown.c_str());
    return kLaunchFailed;
  }
  platform::Folder folder = platform::Folder::openPath(base);
  if (!folder) {
    log_.write(kError, u"Launching %s failed: the folder %s cannot be opened (error %d)", shown.c_str(), base.c_str(),
               static_cast<int>(platform::lastError()));
    return kLaunchFailed;
  }
  std::u16string reached = base;
  for (size_t i = 0; i < parts.size(); ++i) {
    reached = joinRelative(reached, parts[i]);
    platform::EntryStatus status;
    if (!folder.status(parts[i], status)) {
      log_.write(kError, u"Launching %s failed: %s cannot be looked at (error %d)", shown.c_str(), reached.c_str(),
                 static_cast<int>(platform::lastError()));
      return kLaunchFailed;
    }
    if (status.kind == platform::FileKind::Link) {
      log_.write(kError, u"Launch refused: %s leads through a link (%s); the worker starts no program through a link",
                 shown.c_str(), reached.c_str());
      return kLaunchFailed;
    }
    if (status.kind == platform::FileKind::Missing) {
      log_.write(kError, u"Launching %s failed: %s is not there", shown.c_str(), reached.c_str());
      return kLaunchFailed;
    }
    if (i + 1 == parts.size()) break;
    folder = folder.openFolder(parts[i]);
    if (!folder) {
      log_.write(kError, u"Launching %s failed: %s cannot be opened as a folder (error %d)", shown.c_str(),
                 reached.c_str(), static_cast<int>(platform::lastError()));
      return kLaunchFailed;
    }
  }
  {
    // The start forks: a finished operation's thread is joined first, so
    // that the child is a copy of a process without a thread left to reap.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!busy_ && thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  if (!folder.startProgram(parts.back(), manifest.launch.arguments)) {
    const uint32_t error = platform::lastError();
    platform::EntryStatus status;
    if (folder.status(parts.back(), status) && status.kind == platform::FileKind::Link) {
      // Turned into a link after it was looked at.
      log_.write(kError, u"Launch refused: %s leads through a link (%s); the worker starts no program through a link",
                 shown.c_str(), shown.c_str());
    } else {
      log_.write(kError, u"Launching %s failed (error %d)", shown.c_str(), static_cast<int>(error));
    }
    return kLaunchFailed;
  }
  log_.write(kInfo, u"Launched %s", shown.c_str());
  return kSuccess;
}

int32_t WorkerSession::checkForUpdate(const std::u16string& payload, DraxelEventCallback events) {
  if (stateFolderMissing()) return kNoStateFolder;
  const std::u16string name = productNameOf(payload);
  Manifest manifest;
  if (name.empty() || !store_.readManifest(name, manifest)) {
    log_.write(kError, u"Update check refused: no installed product named by the payload");
    return kNotInstalled;
  }
  if (events != nullptr) events_ = events;
  UpdateDescription update;
  std::u16string problem;
  if (!readUpdateDescription(manifest.updateDescription, update, &problem)) {
    if (!problem.empty()) log_.write(kWarn, u"No update is offered for %s: %s", name.c_str(), problem.c_str());
    else log_.write(kInfo, u"No update description for %s", name.c_str());
    sendCompletion(events, kSuccess, 0.0f);
    return kSuccess;
  }
  const bool newer = compareVersions(update.version, manifest.version) > 0;
  log_.write(kInfo, newer ? u"Update for %s: %s -> %s" : u"%s is up to date (%s, offered %s)", name.c_str(),
             manifest.version.c_str(), update.version.c_str());
  // Answered at once, on the caller's thread: value 1 tells whether a newer version is offered.
  sendCompletion(events, kSuccess, newer ? 1.0f : 0.0f);
  return kSuccess;
}

int32_t WorkerSession::availableUpdates(const std::u16string& query, void** answer) {
  if (answer == nullptr) return kBadRequest;
  if (stateFolderMissing()) return kNoStateFolder;
  std::vector<std::u16string> names;
  if (query.empty()) {
    names = store_.installedNames();
  } else {
    const std::u16string name = productNameOf(query);
    Manifest manifest;
    if (name.empty() || !store_.readManifest(name, manifest)) return kNotInstalled;
    names.push_back(name);
  }
  std::u16string text;
  for (const std::u16string& name : names) {
    Manifest manifest;
    UpdateDescription update;
    if (!store_.readManifest(name, manifest) || !readUpdateDescription(manifest.updateDescription, update)) continue;
    if (compareVersions(update.version, manifest.version) <= 0) continue;
    text += name + u": " + manifest.version + u" -> " + update.version;
    if (!update.notes.empty()) text += u" (" + update.notes + u")";
    text += u"\n";
  }
  if (text.empty()) return kSuccess;
  // The host releases the answer with free().
  auto* copy = static_cast<VeskinChar*>(std::malloc((text.size() + 1) * sizeof(VeskinChar)));
  if (copy == nullptr) return kBadRequest;
  for (size_t i = 0; i < text.size(); ++i) copy[i] = static_cast<VeskinChar>(text[i]);
  copy[text.size()] = 0;
  *answer = copy;
  return kSuccess;
}

}  // namespace draxel
