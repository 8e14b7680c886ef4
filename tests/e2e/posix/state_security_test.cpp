// What a root-run installer keeps and loads, tried as another local user
// would: the install lock, the worker's records, the state folder and the
// worker library chosen by the environment, and files written in folders
// that other installers share. The cases that need a second user run as
// root (the other user is uid 65534, "nobody"); without root they skip.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::setEnvironment;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

constexpr uid_t kOtherUser = 65534;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Uses lstat, so a symbolic link is described itself and not what it points to. A failed call is
// recorded as a test failure but does not stop the caller, which then works with the zeroed
// structure.
struct stat statOf(const std::u16string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(u8(path).c_str(), &st)) << u8(path);
  return st;
}

// A process of another user that opens a file (for reading: flock needs no
// more) and holds an exclusive flock on it until the object goes.
class OtherUsersLock {
 public:
  // 'y' when the other user holds the lock, 'n' when it could not open or
  // lock the file, 'u' when the process could not become that user.
  char take(const std::u16string& path) {
    // The pipe up brings one verdict byte from the child to the parent. The pipe down carries no
    // data: its closing by the parent is the signal to let go.
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return 'u';
    // Converted before the fork, so the child allocates nothing and makes just system calls until
    // it exits.
    const std::string name = u8(path);
    pid_ = ::fork();
    // The child has to drop its own copy of the write end of down. With that copy open, its last
    // read would never see the end of the pipe and the child would never exit.
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      char verdict = 'u';
      // The order matters: groups and gid can be changed only while the process is still root, so
      // setuid comes last. If one of the three fails, the verdict stays 'u'.
      if (::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0) {
        // O_NONBLOCK and LOCK_NB make the child answer at once: a lock that is already held gives
        // 'n' instead of a wait that would also hang the parent's read.
        const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
        verdict = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      }
      (void)!::write(up[1], &verdict, 1);
      // Nothing is ever written to this pipe; the read returns 0 when the parent closes its end.
      // The descriptor of the locked file stays open meanwhile, and with it the flock, until the
      // child exits.
      char done;
      (void)!::read(down[0], &done, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    // Kept open for the life of the object, as closing it ends the child. An object serves one
    // call of take: a second would overwrite this descriptor and the pid of the first child.
    release_ = down[1];
    char verdict = 'u';
    // The parent has closed its copy of up's write end, so a child that dies without a verdict
    // gives an end of file here instead of a hang. That counts as 'u', as does a failed fork.
    if (pid_ < 0 || ::read(up[0], &verdict, 1) != 1) verdict = 'u';
    ::close(up[0]);
    return verdict;
  }
  // Closing comes before waiting: the child exits only once the pipe is closed, so the other order
  // would wait forever. Both members are still -1 if take was not called or its pipes failed, and
  // then nothing is done.
  ~OtherUsersLock() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Fixture shared by the tests below. The functions in the case tables are lambdas outside the
// class that get it by reference, so whatever they call must be public here.
class StateSecurity : public EndToEnd {
 public:
  // For the case tables.
  using EndToEnd::host;
  using EndToEnd::logFolder;
  using EndToEnd::path;
  const std::u16string& data() const { return root_.programData(); }
  const std::u16string& common() const { return root_.commonFiles(); }

  // Built from the fixture's own root and not from VESKIN_PROGRAM_DATA_DIR. A test that points the
  // variable elsewhere must form its own path.
  std::u16string stateFolder() const { return root_.programData() + u"/Corvane/Draxel"; }
  // The folder that holds the worker library; the cases below append DRAXEL_FILE to it.
  std::u16string orlith() const { return root_.commonFiles() + u"/Corvane/Corvane Desktop Common/Orlith"; }

  // Makes the state folder if it is not there yet; an existing one is accepted too. A failed
  // ASSERT leaves only this helper, and the calling test goes on.
  void writeWorkerSettings(const std::string& text) {
    ASSERT_TRUE(platform::createDirectoryTree(stateFolder()) == platform::kErrorSuccess ||
                platform::isDirectory(stateFolder()));
    ASSERT_TRUE(writeBytes(stateFolder() + u"/Draxel.ini", text));
  }

  std::u16string sampleDescription() {
    ProductFile product;
    product.payload = path("payload");
    writeTree(product.payload, {{"a.txt", "a"}, {"bin/b.txt", "b"}});
    return writeProduct(product);
  }

  // Joins the messages of the [ERROR] records, one to a line, so that a test can search them as
  // one text. It reads the log anew at each call.
  std::string errors() const {
    std::string lines;
    for (const Record& record : records()) {
      if (record.level == "[ERROR]") lines += record.message + "\n";
    }
    return lines;
  }
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave just the helper, and the test body would run on.
#define SKIP_UNLESS_ROOT()                                                                      \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a second user (uid 65534) takes part"

// ---- The install lock ------------------------------------------------------------

struct LockFileCase {
  // Becomes the last part of the test's name, so it may hold letters and digits but no spaces or
  // punctuation.
  const char* name;
  // Makes the lock file another user will then hold.
  std::function<void(StateSecurity&, const std::u16string& lock)> make;
};

// GoogleTest finds this by the argument's type and prints the name; without it a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }

class LockOfAnotherUser : public StateSecurity, public ::testing::WithParamInterface<LockFileCase> {};

// The other user's process takes the lock before the install and keeps it until the end of the
// test, since the object lives that long. Install and uninstall must both succeed regardless, and
// the lock file must end up as root's with mode 0600.
TEST_P(LockOfAnotherUser, NeverBlocksAnInstallOrAnUninstall) {
  SKIP_UNLESS_ROOT();
  const LockFileCase& c = GetParam();
  // Also makes the state folder, which the cases that write the lock file themselves need.
  writeWorkerSettings("InstallLockWaitSeconds=1\n");
  const std::u16string lock = stateFolder() + u"/install.lock";
  c.make(*this, lock);
  OtherUsersLock other;
  const char verdict = other.take(lock);
  // Both 'y' and 'n' let the test go on. A root-owned file with mode 0600 cannot be opened by uid
  // 65534 and gives 'n', which means that user has nothing to hold.
  ASSERT_NE('u', verdict) << "cannot run a process as uid 65534";

  const std::u16string description = sampleDescription();
  const HostRun installed = host({u"install", u"--product", description, u"--install-dir", path("app")});
  EXPECT_EQ(0, installed.status) << installed.output;
  EXPECT_TRUE(platform::exists(path("app/a.txt")));
  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output;
  EXPECT_FALSE(platform::exists(path("app")));
  // The lock in use is root's own and nobody else's to open.
  const struct stat st = statOf(lock);
  EXPECT_EQ(0u, st.st_uid);
  // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
  // sticky, so one of these set by mistake fails the test too.
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

const LockFileCase kLockFiles[] = {
    {"AsTheWorkerMakesIt",
     [](StateSecurity& t, const std::u16string&) {
       // A full install and uninstall leave the lock file exactly as the program itself creates
       // it, instead of one imitated by the test.
       const std::u16string description = t.sampleDescription();
       ASSERT_EQ(0, t.host({u"install", u"--product", description, u"--install-dir", t.path("app")}).status);
       ASSERT_EQ(0, t.host({u"uninstall", u"--product", u"Sample"}).status);
     }},
    {"LeftReadableByAnEarlierVersion",
     [](StateSecurity&, const std::u16string& lock) {
       ASSERT_TRUE(writeBytes(lock, ""));
       ASSERT_EQ(0, ::chmod(u8(lock).c_str(), 0644));
     }},
    {"OwnedByAnotherUser",
     [](StateSecurity&, const std::u16string& lock) {
       ASSERT_TRUE(writeBytes(lock, ""));
       // Mode 0600 does not keep uid 65534 out here, because the next step makes it the owner.
       ASSERT_EQ(0, ::chmod(u8(lock).c_str(), 0600));
       ASSERT_EQ(0, ::chown(u8(lock).c_str(), kOtherUser, kOtherUser));
     }},
};

// The lambda gives each case a readable name, such as
// LockFiles/LockOfAnotherUser.NeverBlocksAnInstallOrAnUninstall/OwnedByAnotherUser.
INSTANTIATE_TEST_SUITE_P(LockFiles, LockOfAnotherUser, ::testing::ValuesIn(kLockFiles),
                         [](const ::testing::TestParamInfo<LockFileCase>& info) { return std::string(info.param.name); });

// ---- The worker's records -------------------------------------------------------

TEST_F(StateSecurity, RecordsAreTheOwnersAloneAndTheRetryRecordKeepsNoPassword) {
  // Whatever the installer's umask, no record is ever readable by others.
  const mode_t saved = ::umask(0);
  // The umask belongs to the whole process and is inherited by the host it starts. The destructor
  // puts it back even when an ASSERT ends the test early.
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{saved};

  const std::u16string description = sampleDescription();
  ASSERT_EQ(0, host({u"install", u"--product", description, u"--install-dir", path("app")}).status);

  // A failed install of another product whose request carries a password.
  ProductFile other;
  other.name = "Other";
  other.payload = path("other-payload");
  writeTree(other.payload, {{"o.txt", "o"}});
  const std::u16string otherFile = writeProduct(other);
  std::string xml = readBytes(otherFile);
  const size_t at = xml.find("<RequestInfo/>");
  ASSERT_NE(std::string::npos, at);
  // 14 is the length of the text <RequestInfo/>, so the empty element is replaced whole by one
  // with a user and a password.
  xml.replace(at, 14, "<RequestInfo><user>installer</user><password>s3cret-Pw-123</password></RequestInfo>");
  ASSERT_TRUE(writeBytes(otherFile, xml));
  // A regular file named blocker makes it impossible to create blocker/app, so the install fails
  // with status 6 and leaves a retry record.
  ASSERT_TRUE(writeBytes(path("blocker"), "a file where a folder must go"));
  const HostRun failed = host({u"install", u"--product", otherFile, u"--install-dir", path("blocker/app")});
  ASSERT_EQ(6, failed.status) << failed.output;

  // Counted because a loop over an empty listing would check nothing and still pass.
  int seen = 0;
  for (const std::u16string& name : platform::listFolder(stateFolder(), u"")) {
    SCOPED_TRACE(u8(name));
    EXPECT_EQ(0600u, statOf(stateFolder() + u"/" + name).st_mode & 07777);
    ++seen;
  }
  EXPECT_GE(seen, 4);  // the manifest, the retry record, last-failed, the lock
  const std::string retry = readBytes(stateFolder() + u"/Other.retry");
  // Finding the install path shows that the record was really read; an empty text would pass the
  // two absence checks that follow. The user is searched with its angle brackets so that the plain
  // word installer elsewhere does not count.
  EXPECT_TRUE(contains(retry, "blocker")) << retry;
  EXPECT_FALSE(contains(retry, "s3cret-Pw-123")) << retry;
  EXPECT_FALSE(contains(retry, ">installer<")) << retry;

  // The retry needs no credential: once the folder can be made, it installs.
  ASSERT_TRUE(platform::deleteFile(path("blocker")));
  const HostRun retried = host({u"retry"});
  EXPECT_EQ(0, retried.status) << retried.output;
  EXPECT_TRUE(platform::exists(path("blocker/app/o.txt")));
  // A retry that succeeds must also remove its record, or a later retry would find it again.
  EXPECT_FALSE(platform::exists(stateFolder() + u"/Other.retry"));
}

// ---- The state folder and the worker library, chosen by the environment ---------

struct FolderCase {
  const char* name;
  // Set for the cases that give a folder or file to another user, since chown to a foreign uid
  // needs root.
  bool needsRoot;
  // Spoils one level; answers the level that the refusal must name.
  std::function<std::u16string(StateSecurity&)> spoil;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UntrustedStateFolder : public StateSecurity, public ::testing::WithParamInterface<FolderCase> {};

// The case spoils one level of the path, then install and uninstall must both end with 10, name
// that level in the log and leave no record behind.
TEST_P(UntrustedStateFolder, IsNeverUsed) {
  const FolderCase& c = GetParam();
  if (c.needsRoot) SKIP_UNLESS_ROOT();
  const std::u16string description = sampleDescription();
  const std::u16string level = c.spoil(*this);
  // Puts the variable back to the fixture's folder whatever the case did to it. The value comes
  // from the fixture because the variable may already have been changed by spoil.
  struct Restore {
    std::string data;
    ~Restore() { setEnvironment("VESKIN_PROGRAM_DATA_DIR", u16(data)); }
  } restore{u8(root_.programData())};
  // Read after spoil, since one case moves the data folder. The checks for leftover records then
  // look where the host was really sent.
  const std::u16string data = platform::environmentVariable(u"VESKIN_PROGRAM_DATA_DIR");

  const HostRun installed = host({u"install", u"--product", description, u"--install-dir", path("app")});
  EXPECT_EQ(10, installed.status) << installed.output;
  EXPECT_FALSE(platform::exists(path("app")));
  const std::string refused = errors();
  // The space marks the end of the path. For a spoiled level /x/data, a message that names
  // /x/data/Corvane instead does not match.
  EXPECT_TRUE(contains(refused, u8(level) + " ")) << refused;
  EXPECT_TRUE(contains(refused, "owned by root or the running user and writable by no one else")) << refused;
  EXPECT_FALSE(platform::exists(data + u"/Corvane/Draxel/Sample.manifest"));
  EXPECT_FALSE(platform::exists(data + u"/Corvane/Draxel/Sample.retry"));
  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(10, removed.status) << removed.output;
}

// These functions return a value, so they use EXPECT: ASSERT compiles only in functions that
// return void.
const FolderCase kStateFolders[] = {
    {"DataFolderWritableByItsGroup", false,
     [](StateSecurity& t) {
       // 0775 differs from an acceptable 0755 by the group's write bit alone.
       EXPECT_EQ(0, ::chmod(u8(t.data()).c_str(), 0775));
       return t.data();
     }},
    {"DataFolderOfAnotherUser", true,
     [](StateSecurity& t) {
       EXPECT_EQ(0, ::chown(u8(t.data()).c_str(), kOtherUser, kOtherUser));
       return t.data();
     }},
    {"StateFolderWritableByAllEvenWithTheStickyBit", false,
     [](StateSecurity& t) {
       EXPECT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(t.stateFolder()));
       // The sticky bit does not help on the state folder itself: others could still create new
       // entries in it.
       EXPECT_EQ(0, ::chmod(u8(t.stateFolder()).c_str(), 01777));
       return t.stateFolder();
     }},
    {"MakerFolderIsALink", false,
     [](StateSecurity& t) {
       EXPECT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(t.path("elsewhere")));
       // The target exists and is an ordinary folder, so the link is the one thing left to refuse,
       // and the link's own path is the level that must be named.
       EXPECT_EQ(0, ::symlink(u8(t.path("elsewhere")).c_str(), u8(t.data() + u"/Corvane").c_str()));
       return t.data() + u"/Corvane";
     }},
    {"StickyFolderAboveOfAnotherUser", true,
     [](StateSecurity& t) {
       const std::u16string shared = t.path("shared");
       EXPECT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(shared + u"/data"));
       EXPECT_EQ(0, ::chmod(u8(shared).c_str(), 01777));
       // The owner of a sticky folder may rename or remove entries in it that belong to others.
       // The data folder below is still root's, yet its parent's owner could swap it, so the
       // parent is the level returned.
       EXPECT_EQ(0, ::chown(u8(shared).c_str(), kOtherUser, kOtherUser));
       setEnvironment("VESKIN_PROGRAM_DATA_DIR", shared + u"/data");
       return shared;
     }},
};

INSTANTIATE_TEST_SUITE_P(Levels, UntrustedStateFolder, ::testing::ValuesIn(kStateFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// The system's own temporary folder (root's, world-writable, sticky) may
// lie above the state folder: only an entry's owner can rename or remove it
// there, so the level below stays the installer's.
TEST_F(StateSecurity, AStickyFolderOfRootAboveTheStateFolderIsAccepted) {
  const std::u16string sticky = path("sticky");
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(sticky + u"/data"));
  ASSERT_EQ(0, ::chmod(u8(sticky).c_str(), 01777));
  // Asks for the folder's real owner, and does so before the variable is changed, so a skip leaves
  // nothing to restore.
  if (statOf(sticky).st_uid != 0) GTEST_SKIP() << "needs root: the sticky folder must be root's";
  setEnvironment("VESKIN_PROGRAM_DATA_DIR", sticky + u"/data");
  struct Restore {
    std::string data;
    ~Restore() { setEnvironment("VESKIN_PROGRAM_DATA_DIR", u16(data)); }
  } restore{u8(root_.programData())};
  const std::u16string description = sampleDescription();
  const HostRun installed = host({u"install", u"--product", description, u"--install-dir", path("app")});
  EXPECT_EQ(0, installed.status) << installed.output;
  // Spelled out because stateFolder() still points into the fixture's own data folder.
  EXPECT_TRUE(platform::exists(sticky + u"/data/Corvane/Draxel/Sample.manifest"));
  EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
}

class UntrustedWorkerLibrary : public StateSecurity, public ::testing::WithParamInterface<FolderCase> {};

// Same pattern as for the state folder, but the refusal comes before the worker runs: the status
// is 1, not 10.
TEST_P(UntrustedWorkerLibrary, IsNeverLoaded) {
  const FolderCase& c = GetParam();
  if (c.needsRoot) SKIP_UNLESS_ROOT();
  const std::u16string description = sampleDescription();
  const std::u16string level = c.spoil(*this);
  const HostRun installed = host({u"install", u"--product", description, u"--install-dir", path("app")});
  EXPECT_EQ(1, installed.status) << installed.output;
  EXPECT_FALSE(platform::exists(path("app")));
  const std::string refused = errors();
  EXPECT_TRUE(contains(refused, u8(level) + " ")) << refused;
  EXPECT_TRUE(contains(refused, "owned by root or the running user and writable by no one else")) << refused;
  // The worker never ran: it would have made its state folder.
  EXPECT_FALSE(platform::exists(stateFolder()));
}

const FolderCase kWorkerPaths[] = {
    {"WorkerFolderWritableByItsGroup", false,
     [](StateSecurity& t) {
       // Unlike the state folder, this one must already be there when the case runs; chmod fails
       // on a missing path and so would the test.
       EXPECT_EQ(0, ::chmod(u8(t.orlith()).c_str(), 0775));
       return t.orlith();
     }},
    {"MakerFolderOfAnotherUser", true,
     [](StateSecurity& t) {
       const std::u16string maker = t.common() + u"/Corvane";
       EXPECT_EQ(0, ::chown(u8(maker).c_str(), kOtherUser, kOtherUser));
       return maker;
     }},
    {"CommonFilesFolderWritableByAll", false,
     [](StateSecurity& t) {
       // This level lies three folders above the one that holds the library, so the check has to
       // cover the levels above and not just the library's own folder.
       EXPECT_EQ(0, ::chmod(u8(t.common()).c_str(), 0777));
       return t.common();
     }},
    {"LibraryWritableByAll", false,
     [](StateSecurity& t) {
       // The slash and DRAXEL_FILE are joined by the compiler as adjacent literals, which works
       // only while DRAXEL_FILE is a macro for a string literal.
       const std::u16string library = t.orlith() + u"/" DRAXEL_FILE;
       EXPECT_EQ(0, ::chmod(u8(library).c_str(), 0777));
       return library;
     }},
    {"LibraryOfAnotherUser", true,
     [](StateSecurity& t) {
       const std::u16string library = t.orlith() + u"/" DRAXEL_FILE;
       EXPECT_EQ(0, ::chown(u8(library).c_str(), kOtherUser, kOtherUser));
       return library;
     }},
};

INSTANTIATE_TEST_SUITE_P(Levels, UntrustedWorkerLibrary, ::testing::ValuesIn(kWorkerPaths),
                         [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// ---- Files written in shared folders ----------------------------------------------

struct LinkedFile {
  const char* name;
  // A function and not a fixed text, because the folders are known only once the fixture of the
  // running test exists.
  std::function<std::u16string(StateSecurity&)> path;
};

void PrintTo(const LinkedFile& c, std::ostream* os) { *os << c.name; }

class HardLinkedFile : public StateSecurity, public ::testing::WithParamInterface<LinkedFile> {};

// A second name of someone's file, planted where a workflow writes: the
// workflow refuses it and the file stays as it was.
TEST_P(HardLinkedFile, IsNeverWrittenThrough) {
  const LinkedFile& c = GetParam();
  // Marked as a log is, so that the log would take it for its own.
  const std::string bytes = utf16File("canary");
  const std::u16string canary = path("canary");
  ASSERT_TRUE(writeBytes(canary, bytes));
  // Both names share one inode, so a change of mode made through the planted name would show on
  // the canary. The mode is therefore checked as well as the bytes.
  ASSERT_EQ(0, ::chmod(u8(canary).c_str(), 0600));
  const std::u16string target = c.path(*this);
  const std::u16string folder = target.substr(0, target.rfind(u'/'));
  ASSERT_TRUE(platform::createDirectoryTree(folder) == platform::kErrorSuccess || platform::isDirectory(folder));
  // A hard link needs an existing folder and the same file system for both names, so the canary
  // and the target must lie on one volume.
  ASSERT_EQ(0, ::link(u8(canary).c_str(), u8(target).c_str()));

  const std::u16string description = sampleDescription();
  const HostRun installed = host({u"install", u"--product", description, u"--install-dir", path("app")});
  // Refusing the planted file must not fail the install. What becomes of the planted name is not
  // checked, only that the canary is unchanged after the install and again after the uninstall.
  EXPECT_EQ(0, installed.status) << installed.output;
  EXPECT_EQ(bytes, readBytes(canary));
  EXPECT_EQ(0600u, statOf(canary).st_mode & 07777);
  EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
  EXPECT_EQ(bytes, readBytes(canary));
}

const LinkedFile kLinkedFiles[] = {
    {"SummaryPage", [](StateSecurity& t) { return t.data() + u"/Corvane/Installer/Summary.htm"; }},
    {"InstallLog", [](StateSecurity& t) { return t.logFolder() + u"/Install.log"; }},
    {"LockHolderNote", [](StateSecurity& t) { return t.stateFolder() + u"/install.holder"; }},
    {"ManifestBeingWritten", [](StateSecurity& t) { return t.stateFolder() + u"/Sample.manifest.new"; }},
};

INSTANTIATE_TEST_SUITE_P(Files, HardLinkedFile, ::testing::ValuesIn(kLinkedFiles),
                         [](const ::testing::TestParamInfo<LinkedFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2etest
