/*
 * Loads a small sample library through NativeLibrary and checks lookup, unloading, refusal and
 * error reporting. The sample has to lie in the current directory, since its path is built from
 * there. Failures are observed in two ways: as a report in the recording sink, and as the text
 * that loadFailure() keeps until a load succeeds.
 */
#include "utils/native_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "utils/utils_test_support.h"

namespace {

// current_path is absolute, which matters because load refuses relative paths.
std::u16string here() { return std::filesystem::current_path().u16string(); }

std::u16string samplePath() { return here() + platform::pathSeparator() + utils_tests::kSampleLibraryName; }

using Answer = int (*)();

TEST(NativeLibrary, LoadsByFullPathAndFindsExports) {
  testing_support::RecordingSink sink;
  NativeLibrary library;
  EXPECT_EQ(library.getFunction("sampleAnswer"), nullptr) << "nothing loaded yet";
  ASSERT_TRUE(library.load(samplePath()));
  auto answer = reinterpret_cast<Answer>(library.getFunction("sampleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A missing export gives null and, as the next check shows, no report.
  EXPECT_EQ(library.getFunction("draxelCreateSession"), nullptr);
  EXPECT_TRUE(sink.reports().empty());
  EXPECT_TRUE(library.unload());
  EXPECT_FALSE(library.unload()) << "nothing left to release";
  // After unloading, lookups answer null again, as before the first load. Pointers obtained
  // earlier, such as answer, must not be called from here on.
  EXPECT_EQ(library.getFunction("sampleAnswer"), nullptr);
}

TEST(NativeLibrary, SecondLoadKeepsTheFirstLibrary) {
  NativeLibrary library;
  ASSERT_TRUE(library.load(samplePath()));
  // This path names no library, yet the call returns true: with one already loaded, load keeps it
  // and does not try the new path. True therefore does not prove that the given path was loaded.
  EXPECT_TRUE(library.load(here() + platform::pathSeparator() + u"no-such-library"));
  EXPECT_NE(library.getFunction("sampleAnswer"), nullptr);
}

TEST(NativeLibrary, MissingLibraryIsReportedAndALaterLoadSucceeds) {
  testing_support::RecordingSink sink;
  NativeLibrary library;
  const std::u16string missing = here() + platform::pathSeparator() + u"missing-worker.lib";
  EXPECT_FALSE(library.load(missing));
  EXPECT_FALSE(library.isLoaded());
  ASSERT_FALSE(sink.reports().empty());
  // Only the first report is examined, so further ones may follow it.
  const auto& report = sink.reports().front();
  EXPECT_EQ(report.level, 40);
  EXPECT_EQ(report.module, u"OstrelUtils");
  EXPECT_EQ(report.component, u"NativeLibrary");
  const std::u16string prefix = u"Unable to load library at path: " + missing + u". Error: ";
  ASSERT_EQ(report.message.compare(0, prefix.size(), prefix), 0) << testing::PrintToString(report.message);
  // The rest of the message is the error code; 0 would mean it was lost before the report was
  // written.
  EXPECT_NE(report.message.substr(prefix.size()), u"0") << "the loader's error code is carried";

  // The failed attempt leaves the object usable for another load.
  EXPECT_TRUE(library.load(samplePath()));
}

TEST(NativeLibrary, RefusesRelativePaths) {
  // A bare name would be searched for (current directory included): refused.
  NativeLibrary library;
  // The same file loads by full path in the other tests, so the refusal comes from the form of the
  // path alone.
  EXPECT_FALSE(library.load(utils_tests::kSampleLibraryName));
  EXPECT_FALSE(library.isLoaded());
}

TEST(NativeLibrary, AFileThatIsNoLibraryFailsToLoad) {
  const std::u16string path = here() + platform::pathSeparator() + u"not-a-library.bin";
  {
    // Opened without sharing, so the inner block has to end and close the file before load tries
    // to read it. The 22 is the length of the text without its terminating zero.
    platform::File f = platform::File::open(path, platform::Access::Write, platform::Share::None,
                                            platform::Disposition::CreateAlways);
    ASSERT_TRUE(f.write("plain text, no library", 22));
  }
  NativeLibrary library;
  EXPECT_FALSE(library.load(path));
  platform::removeFile(path);
}

// A host that cannot load the library must be able to say why: each failed
// load keeps the loader's own words, and a good load forgets them.
TEST(NativeLibrary, AFailedLoadKeepsTheLoadersReason) {
  const std::u16string text = here() + platform::pathSeparator() + u"reason-not-a-library.bin";
  ASSERT_TRUE(testing_support::writeBytes(text, "plain text, no library"));
  // Three different ways to fail: a file that is absent, one that is no library, and a relative
  // name that is refused.
  const std::u16string cases[] = {here() + platform::pathSeparator() + u"missing-worker.lib", text,
                                  utils_tests::kSampleLibraryName};
  for (const std::u16string& path : cases) {
    SCOPED_TRACE(testing_support::u8(path));
    NativeLibrary library;
    EXPECT_FALSE(library.load(path));
    EXPECT_FALSE(library.loadFailure().empty());
    // Loading with the same object is what shows that the success, not a fresh object, emptied the
    // reason.
    ASSERT_TRUE(library.load(samplePath()));
    EXPECT_EQ(library.loadFailure(), "");
  }
  platform::removeFile(text);
}

}  // namespace
