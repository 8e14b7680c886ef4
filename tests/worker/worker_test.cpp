// The worker library loaded for real and driven through its eleven
// functions: installs into real folders, events and log records from its own
// thread, cancel, retry, conflicting processes, updates, launch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"
#include "support/child_process.h"
#include "worker_harness.h"
#include "xml/xml_parser.h"

namespace workertest {
namespace {

using testing_support::ChildProcess;
using testing_support::readBytes;
using testing_support::u16;
using testing_support::u8;
using testing_support::writeBytes;

// The result points into the string's own buffer, so it holds only while that string lives. A
// temporary passed inside a call lasts until the call has returned, which is enough for the
// worker's functions, but the pointer must not be kept in a variable beyond that.
const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

// Copies the answer unit by unit up to its terminating zero; a null answer gives an empty string.
// The buffer itself is left alone, so the caller still has to free it.
std::u16string answerText(void* answer) {
  std::u16string out;
  for (const VeskinChar* p = static_cast<const VeskinChar*>(answer); p != nullptr && *p != 0; ++p) out += *p;
  return out;
}

// The level must match exactly, while the message need only contain the part, compared as UTF-8.
// Neither the order nor the thread of the records matters here.
bool anyRecord(int32_t level, const std::string& part) {
  for (const LogRecord& record : logRecords()) {
    if (record.level == level && u8(record.message).find(part) != std::string::npos) return true;
  }
  return false;
}

// Files left behind by an interrupted copy or removal.
bool holdsLeftovers(const Tree& tree) {
  // The marker is searched in the whole relative path, so a leftover folder is found as well as a
  // leftover file, at any depth.
  for (const auto& entry : tree) {
    if (entry.first.find(".draxel-") != std::string::npos) return true;
  }
  return false;
}

// Builds data/part0.bin, data/part1.bin and so on, each of the given size and filled with one
// letter that starts again at 'a' after 26 files. All of them share the one folder data, so a tree
// read back from disk has count + 1 entries.
Tree manyFiles(int count, size_t size) {
  Tree files;
  for (int i = 0; i < count; ++i) files["data/part" + std::to_string(i) + ".bin"] = std::string(size, char('a' + i % 26));
  return files;
}

using WorkerInstall = WorkerTest;

// Follows one product through its whole life: the files on disk, the progress told on the way, the
// thread that tells it, and the removal. The install folder must not exist beforehand, because
// only then does its absence at the end show that the uninstall took away the folder too.
TEST_F(WorkerInstall, InstallsFromItsOwnThreadAndUninstallRemovesEverything) {
  const Tree files = {{"readme.txt", "read me\n"}, {"bin/tool.dat", std::string(5000, 'x')},
                      {"share/doc/deep/notes.txt", "deep"}, {"empty.txt", ""}};
  const Product p = product(files);
  ASSERT_FALSE(platform::exists(p.installDir));

  ASSERT_EQ(0, install(p));
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, done.type);
  EXPECT_EQ(0, done.result);
  // readTree lists a folder under its path with a trailing slash and an empty value, so the
  // folders that the payload implies have to be added before the trees can be compared. The file
  // empty.txt has an empty value too, but no slash.
  Tree expected = files;
  expected["bin/"] = expected["share/"] = expected["share/doc/"] = expected["share/doc/deep/"] = "";
  EXPECT_EQ(expected, readTree(p.installDir));

  // Progress: real fractions rising to 1, files done and the file count.
  // Coalesced to one per percent (or 50 ms): the three small files after
  // the large one move less than a percent, and only the last of them
  // (all files done) is told.
  std::vector<Event> progress;
  for (const Event& e : events()) {
    if (e.type == DRAXEL_EVENT_PROGRESS) progress.push_back(e);
  }
  // An ASSERT, because progress[1] is read below and must lie between a first and a last event.
  // Counted in bytes, the three small files are 12 of 5012, about 0.24 percent, which is why they
  // cannot be expected to give an event each.
  ASSERT_GE(progress.size(), 3u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].value1, progress[i - 1].value1);
  EXPECT_FLOAT_EQ(1.0f, progress.back().value1);
  EXPECT_FLOAT_EQ(4.0f, progress.back().value2);
  EXPECT_FLOAT_EQ(4.0f, progress.back().value3);
  // The second event has to lie strictly between 0 and 1: a worker that told only the start and
  // the end would fail here.
  EXPECT_GT(progress[1].value1, 0.0f);
  EXPECT_LT(progress[1].value1, 1.0f);
  EXPECT_NE(platform::currentThreadId(), done.thread);

  // The worker's own thread logs through the callback, as "Draxel"/"Installer".
  bool fromWorkerThread = false;
  // Every record must carry the module name, but a single one from the completion's thread with
  // the right component is enough, since the host's own calls may log from the test's thread.
  for (const LogRecord& record : logRecords()) {
    EXPECT_EQ(u"Draxel", record.module);
    if (record.component == u"Installer" && record.thread == done.thread) fromWorkerThread = true;
  }
  EXPECT_TRUE(fromWorkerThread);

  // The number of events is taken before the call and used as the place to start looking.
  // Otherwise the wait could return the completion of the install, and a count taken after the
  // call might already include the new one.
  const size_t before = events().size();
  ASSERT_EQ(0, uninstall(p.name));
  const Event removed = waitForCompletion(before);
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, removed.type);
  EXPECT_FALSE(platform::exists(p.installDir));
  // Nothing is recorded any more: a second uninstall finds no product.
  EXPECT_EQ(4, uninstall(p.name));
}

// A document that names a version removes that version only: the host that
// says which version it removes (and sends it on in the outcome event) is
// never told a success for another.
TEST_F(WorkerInstall, AnUninstallThatNamesAVersionRemovesOnlyThatVersion) {
  // Version 2.10 is picked so that comparing numbers and comparing text give different answers for
  // the two documents below.
  Product p = product({{"a.txt", "a"}});
  p.version = u"2.10";
  ASSERT_EQ(0, install(p));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  // An uninstall takes either a bare product name, as in the other tests, or a document such as
  // this one, which can name a version as well.
  const auto document = [](const std::u16string& version) {
    return u"<DriverInfo><Product><Name>Sample</Name><Version>" + version + u"</Version></Product></DriverInfo>";
  };
  size_t before = events().size();
  ASSERT_EQ(0, uninstall(document(u"2.9")));
  // The call itself was accepted with 0, and the refusal arrives as a failed event with result 4.
  // An unknown bare name is different: there the call answers 4 and no event has to be awaited.
  const Event refused = waitForCompletion(before);
  EXPECT_EQ(DRAXEL_EVENT_FAILED, refused.type);
  EXPECT_EQ(4, refused.result);
  EXPECT_TRUE(anyRecord(50, "Uninstall refused: Sample 2.9 is not installed (the installed version is 2.10)"));
  EXPECT_EQ("a", readBytes(path("app/a.txt")));
  // The same version in another spelling of its numbers is that version.
  before = events().size();
  // Spaces around the version and leading zeros do not count: 010 is read as 10, so " 2.010 "
  // names the installed 2.10.
  ASSERT_EQ(0, uninstall(document(u" 2.010 ")));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(before).type);
  EXPECT_FALSE(platform::exists(p.installDir));
}

// The user's readme.txt is in the way of one from the payload. The install still succeeds, places
// the remaining file, leaves the user's text as it was and says so in a record of level 40.
TEST_F(WorkerInstall, KeepsFilesItDidNotPlaceAndWarnsAboutThem) {
  const Product p = product({{"readme.txt", "new readme"}, {"lib/a.dat", "a"}});
  const Tree before = {{"readme.txt", "the user's own readme"}, {"notes/mine.txt", "mine"}};
  writeTree(p.installDir, before);

  ASSERT_EQ(0, install(p));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  EXPECT_EQ("the user's own readme", readBytes(path("app/readme.txt")));
  EXPECT_EQ("a", readBytes(path("app/lib/a.dat")));
  EXPECT_TRUE(anyRecord(40, "readme.txt"));

  const size_t count = events().size();
  ASSERT_EQ(0, uninstall(p.name));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(count).type);
  // After the uninstall the folder holds just what was there before the install. The worker's own
  // lib folder is gone, while the user's notes folder and the install folder around it stay, as
  // they are not empty.
  Tree expected = before;
  expected["notes/"] = "";
  EXPECT_EQ(expected, readTree(p.installDir));
}

TEST_F(WorkerInstall, UpdateReplacesTheFilesOfTheEarlierVersion) {
  Product first = product({{"a.txt", "a1"}, {"old/b.txt", "b1"}});
  ASSERT_EQ(0, install(first));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);

  // The copy keeps the name and the install folder, and these make the second request an update of
  // the same product instead of a second install beside it.
  Product second = first;
  second.version = u"2.0";
  second.payload = path("payload-v2");
  writeTree(second.payload, {{"a.txt", "a2"}, {"new/c.txt", "c2"}});
  const size_t count = events().size();
  ASSERT_EQ(0, install(second));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(count).type);
  // The file old/b.txt is not part of version 2.0, so it has to disappear together with its
  // folder, which would be left empty. A worker that merely copied over the earlier version would
  // leave both.
  EXPECT_EQ((Tree{{"a.txt", "a2"}, {"new/", ""}, {"new/c.txt", "c2"}}), readTree(first.installDir));

  const size_t again = events().size();
  ASSERT_EQ(0, uninstall(first.name));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(again).type);
  EXPECT_FALSE(platform::exists(first.installDir));
}

TEST_F(WorkerInstall, AFolderThatCannotBeMadeFailsTheInstallAndUndoesIt) {
  // Two files could be placed without trouble and the third cannot, so the comparison below also
  // shows that anything already copied, the folder first included, is taken back.
  const Product p = product({{"a.txt", "a"}, {"first/x.txt", "x"}, {"lib/b.dat", "b"}});
  // A file of the user's where the payload has the folder "lib".
  writeTree(p.installDir, {{"lib", "not a folder"}});
  ASSERT_EQ(0, install(p));
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_FAILED, done.type);
  EXPECT_EQ(6, done.result);
  EXPECT_EQ((Tree{{"lib", "not a folder"}}), readTree(p.installDir));
  EXPECT_TRUE(anyRecord(50, "lib"));

  // With the file moved away, a retry installs.
  ASSERT_TRUE(platform::removeFile(path("app/lib")));
  // Counted again before the retry, so that the wait skips the failed completion already in the
  // list.
  const size_t count = events().size();
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(u"")));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(count).type);
  EXPECT_EQ("b", readBytes(path("app/lib/b.dat")));
}

// Each of these requests is answered with 3 by the call itself. The callback must stay unused and
// the install folder must not appear, so the checks have to come before any work is handed to the
// worker's thread.
TEST_F(WorkerInstall, RefusesUnusableRequestsWithoutStartingAnything) {
  Product good = product({{"a.txt", "a"}});
  struct Case {
    const char* what;
    std::u16string request;
  };
  // Each copy differs from the good product in a single field, so a refusal can be put down to
  // that field alone.
  Product badName = good, dotted = good, noPayload = good, relativeDir = good, escaping = good, noVersion = good;
  badName.name = u"../outside";
  dotted.name = u".hidden";
  noPayload.payload = path("missing");
  relativeDir.installDir = u"relative";
  // Relative like a proper launch program, but its two steps upwards lead out of the install
  // folder.
  escaping.launchProgram = u"../../bin/sh";
  noVersion.version = u"";
  const Case cases[] = {
      {"not XML", u"install please"},
      {"no product", u"<DriverInfo><RequestInfo/></DriverInfo>"},
      {"a name that is a path", requestFor(badName)},
      {"a hidden name", requestFor(dotted)},
      {"a payload that is no folder", requestFor(noPayload)},
      {"a relative install folder", requestFor(relativeDir)},
      {"a launch program outside the install folder", requestFor(escaping)},
      {"no version", requestFor(noVersion)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(3, worker_.installProduct(session_, v(c.request), &recordEvent)) << c.what;
  }
  // Checked once after the loop, which covers all the cases together, since nothing clears the
  // events between them.
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(platform::exists(good.installDir));
  EXPECT_TRUE(anyRecord(50, "refused"));
}

using WorkerControl = WorkerTest;

TEST_F(WorkerControl, CancelHalfWayRemovesWhatWasCopied) {
  Product p = product(manyFiles(40, 100));
  // The pace stretches the copying over time, so that the install is still under way when the test
  // steps in.
  p.paceMs = 25;
  // The mark has to be set before the install starts; set afterwards, the worker might already
  // have passed it.
  holdAtProgress(0.25f);
  ASSERT_EQ(0, install(p));
  ASSERT_TRUE(waitUntilHeld());
  // The worker is held while the cancel is given and goes on only afterwards. So the cancel meets
  // a running install, and the outcome does not depend on the speed of the machine.
  EXPECT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_FAILED, done.type);
  // Result 2 stands for a cancelled install. It comes with a failed event, which is also what
  // makes a later retry possible.
  EXPECT_EQ(2, done.result);
  EXPECT_FALSE(platform::exists(p.installDir));
  EXPECT_TRUE(anyRecord(50, "cancelled"));
  // Nothing runs any more: there is nothing to cancel.
  EXPECT_EQ(8, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  EXPECT_EQ(4, uninstall(p.name));
}

// An update that is cancelled must put the earlier version back file by file. Both payloads hold
// data/part0.bin to data/part9.bin, with 10 bytes each in the first and 20 in the second, so a
// file of the new version left behind shows up in the comparison.
TEST_F(WorkerControl, CancelDuringAnUpdateKeepsTheEarlierVersion) {
  Product first = product(manyFiles(10, 10));
  ASSERT_EQ(0, install(first));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  const Tree installed = readTree(first.installDir);

  Product second = first;
  second.version = u"2.0";
  second.payload = path("payload-v2");
  writeTree(second.payload, manyFiles(40, 20));
  second.paceMs = 25;
  // Needed because the wait further down names no starting index: with the first install's events
  // still listed, it could return that completion instead of the cancelled one.
  clearRecords();
  holdAtProgress(0.3f);
  ASSERT_EQ(0, install(second));
  ASSERT_TRUE(waitUntilHeld());
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  EXPECT_EQ(2, waitForCompletion().result);
  EXPECT_EQ(installed, readTree(first.installDir));
  // Comparing the trees would not notice leftovers that the first install had already put there,
  // as they would be in both.
  EXPECT_FALSE(holdsLeftovers(readTree(first.installDir)));
}

// The cancelled install serves as the failure to repeat. The retry runs with the request the
// session already has, and its success uses that failure up, so the second retry answers 8.
TEST_F(WorkerControl, RetryRepeatsTheFailedInstall) {
  Product p = product(manyFiles(30, 10));
  p.paceMs = 20;
  holdAtProgress(0.2f);
  ASSERT_EQ(0, install(p));
  ASSERT_TRUE(waitUntilHeld());
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  ASSERT_EQ(2, waitForCompletion().result);

  const size_t count = events().size();
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(u"")));
  const Event done = waitForCompletion(count);
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, done.type);
  EXPECT_EQ(30u + 1u, readTree(p.installDir).size());  // the files and their folder
  // The failure is settled: a second retry has nothing to repeat.
  EXPECT_EQ(8, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(u"")));
}

// A failed install outlives its session, and a later session can take it up by product name.
// Without an event callback to report to, the retry does its work before it returns, and its
// return value is the result of the install.
TEST_F(WorkerControl, RetryInALaterSessionAnswersWithTheResult) {
  Product p = product(manyFiles(20, 10));
  p.paceMs = 20;
  holdAtProgress(0.2f);
  ASSERT_EQ(0, install(p));
  ASSERT_TRUE(waitUntilHeld());
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  ASSERT_EQ(2, waitForCompletion().result);
  ASSERT_EQ(0, worker_.terminateSession(session_));
  session_ = nullptr;

  // A new session, never given an event callback, retries by product name.
  session_ = openSession();
  clearRecords();
  // A name without a failed install answers 8 and must leave the remembered failure alone, as the
  // next call still needs it.
  EXPECT_EQ(8, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(u"Other")));
  EXPECT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(p.name)));
  EXPECT_TRUE(events().empty());
  // Read directly after the call without waiting, which is right only because this retry has
  // finished when it returns.
  EXPECT_EQ(20u + 1u, readTree(p.installDir).size());
}

// A host may retry from its own event callback, on the worker's thread.
void* g_retrySession = nullptr;
// Minus one means that no retry was tried yet. The value is written on the worker's thread and
// read on the test's, so it is atomic.
std::atomic<int32_t> g_retryResult{-1};

// Records the failure first and retries second, so that the failed event stands in the list ahead
// of everything the retry sends. The check for -1 limits it to one retry; without it a retry that
// failed as well would start the next one.
int32_t retryOnFailure(const DraxelWorkerEvent* event) {
  recordEvent(event);
  if (event->type == DRAXEL_EVENT_FAILED && g_retryResult == -1) {
    g_retryResult = Worker::get().controlProgress(g_retrySession, DRAXEL_CONTROL_RETRY, v(u""));
  }
  return 0;
}

TEST_F(WorkerControl, RetryFromInsideTheCompletionEvent) {
  Product p = product(manyFiles(20, 10));
  p.paceMs = 10;
  // The callback is a plain function and cannot carry a session with it, so it reads these
  // globals. They have to be set before the install, since the worker may call at any moment after
  // that.
  g_retrySession = session_;
  g_retryResult = -1;
  const std::u16string request = requestFor(p);
  holdAtProgress(0.2f);
  ASSERT_EQ(0, worker_.installProduct(session_, v(request), &retryOnFailure));
  ASSERT_TRUE(waitUntilHeld());
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_CANCEL, v(u"")));
  resumeWorker();
  ASSERT_EQ(2, waitForCompletion().result);
  std::vector<Event> all = events();
  // The index of the failure is looked up instead of taking the size of the list, because the
  // retry may have added events by now. If the failure is at index 7, the next wait begins at 8.
  // The loop needs no end check, since the wait above has already returned that failure.
  size_t failed = 0;
  while (all[failed].type != DRAXEL_EVENT_FAILED) ++failed;
  const Event retried = waitForCompletion(failed + 1);
  EXPECT_EQ(0, g_retryResult.load());
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, retried.type);
  EXPECT_EQ(20u + 1u, readTree(p.installDir).size());
}

TEST_F(WorkerControl, UnknownControlCodesAreRefused) {
  // None of these is the code for cancel or retry. They give 3, an unusable request, as distinct
  // from the 8 that a known code gives when there is nothing to act on.
  for (int32_t code : {0, 1, 4, -1}) EXPECT_EQ(3, worker_.controlProgress(session_, code, v(u""))) << code;
}

// Ending the session in the middle of an install stops it and takes back what was copied. The
// counts are taken right after the call returns, so any later event or record would make them
// differ.
TEST_F(WorkerControl, TerminateStopsARunningInstallAndCallsNothingAfter) {
  Product p = product(manyFiles(40, 10));
  p.paceMs = 25;
  ASSERT_EQ(0, install(p));
  ASSERT_TRUE(waitForProgress(0.1f));
  ASSERT_EQ(0, worker_.terminateSession(session_));
  session_ = nullptr;
  const size_t eventsAfter = events().size();
  const size_t recordsAfter = logRecords().size();
  // Nothing can call after once every thread that sent an event is gone:
  // waiting for that proves more than any pause would on a slow machine.
  for (const Event& event : events()) {
    // The test's own thread may have sent events too, and it cannot end while it is waiting here.
    if (event.thread == platform::currentThreadId()) continue;
    EXPECT_TRUE(testing_support::waitUntil([&] { return testing_support::threadHasEnded(event.thread); }))
        << "the worker's thread " << event.thread << " still runs";
  }
  EXPECT_EQ(eventsAfter, events().size());
  EXPECT_EQ(recordsAfter, logRecords().size());
  EXPECT_FALSE(platform::exists(p.installDir));
}

using WorkerConflicts = WorkerTest;

// The name is unique to this run, so no other process on the machine can be mistaken for the
// blocker. The product lists the bare name, the program on disk carries the platform's file name
// for it, and the document has to report the name as the product listed it.
TEST_F(WorkerConflicts, RunningBlockingProcessEndsWith131AndItsName) {
  const std::u16string name = uniqueName("draxelblock");
  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  ChildProcess blocker;
  ASSERT_TRUE(blocker.start(program, {u"sleep"}));
  // A process that was just started may not be in the process list yet, and an install begun too
  // early would find nothing in its way.
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));

  Product p = product({{"a.txt", "a"}});
  // Two names are listed and one of them runs. The document must hold one process, which shows
  // that it reports the conflicts found and not the whole list.
  p.blocking = {u"not-running-anywhere", name};
  ASSERT_EQ(0, install(p));
  const Event done = waitForCompletion();
  EXPECT_EQ(DRAXEL_EVENT_FAILED, done.type);
  EXPECT_EQ(131, done.result);
  ASSERT_TRUE(done.hasDocument);
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(done.document));
  int32_t count = 0;
  XMLNodeList list = parser.getNodeListForXQuery(u"//errorData/conflictingProcesses/process", &count);
  ASSERT_EQ(1, count);
  std::u16string listed;
  ASSERT_TRUE(parser.getTextFromNodeList(list, 0, listed));
  EXPECT_EQ(name, listed);
  EXPECT_FALSE(platform::exists(p.installDir));
  EXPECT_TRUE(anyRecord(50, u8(name)));

  // Once the program is closed, a retry installs.
  blocker.kill();
  const size_t after = events().size();
  ASSERT_EQ(0, worker_.controlProgress(session_, DRAXEL_CONTROL_RETRY, v(u"")));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(after).type);
  EXPECT_EQ("a", readBytes(path("app/a.txt")));
}

// The blocking names given at install time are kept with the product: the uninstall passes just
// the product's name and is still stopped by them. The program is started only after the install,
// which it would have blocked as well.
TEST_F(WorkerConflicts, UninstallIsBlockedWhileTheProductRuns) {
  const std::u16string name = uniqueName("draxelrun");
  Product p = product({{"a.txt", "a"}});
  p.blocking = {name};
  ASSERT_EQ(0, install(p));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);

  const std::u16string program = path(u8(programFileName(name)));
  ASSERT_TRUE(platform::copyFile(probeProgram(), program));
  ChildProcess running;
  ASSERT_TRUE(running.start(program, {u"sleep"}));
  ASSERT_TRUE(testing_support::waitUntilListed(programFileName(name)));
  size_t count = events().size();
  ASSERT_EQ(0, uninstall(p.name));
  EXPECT_EQ(131, waitForCompletion(count).result);
  // A blocked uninstall must not have removed anything before it gave up.
  EXPECT_EQ("a", readBytes(path("app/a.txt")));

  running.kill();
  count = events().size();
  ASSERT_EQ(0, uninstall(p.name));
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(count).type);
  EXPECT_FALSE(platform::exists(p.installDir));
}

using WorkerUpdates = WorkerTest;

TEST_F(WorkerUpdates, ComparesTheInstalledVersionWithTheOfferedOne) {
  // The parts of a version are compared as numbers from left to right. 1.10 is above 1.9 because
  // 10 is above 9, and 2.0 is above 1.10 because the first part decides. A missing part counts as
  // zero, so 1.2.0 equals 1.2, while 1.2.1 is above it.
  struct Case {
    const char16_t* installed;
    const char16_t* offered;
    bool available;
  } cases[] = {
      {u"1.0", u"1.2", true},   {u"1.2", u"1.2", false}, {u"1.9", u"1.10", true},
      {u"2.0", u"1.10", false}, {u"1.2", u"1.2.1", true}, {u"1.2.0", u"1.2", false},
      // An offered version that is no dotted numbers orders with nothing: no update.
      {u"1.0", u"2.0-rc1", false}, {u"1.0", u"two", false},
  };
  for (const Case& c : cases) {
    // The first wait in the loop starts at the beginning of the list, so the completions of the
    // case before have to be gone.
    clearRecords();
    const std::u16string description = path("update.xml");
    ASSERT_TRUE(writeBytes(description, "<Update><Version>" + u8(c.offered) + "</Version></Update>"));
    Product p = product({{"a.txt", "a"}});
    p.version = c.installed;
    p.updateDescription = description;
    ASSERT_EQ(0, install(p));
    ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);

    const size_t count = events().size();
    ASSERT_EQ(0, worker_.checkForUpdate(session_, v(p.name), &recordEvent));
    const Event checked = waitForCompletion(count);
    // The answer to the check is in the event's first value, 1 for an update and 0 for none.
    EXPECT_EQ(c.available ? 1.0f : 0.0f, checked.value1) << u8(c.installed) << " / " << u8(c.offered);
    if (u8(c.offered) == "2.0-rc1") {
      EXPECT_TRUE(anyRecord(40, "Version \"2.0-rc1\" of the update description")) << "the reason is logged";
    }

    void* answer = nullptr;
    // The call answers 0 in either case. Whether there is an update shows only in the pointer,
    // which stays null without one; the first case gives "Sample: 1.0 -> 1.2" and a line feed.
    ASSERT_EQ(0, worker_.getAvailableUpdateInfo(session_, v(p.name), &answer));
    EXPECT_EQ(c.available, answer != nullptr);
    if (answer != nullptr) {
      EXPECT_EQ(p.name + u": " + c.installed + u" -> " + c.offered + u"\n", answerText(answer));
      std::free(answer);  // the host's to release, with free()
    }
    // The next case installs its version afresh (a lower one would be a
    // downgrade, which the request does not allow).
    const size_t before = events().size();
    ASSERT_EQ(0, uninstall(p.name));
    ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(before).type);
  }
}

// A product that is not installed is turned down with 4 by the call itself, so the callback passed
// to checkForUpdate is not used.
TEST_F(WorkerUpdates, QueriesAboutProductsThatAreNotInstalled) {
  void* answer = nullptr;
  EXPECT_EQ(4, worker_.checkForUpdate(session_, v(u"Nothing"), &recordEvent));
  EXPECT_EQ(4, worker_.getAvailableUpdateInfo(session_, v(u"Nothing"), &answer));
  EXPECT_EQ(0, worker_.getAvailableUpdateInfo(session_, v(u""), &answer));
  EXPECT_EQ(nullptr, answer);
  EXPECT_EQ(4, worker_.launchProduct(session_, v(u"Nothing"), nullptr));
  EXPECT_TRUE(events().empty());
}

TEST_F(WorkerUpdates, UpdatesEnabledIsTheWorkersSetting) {
  std::u16string folder = root_.programData() + platform::pathSeparator() + u"Corvane" + platform::pathSeparator() +
                          u"Draxel";
  // Starts as neither 0 nor 1, so a call that answered 0 without writing the setting would be
  // noticed.
  uint8_t enabled = 7;
  ASSERT_EQ(0, worker_.areUpdatesEnabled(&enabled));
  EXPECT_EQ(1, enabled);
  ASSERT_TRUE(writeBytes(folder + platform::pathSeparator() + u"Draxel.ini", "UpdatesEnabled=0\r\n"));
  // The same loaded worker gives the new answer right after the file was written, so the setting
  // must be read at each call and not kept from the first.
  ASSERT_EQ(0, worker_.areUpdatesEnabled(&enabled));
  EXPECT_EQ(0, enabled);
  EXPECT_NE(0, worker_.areUpdatesEnabled(nullptr));
}

// Both calls answer 9 at once, and the callback they were given stays unused.
TEST_F(WorkerUpdates, DownloadAndRepairAreNotSupported) {
  EXPECT_EQ(9, worker_.downloadProduct(session_, v(u"Sample"), &recordEvent));
  EXPECT_EQ(9, worker_.repairProduct(session_, v(u"Sample"), &recordEvent));
  EXPECT_TRUE(events().empty());
}

using WorkerLaunch = WorkerTest;

TEST_F(WorkerLaunch, StartsTheInstalledProgramWithItsArguments) {
  Product p = product({{"readme.txt", "r"}});
  const std::u16string programName = programFileName(u"tool");
  writeTree(p.payload, {});
  // This call reports success with 0, unlike copyFile beside it, which answers true.
  ASSERT_TRUE(platform::createDirectoryTree(p.payload + platform::pathSeparator() + u"bin") == 0);
  ASSERT_TRUE(platform::copyFile(probeProgram(), p.payload + platform::pathSeparator() + u"bin" +
                                                     platform::pathSeparator() + programName));
  const std::u16string marker = path("launched.txt");
  // Written with a forward slash on every platform; the worker has to find the program in the
  // install folder from it.
  p.launchProgram = u"bin/" + programName;
  // The probe program is told to write the arguments after the marker's path to that file, one on
  // each line. Spaces and a quote are the characters that break an argument apart when a command
  // line is put together without proper quoting.
  p.launchArguments = {u"write", marker, u"two words", u"quote \" inside", u""};
  ASSERT_EQ(0, install(p));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);

  ASSERT_EQ(0, worker_.launchProduct(session_, v(p.name), nullptr));
  // The launch returns without waiting for the program, so the test has to wait for the file that
  // the program writes.
  EXPECT_TRUE(testing_support::waitForFile(marker));
  EXPECT_EQ("two words\nquote \" inside\n\n", readBytes(marker));
}

TEST_F(WorkerLaunch, AProductWithoutALaunchCommandCannotBeLaunched) {
  Product p = product({{"a.txt", "a"}});
  ASSERT_EQ(0, install(p));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  // The product is installed but has nothing to start, which gives 7 and not the 4 of an unknown
  // product.
  EXPECT_EQ(7, worker_.launchProduct(session_, v(p.name), nullptr));
}

}  // namespace
}  // namespace workertest
