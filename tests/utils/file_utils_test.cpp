/*
 * Exercises the file helpers on real folders and files. Most tests build their input in a TempDir
 * and check the result on disk; those about failures also keep a RecordingSink alive during the
 * call and read the report it captured. Return value, output argument and report are checked
 * separately, because a helper may fail without reporting.
 */
#include "utils/file_utils.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/pe_image.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "utils/utils_test_support.h"

using testing_support::readBytes;
using testing_support::RecordingSink;
using testing_support::TempDir;
using testing_support::writeBytes;
using utils_tests::nativePath;

namespace {

bool endsWith(const std::u16string& text, const std::u16string& tail) {
  // The size test comes first because the subtraction would wrap for a text shorter than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FileUtils, MakerFoldersHangBelowTheKnownFolders) {
  const char16_t sep = platform::pathSeparator();
  std::u16string common, data, app, root;
  ASSERT_TRUE(getCommonFilesMakerFolder(common));
  ASSERT_TRUE(getProgramDataMakerFolder(data));
  ASSERT_TRUE(getAppInstallFolder(app));
  EXPECT_TRUE(endsWith(common, nativePath(u"/Corvane")));
  EXPECT_TRUE(endsWith(data, nativePath(u"/Corvane")));
  EXPECT_TRUE(endsWith(app, nativePath(u"/Corvane/Corvane Fennick")));
  ASSERT_TRUE(getFolderPath(platform::kCsidlCommonAppData, root));
  EXPECT_EQ(data, root + sep + u"Corvane");
  // Callers add their own separator, so a trailing one here would double it.
  for (const std::u16string* path : {&common, &data, &app, &root}) EXPECT_NE(path->back(), sep);
}

TEST(FileUtils, AppendPathRefusesEmptyParts) {
  std::u16string base;
  // An empty base is refused too; otherwise the result would be a bare relative name.
  EXPECT_FALSE(appendPath(base, u"Installer"));
  EXPECT_TRUE(base.empty());
  base = nativePath(u"R/data/");
  EXPECT_FALSE(appendPath(base, u""));
  EXPECT_EQ(base, nativePath(u"R/data/"));
  ASSERT_TRUE(appendPath(base, u"Summary.htm"));
  // The base already ended in a separator and no second one was added.
  EXPECT_EQ(base, nativePath(u"R/data/Summary.htm"));
}

TEST(FileUtils, CreateDirectoryTreeMakesEveryLevel) {
  TempDir dir;
  RecordingSink sink;
  const std::u16string deep = dir.file(nativePath(u"one/two/three"));
  ASSERT_TRUE(createDirectoryTree(deep));
  EXPECT_TRUE(platform::isDirectory(deep));
  EXPECT_TRUE(createDirectoryTree(deep)) << "an existing folder is fine";

  const std::u16string file = dir.file(u"plain.txt");
  ASSERT_TRUE(writeBytes(file, "x"));
  EXPECT_FALSE(createDirectoryTree(file)) << "a file is in the way";
  // Covers all three calls so far: success, an existing folder and a file in the way leave no
  // report, even though the last returns false.
  EXPECT_TRUE(sink.reports().empty());

  // A folder cannot be made beneath a plain file, so here the system call itself fails and is
  // reported.
  const std::u16string below = file + platform::pathSeparator() + u"sub";
  EXPECT_FALSE(createDirectoryTree(below));
  ASSERT_EQ(sink.reports().size(), 1u);
  EXPECT_EQ(sink.reports()[0].level, 50);
  EXPECT_EQ(sink.reports()[0].component, u"FileUtils");
  // The call's name and error text are the platform's (report_text_test).
  const std::u16string call = platform::systemCallName(platform::SystemCall::CreateFolderTree);
  // rfind with position 0 matches only at the start, which leaves the error text after the prefix
  // free to vary by platform.
  EXPECT_EQ(sink.reports()[0].message.rfind(call + u" failed. Error: ", 0), 0u);
}

TEST(FileUtils, WriteTextFileReplacesTheFileWithUtf8) {
  TempDir dir;
  const std::u16string path = dir.file(u"Summary.htm");
  // The old content is far longer than the 12 bytes written next, so a file that was not truncated
  // would keep 988 of these.
  ASSERT_TRUE(writeBytes(path, std::string(1000, 'o')));
  ASSERT_TRUE(writeTextFile(path, u"<p>caf\u00e9</p>"));
  EXPECT_EQ(readBytes(path), "<p>caf\xC3\xA9</p>") << "no byte-order mark, no old tail";
  // Empty text still succeeds and leaves a file of zero length, not a missing one.
  ASSERT_TRUE(writeTextFile(path, u""));
  EXPECT_EQ(readBytes(path), "");
  EXPECT_TRUE(platform::exists(path));
}

TEST(FileUtils, WriteTextFileReportsAFileThatCannotBeCreated) {
  TempDir dir;
  RecordingSink sink;
  // The parent folder is never created, so opening the file must fail; the last check shows that
  // nothing was left behind.
  const std::u16string path = dir.file(nativePath(u"missing/Summary.htm"));
  EXPECT_FALSE(writeTextFile(path, u"text"));
  ASSERT_EQ(sink.reports().size(), 1u);
  EXPECT_EQ(sink.reports()[0].level, 50);
  const std::u16string prefix = u"Failed to create file at path :" + path + u" Error:";
  EXPECT_EQ(sink.reports()[0].message.rfind(prefix, 0), 0u) << testing_support::u8(sink.reports()[0].message);
  EXPECT_FALSE(platform::exists(path));
}

TEST(FileUtils, FileVersionComesFromTheVersionResource) {
  TempDir dir;
  const std::u16string image = dir.file(u"Fennick.exe");
  ASSERT_TRUE(writeBytes(image, testing_support::versionedImage(5, 3, 1, 470)));
  std::u16string version = u"unchanged";
  ASSERT_TRUE(getFileVersion(image, version));
  EXPECT_EQ(version, u"5.3.1.470");

  const std::u16string text = dir.file(u"notes.txt");
  ASSERT_TRUE(writeBytes(text, "MZ but nothing else"));
  version = u"unchanged";
  EXPECT_FALSE(getFileVersion(text, version));
  EXPECT_FALSE(getFileVersion(dir.file(u"absent.exe"), version));
  std::string cut = testing_support::versionedImage(1, 2, 3, 4);
  // Keeps only the first 608 bytes, so the file starts like a real image but its version cannot be
  // read in full.
  cut.resize(0x260);
  ASSERT_TRUE(writeBytes(text, cut));
  EXPECT_FALSE(getFileVersion(text, version));
  // None of the three failures touched the output, so a caller's earlier value survives.
  EXPECT_EQ(version, u"unchanged");
}

}  // namespace
