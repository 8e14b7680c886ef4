// The worker as root runs it: what a payload, a record or another local
// user prepares never makes it write, delete or expose anything outside the
// product. Names with control characters or bytes that are no UTF-8, modes
// with set-id bits, links where folders were, a payload changed during the
// copy, and install folders of others are POSIX matters: the cases live
// here. The suite runs as root; a case that needs an unprivileged user runs
// the host as uid 65534 through setpriv and skips where it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

constexpr uid_t kNobody = 65534;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

uint32_t modeOf(const std::u16string& path) {
  struct stat st;
  return ::lstat(u8(path).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0xFFFFFFFFu;
}

class InstallerSafety : public EndToEnd {
 protected:
  std::u16string stateFolder() const {
    return root_.programData() + u"/Corvane/Draxel";
  }

  HostRun install(const ProductFile& product, const std::u16string& dir) const {
    return host({u"install", u"--product", writeProduct(product), u"--install-dir", dir});
  }

  ProductFile product(const Tree& files) const {
    ProductFile p;
    p.payload = path("payload");
    writeTree(p.payload, files);
    return p;
  }

  // The host run as an unprivileged user, for the cases where root's
  // freedom from permission bits would hide what is tested. The test's
  // folders are made reachable for that user; false (the case skips) where
  // this process cannot switch users.
  bool canRunAsNobody() const { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }
  HostRun hostAsNobody(const std::vector<std::u16string>& args) const {
    std::vector<std::u16string> all = {u"--reuid=65534", u"--regid=65534", u"--clear-groups", hostProgram()};
    all.insert(all.end(), args.begin(), args.end());
    return run(u"/usr/bin/setpriv", all);
  }
  // Every level from the test's folders up to the root may be passed by
  // other users (most are already).
  void reachableForOthers(const std::u16string& folder) const {
    std::string at = u8(folder);
    while (at.size() > 1) {
      struct stat st;
      if (::stat(at.c_str(), &st) == 0 && (st.st_mode & 0005) != 0005) ::chmod(at.c_str(), (st.st_mode & 07777) | 0755);
      at = at.substr(0, at.find_last_of('/'));
    }
  }
};

// A name with a control character would go into the manifest as more than
// one line: "zz<LF>installDir=<folder>" made the product seem installed
// wherever the name said. Such a name ends the install before anything is
// changed, with result 3 and a record naming it.
TEST_F(InstallerSafety, APayloadNameWithAControlCharacterIsRefusedNamingIt) {
  const std::u16string victim = path("victim");
  writeTree(victim, {{"a.txt", "root's own"}});
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"line feed forging the install folder", "zz\ninstallDir=" + u8(victim)},
      {"carriage return", "cr\rx"},
      {"tab", "tab\tx"},
      {"escape", "esc\x1b[31m"},
      {"delete", "del\x7f"},
      {"C1 control", "c1\xc2\x85x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ProductFile p;
      p.payload = path(std::string("payload-") + std::to_string(&c - cases));
      writeTree(p.payload, {{"a.txt", "payload"}, {c.name + "/a.txt", "payload"}});
      const std::u16string dir = path("app");
      const HostRun run = install(p, dir);
      EXPECT_EQ(3, run.status) << run.output;
      EXPECT_TRUE(contains(logText(), "has a name that the worker cannot install")) << run.output;
      EXPECT_FALSE(platform::exists(dir));
      const HostRun list = host({u"list"});
      EXPECT_FALSE(contains(list.output, u8(victim))) << list.output;
      EXPECT_EQ(4, host({u"uninstall", u"--product", u"Sample"}).status);
      EXPECT_EQ("root's own", readBytes(victim + u"/a.txt"));
    }
  }
}

// The readers of the worker's records never let the last of two lines win:
// a manifest with a second installDir (or a key it does not know) is not
// read at all, so nothing is deleted where that line points.
TEST_F(InstallerSafety, AManifestWithADuplicatedOrUnknownKeyIsNotUsed) {
  const std::u16string victim = path("victim");
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"second installDir", "installDir=" + u8(victim) + "\n"},
      {"unknown key", "installDirectory=" + u8(victim) + "\n"},
      {"line without a key", "just text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeTree(victim, {{"a.txt", "root's own"}});
    const ProductFile p = product({{"a.txt", "payload"}});
    const std::u16string dir = path("app");
    ASSERT_EQ(0, install(p, dir).status);
    const std::u16string manifest = stateFolder() + u"/Sample.manifest";
    std::string text = readBytes(manifest);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(writeBytes(manifest, text + c.line));
    const HostRun list = host({u"list"});
    EXPECT_FALSE(contains(list.output, u8(victim))) << list.output;
    EXPECT_EQ(4, host({u"uninstall", u"--product", u"Sample"}).status);
    EXPECT_EQ("root's own", readBytes(victim + u"/a.txt"));
    // Put right for the next case.
    ASSERT_TRUE(writeBytes(manifest, text));
    ASSERT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
  }
}

// A payload file of mode 4755 became a set-user-ID program of root's.
// Installed files lose the set-id bits and the write bits of group and
// others, unless the description names the file for them.
TEST_F(InstallerSafety, SetIdAndSharedWriteBitsAreKeptOnlyWhereTheDescriptionAsks) {
  ProductFile p = product({{"bin/suid", "#!/bin/sh\n"},
                           {"bin/sgid", "#!/bin/sh\n"},
                           {"bin/allowed", "#!/bin/sh\n"},
                           {"data/shared.txt", "s"},
                           {"data/world.txt", "w"},
                           {"data/plain.txt", "p"}});
  struct Mode {
    const char* file;
    uint32_t given, installed;
  } modes[] = {
      {"bin/suid", 04755, 0755},      {"bin/sgid", 02755, 0755},         {"bin/allowed", 06755, 06755},
      {"data/shared.txt", 0666, 0666}, {"data/world.txt", 0666, 0644},    {"data/plain.txt", 0640, 0640},
  };
  for (const Mode& m : modes) ASSERT_EQ(0, ::chmod((u8(p.payload) + "/" + m.file).c_str(), m.given));
  p.extraXml = "<Permissions><SetId>bin/allowed</SetId><Writable>data/shared.txt</Writable></Permissions>";
  const std::u16string dir = path("app");
  const HostRun run = install(p, dir);
  ASSERT_EQ(0, run.status) << run.output;
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.file);
    EXPECT_EQ(m.installed, modeOf(dir + u"/" + u16(m.file)));
  }
}

// A link where the product has a folder is never followed: neither by the
// install (which would create files wherever it points) nor by the
// uninstall (which would delete there).
TEST_F(InstallerSafety, ALinkInTheInstallFolderIsNeverFollowed) {
  const std::u16string victim = path("victim");
  writeTree(victim, {{"keep.txt", "root's own"}});
  const std::u16string dir = path("app");
  writeTree(dir, {{"notes.txt", "mine"}});
  ASSERT_EQ(0, ::symlink(u8(victim).c_str(), (u8(dir) + "/sub").c_str()));
  const ProductFile p = product({{"sub/planted.txt", "payload"}, {"sub/keep.txt", "payload"}});
  const HostRun before = install(p, dir);
  EXPECT_EQ(6, before.status) << before.output;
  EXPECT_TRUE(contains(logText(), "a link is never followed")) << before.output;
  EXPECT_EQ((Tree{{"keep.txt", "root's own"}}), readTree(victim));

  // Installed as it should be, then the folder swapped for a link.
  ASSERT_EQ(0, ::unlink((u8(dir) + "/sub").c_str()));
  ASSERT_EQ(0, install(p, dir).status);
  ASSERT_EQ("payload", readBytes(dir + u"/sub/keep.txt"));
  ASSERT_EQ(0, ::rename((u8(dir) + "/sub").c_str(), u8(path("sub-away")).c_str()));
  ASSERT_EQ(0, ::symlink(u8(victim).c_str(), (u8(dir) + "/sub").c_str()));
  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output;
  EXPECT_EQ((Tree{{"keep.txt", "root's own"}}), readTree(victim));
}

// An install folder that another user owns, or that others may write, is
// refused with its own result before anything is placed in it.
TEST_F(InstallerSafety, AnInstallFolderOthersControlIsRefused) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool otherOwner;
  } cases[] = {
      {"world writable", 0777, false},
      {"group writable", 0775, false},
      {"world writable with the sticky bit", 01777, false},
      {"owned by another user", 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string dir = path(std::string("app-") + std::to_string(&c - cases));
    writeTree(dir, {{"notes.txt", "theirs"}});
    ASSERT_EQ(0, ::chmod(u8(dir).c_str(), c.mode));
    if (c.otherOwner) ASSERT_EQ(0, ::chown(u8(dir).c_str(), kNobody, kNobody));
    const HostRun run = install(product({{"a.txt", "payload"}}), dir);
    EXPECT_EQ(12, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, u8(dir))) << run.output;
    EXPECT_EQ((Tree{{"notes.txt", "theirs"}}), readTree(dir));
    // A description that accepts such a folder installs into it, and its
    // uninstall removes what it placed there.
    ProductFile shared = product({{"a.txt", "payload"}});
    shared.extraXml = "<SharedInstallDir>true</SharedInstallDir>";
    const HostRun accepted = install(shared, dir);
    EXPECT_EQ(0, accepted.status) << accepted.output;
    EXPECT_EQ("payload", readBytes(dir + u"/a.txt"));
    EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
    EXPECT_EQ((Tree{{"notes.txt", "theirs"}}), readTree(dir));
  }
}

// The payload is read through the folders that were listed. A payload
// folder swapped for a link to a folder only root may read, once the copy
// has begun, ends the install: nothing of it is copied, nothing stays.
TEST_F(InstallerSafety, APayloadFolderSwappedDuringTheCopyEndsTheInstall) {
  const std::u16string secret = path("secret");
  writeTree(secret, {{"b.txt", "root only"}});
  ASSERT_EQ(0, ::chmod(u8(secret).c_str(), 0700));
  ProductFile p = product({{"a.txt", "a"}, {"sub/b.txt", "b"}});
  p.paceMs = 3000;  // the pause after the first file is the window for the swap
  const std::u16string dir = path("app");
  const std::u16string output = path("swap-output.txt");
  platform::Process child =
      platform::Process::start(hostProgram(), {u"install", u"--product", writeProduct(p), u"--install-dir", dir}, output);
  ASSERT_TRUE(child.valid());
  // The first staged copy shows that the copy has begun.
  bool begun = false;
  for (int i = 0; i < 60000 && !begun; ++i) {
    for (const auto& entry : readTree(dir)) begun = begun || (!entry.first.empty() && entry.first.back() != '/');
    if (!begun) testing_support::sleepMilliseconds(1);
  }
  ASSERT_TRUE(begun);
  ASSERT_EQ(0, ::rename((u8(p.payload) + "/sub").c_str(), u8(path("sub-before")).c_str()));
  ASSERT_EQ(0, ::symlink(u8(secret).c_str(), (u8(p.payload) + "/sub").c_str()));
  const int status = child.wait(180000);
  const std::string text = readBytes(output);
  EXPECT_EQ(6, status) << text;
  EXPECT_TRUE(contains(logText(), "The payload changed while it was copied")) << text;
  EXPECT_FALSE(platform::exists(dir)) << text;
  EXPECT_EQ(4, host({u"uninstall", u"--product", u"Sample"}).status);
}

// What the worker writes it reads back, whatever the size: a manifest and a
// retry record beyond 16 MiB (a long launch argument; a long description).
TEST_F(InstallerSafety, RecordsBeyondSixteenMebibytesAreReadBack) {
  ProductFile p = product({{"a.txt", "a"}});
  p.launchProgram = u"a.txt";
  p.launchArguments = {u16(std::string(17u << 20, 'x'))};
  const std::u16string dir = path("app");
  ASSERT_EQ(0, install(p, dir).status);
  const HostRun list = host({u"list"});
  EXPECT_TRUE(contains(list.output, u8(dir))) << list.output.substr(0, 2000);
  const HostRun removed = host({u"uninstall", u"--product", u"Sample"});
  EXPECT_EQ(0, removed.status) << removed.output.substr(0, 2000);
  EXPECT_FALSE(platform::exists(dir));

  // A retry record of 20 MB: the install fails (a file where the install
  // folder's parent should be), then the retry finds it.
  ProductFile big = product({{"a.txt", "a"}});
  big.extraXml = "<Padding>" + std::string(20u << 20, 'y') + "</Padding>";
  ASSERT_TRUE(writeBytes(path("blocked"), "a file"));
  const HostRun failed = install(big, path("blocked/app"));
  ASSERT_NE(0, failed.status);
  ASSERT_TRUE(platform::removeFile(path("blocked")));
  const HostRun retried = host({u"retry", u"--product", u"Sample"});
  EXPECT_EQ(0, retried.status) << retried.output.substr(0, 2000);
  EXPECT_EQ("a", readBytes(path("blocked/app/a.txt")));
}

// A payload folder that cannot be listed is no empty folder: the install
// fails with result 6 naming it (the host runs as an unprivileged user,
// since root may list any folder).
TEST_F(InstallerSafety, AnUnreadablePayloadFolderFailsTheInstallNamingIt) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run the host as another user";
  reachableForOthers(temp_.path());
  reachableForOthers(root_.programData());
  reachableForOthers(root_.commonFiles());
  const ProductFile p = product({{"a.txt", "a"}, {"locked/b.txt", "b"}});
  const std::u16string owned = path("owned");
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(owned));
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(stateFolder()));
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(logFolder()));
  for (const std::u16string& folder : {owned, stateFolder(), logFolder()}) {
    ASSERT_EQ(0, ::chown(u8(folder).c_str(), kNobody, kNobody));
  }
  ASSERT_EQ(0, ::chmod((u8(p.payload) + "/locked").c_str(), 0));
  const std::u16string dir = owned + u"/app";
  const HostRun run = hostAsNobody({u"install", u"--product", writeProduct(p), u"--install-dir", dir});
  EXPECT_EQ(6, run.status) << run.output;
  EXPECT_TRUE(contains(logText(), "cannot be read (at " + u8(p.payload) + "/locked")) << run.output;
  EXPECT_FALSE(platform::exists(dir)) << run.output;
}

// The worker's state folder is there but not writable: the documented 10.
TEST_F(InstallerSafety, AStateFolderThatIsNotWritableGivesResultTen) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run the host as another user";
  reachableForOthers(temp_.path());
  reachableForOthers(root_.programData());
  reachableForOthers(root_.commonFiles());
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(stateFolder()));
  ASSERT_EQ(0, ::chmod(u8(stateFolder()).c_str(), 0755));
  const ProductFile p = product({{"a.txt", "a"}});
  const std::u16string owned = path("owned");
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(owned));
  ASSERT_EQ(0, ::chown(u8(owned).c_str(), kNobody, kNobody));
  const HostRun run = hostAsNobody({u"install", u"--product", writeProduct(p), u"--install-dir", owned + u"/app"});
  EXPECT_EQ(10, run.status) << run.output;
  EXPECT_FALSE(platform::exists(owned + u"/app"));
}

// Names that are odd but valid are installed, recorded and removed; a name
// that is no UTF-8 is refused naming it; a name of 255 bytes is staged
// under a short name of the worker's own.
TEST_F(InstallerSafety, OddNamesAreInstalledAndRemovedOrRefusedUpFront) {
  const std::string longName(255, 'n');
  const ProductFile p = product({{"a:b", "colon"}, {"..\\up", "backslash"}, {longName, "long"}, {"d/" + longName, "deep"}});
  const std::u16string dir = path("app");
  const HostRun installed = install(p, dir);
  ASSERT_EQ(0, installed.status) << installed.output;
  EXPECT_EQ("colon", readBytes(dir + u"/a:b"));
  EXPECT_EQ("long", readBytes(dir + u"/" + u16(longName)));
  EXPECT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
  EXPECT_FALSE(platform::exists(dir)) << u8(dir);

  const std::u16string bad = path("bad-payload");
  writeTree(bad, {{"a.txt", "a"}});
  const std::string raw = u8(bad) + "/bad\xff\xfe.txt";
  const int fd = ::open(raw.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ProductFile q;
  q.payload = bad;
  const HostRun refused = install(q, dir);
  EXPECT_EQ(3, refused.status) << refused.output;
  EXPECT_TRUE(contains(refused.output, u8(bad) + "/bad")) << refused.output;
  EXPECT_FALSE(platform::exists(dir));
  ::unlink(raw.c_str());
}

// Set-aside names never meet the product's own: with files "a" and
// "a.draxel-old", setting "a" aside replaced the product's "a.draxel-old".
// Here a folder "b.draxel-old" of the product also made setting "b" aside
// fail half way; whatever the uninstall's end, no file of the product is
// lost on the way: it removes them all, or leaves them all as they were.
TEST_F(InstallerSafety, SetAsideNamesNeverMeetTheProductsOwn) {
  const Tree files = {{"a", "A"}, {"a.draxel-old", "A-OLD"}, {"a.draxel-new", "A-NEW"}, {"b", "B"}, {"b.draxel-old/c", "C"}};
  const ProductFile p = product(files);
  const std::u16string dir = path("app");
  ASSERT_EQ(0, install(p, dir).status);
  Tree installed = files;
  installed["b.draxel-old/"] = "";
  ASSERT_EQ(installed, readTree(dir));
  const HostRun run = host({u"uninstall", u"--product", u"Sample"});
  if (run.status == 0) {
    EXPECT_FALSE(platform::exists(dir)) << run.output;
  } else {
    EXPECT_EQ(installed, readTree(dir)) << run.output;
  }
  EXPECT_EQ(0, run.status) << run.output;
}

// The note of the install lock's holder keeps each value on its line: a
// host run from a folder whose name holds "<LF>product=Forged" is still
// named by its own product when another install finds the lock taken.
TEST_F(InstallerSafety, TheLockHoldersNoteCannotBeForgedByTheProgramPath) {
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(stateFolder()));
  ASSERT_TRUE(writeBytes(stateFolder() + u"/Draxel.ini", "InstallLockWaitSeconds=0\n"));
  const std::u16string folder = path("odd\nproduct=Forged");
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(folder));
  const std::u16string program = folder + u"/veskin-host";
  ASSERT_TRUE(platform::copyFile(hostProgram(), program));
  const std::u16string self = hostProgram();
  const std::u16string beside = self.substr(0, self.rfind(u'/') + 1);
  ASSERT_TRUE(platform::copyFile(beside + u"" VESKIN_BRIDGE_FILE, folder + u"/" VESKIN_BRIDGE_FILE));
  ProductFile p = product({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  p.paceMs = 2000;  // holds the lock while the second install looks
  const std::u16string description = writeProduct(p);
  const std::u16string output = path("first.txt");
  platform::Process first =
      platform::Process::start(program, {u"install", u"--product", description, u"--install-dir", path("app")}, output);
  ASSERT_TRUE(first.valid());
  bool copying = false;
  for (int i = 0; i < 1200 && !copying; ++i) {
    copying = contains(readBytes(output), "progress ");
    if (!copying) testing_support::sleepMilliseconds(50);
  }
  ASSERT_TRUE(copying) << readBytes(output);
  ProductFile other;
  other.name = "Other";
  other.payload = path("other-payload");
  writeTree(other.payload, {{"x.txt", "x"}});
  const HostRun second = install(other, path("other"));
  EXPECT_EQ(11, second.status) << second.output;
  EXPECT_TRUE(contains(logText(), "Another installation is in progress: Sample (install")) << second.output;
  EXPECT_FALSE(contains(logText(), "in progress: Forged")) << second.output;
  EXPECT_EQ(0, first.wait(180000)) << readBytes(output);
}

// Uninstall removes the parent folders that the install made, as far as
// they are empty, and no folder that was there before.
TEST_F(InstallerSafety, UninstallRemovesTheParentFoldersTheInstallMade) {
  const ProductFile p = product({{"a.txt", "a"}});
  ASSERT_EQ(platform::kErrorSuccess, platform::createDirectoryTree(path("there")));
  const std::u16string dir = path("there/new/x/y");
  ASSERT_EQ(0, install(p, dir).status);
  ASSERT_EQ(0, host({u"uninstall", u"--product", u"Sample"}).status);
  EXPECT_FALSE(platform::exists(path("there/new")));
  EXPECT_TRUE(platform::isDirectory(path("there")));
}

// Launch reaches the recorded program through the install folder's handles:
// a link put in place of the program, or of a folder on its way, is never
// followed (it started whatever the link pointed at, as root).
TEST_F(InstallerSafety, LaunchNeverFollowsALinkBelowTheInstallFolder) {
  ProductFile p;
  p.payload = path("payload");
  writeTree(p.payload, {{"bin/readme.txt", "r"}});
  ASSERT_TRUE(platform::copyFile(probeProgram(), p.payload + u"/bin/tool"));
  ASSERT_EQ(0, ::chmod(u8(p.payload + u"/bin/tool").c_str(), 0755));
  const std::u16string marker = path("launched.txt");
  p.launchProgram = u"bin/tool";
  p.launchArguments = {u"write", marker, u"started"};
  const std::u16string dir = path("app");
  ASSERT_EQ(0, install(p, dir).status);
  const HostRun genuine = host({u"launch", u"--product", u"Sample"});
  ASSERT_EQ(0, genuine.status) << genuine.output;
  ASSERT_TRUE(testing_support::waitForFile(marker));
  ASSERT_EQ(0, ::unlink(u8(marker).c_str()));

  // What the links point at: a folder with a program of the same name.
  const std::u16string planted = path("planted");
  writeTree(planted, {{"readme.txt", "planted"}});
  ASSERT_TRUE(platform::copyFile(probeProgram(), planted + u"/tool"));
  ASSERT_EQ(0, ::chmod(u8(planted + u"/tool").c_str(), 0755));
  struct Case {
    const char* what;
    std::string entry;  // replaced by a link to its namesake in planted
    std::string target;
  } cases[] = {
      {"the program is a link", u8(dir) + "/bin/tool", u8(planted) + "/tool"},
      {"a folder on its way is a link", u8(dir) + "/bin", u8(planted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string away = c.entry + ".away";
    ASSERT_EQ(0, ::rename(c.entry.c_str(), away.c_str()));
    ASSERT_EQ(0, ::symlink(c.target.c_str(), c.entry.c_str()));
    const HostRun run = host({u"launch", u"--product", u"Sample"});
    EXPECT_EQ(7, run.status) << run.output;
    EXPECT_TRUE(contains(run.output, "through a link")) << run.output;
    EXPECT_TRUE(contains(run.output, u8(dir))) << run.output;
    EXPECT_FALSE(platform::exists(marker));
    ASSERT_EQ(0, ::unlink(c.entry.c_str()));
    ASSERT_EQ(0, ::rename(away.c_str(), c.entry.c_str()));
  }
  // Put back, it starts again.
  EXPECT_EQ(0, host({u"launch", u"--product", u"Sample"}).status);
  EXPECT_TRUE(testing_support::waitForFile(marker));
}

}  // namespace
}  // namespace e2etest
