// Requests and answers of the real worker library beyond the plain install:
// an install that names no folder for an installed product, update
// descriptions as Windows editors save them, and an update check that
// answers on the caller's thread before it returns.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/child_process.h"
#include "worker_harness.h"

namespace workertest {
namespace {

using testing_support::readBytes;
using testing_support::u8;
using testing_support::writeBytes;

const VeskinChar* v(const std::u16string& text) { return reinterpret_cast<const VeskinChar*>(text.c_str()); }

using WorkerRequests = WorkerTest;

TEST_F(WorkerRequests, AnInstallWithoutAFolderGoesWhereTheProductIsInstalled) {
  Product first = product({{"a.txt", "a"}, {"old.txt", "old"}});
  ASSERT_EQ(0, install(first));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  Product newer = first;
  newer.version = u"1.1";
  newer.payload = path("payload-1.1");
  writeTree(newer.payload, {{"a.txt", "a, better"}});
  newer.installDir = u"";  // an empty InstallDir element, as a host sends one
  const size_t count = events().size();
  ASSERT_EQ(0, install(newer));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion(count).type);
  EXPECT_EQ((Tree{{"a.txt", "a, better"}}), readTree(first.installDir));

  // A product that is not installed still needs its folder.
  Product other = newer;
  other.name = u"Other";
  EXPECT_EQ(3, install(other));
}

TEST_F(WorkerRequests, UpdateDescriptionsInUtf8AndUtf16AreRead) {
  const std::string text = "<Update><Version>1.1</Version><Notes>caf\xC3\xA9</Notes></Update>";
  std::u16string wide;
  for (char16_t c : std::u16string(u"<Update><Version>1.1</Version><Notes>caf\u00e9</Notes></Update>")) wide += c;
  std::string little = "\xFF\xFE", big = "\xFE\xFF";
  for (char16_t c : wide) {
    little += static_cast<char>(c & 0xFF);
    little += static_cast<char>(c >> 8);
    big += static_cast<char>(c >> 8);
    big += static_cast<char>(c & 0xFF);
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"UTF-8", text}, {"UTF-8 with a mark", "\xEF\xBB\xBF" + text}, {"UTF-16LE", little}, {"UTF-16BE", big}};
  Product p = product({{"a.txt", "a"}});
  p.updateDescription = path("update.xml");
  ASSERT_TRUE(writeBytes(p.updateDescription, text));
  ASSERT_EQ(0, install(p));
  ASSERT_EQ(DRAXEL_EVENT_SUCCEEDED, waitForCompletion().type);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeBytes(p.updateDescription, c.bytes));
    void* answer = nullptr;
    ASSERT_EQ(0, worker_.getAvailableUpdateInfo(session_, v(p.name), &answer));
    ASSERT_NE(nullptr, answer);
    std::u16string got;
    for (const VeskinChar* unit = static_cast<const VeskinChar*>(answer); *unit != 0; ++unit) got += static_cast<char16_t>(*unit);
    std::free(answer);
    EXPECT_EQ(u8(u"Sample: 1.0 -> 1.1 (caf\u00e9)\n"), u8(got));
  }
}

TEST_F(WorkerRequests, AnUpdateCheckAnswersOnTheCallersThreadBeforeItReturns) {
  Product p = product({{"a.txt", "a"}});
  ASSERT_EQ(0, install(p));
  const Event installed = waitForCompletion();
  EXPECT_NE(platform::currentThreadId(), installed.thread);  // an install reports from the worker's thread
  const size_t count = events().size();
  ASSERT_EQ(0, worker_.checkForUpdate(session_, v(p.name), &recordEvent));
  const std::vector<Event> now = events();  // no waiting: it is there already
  ASSERT_EQ(count + 1, now.size());
  EXPECT_EQ(DRAXEL_EVENT_SUCCEEDED, now.back().type);
  EXPECT_EQ(platform::currentThreadId(), now.back().thread);
}

}  // namespace
}  // namespace workertest
