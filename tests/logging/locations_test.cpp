/*
 * Checks where a log target puts its file and how marker files on disk steer it. Names found in
 * the temporary folder choose the threshold when a target is constructed, and the threshold in
 * turn chooses the rotation limit. setLogFolder() settles path, name and enabled state and
 * prepares the file, while open() without it falls back to a default place. A separate switch
 * beside the log itself, judged by its content, decides whether old logs are kept.
 */
#include "logging/log_locations.h"

#include <gtest/gtest.h>

#include "logging/log_rotation.h"
#include "logging/logging_test_support.h"

using logging_tests::LogFolderTest;
using logging_tests::readLog;
using logging_tests::recordFields;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

using LocationsTest = LogFolderTest;

TEST_F(LocationsTest, SwitchFilesChooseTheThreshold) {
  // The order of precedence shows in the mixed cases: Ostrel.debug with pym.trace gives 20, so an
  // Ostrel name wins even over a more detailed pym one, and within one family trace wins over
  // debug.
  const struct {
    const char* name;
    std::vector<std::u16string> files;
    std::vector<std::u16string> folders;
    ostrel::LogLevel threshold;
  } cases[] = {
      {"none", {}, {}, 30},
      {"Ostrel.trace", {u"Ostrel.trace"}, {}, 10},
      {"Ostrel.debug", {u"Ostrel.debug"}, {}, 20},
      {"pym.trace", {u"pym.trace"}, {}, 10},
      {"pym.debug", {u"pym.debug"}, {}, 20},
      {"Ostrel names first", {u"Ostrel.debug", u"pym.trace"}, {}, 20},
      {"trace before debug", {u"Ostrel.trace", u"Ostrel.debug"}, {}, 10},
      {"a folder counts", {}, {u"pym.trace"}, 10},
      {"other names", {u"Ostrel.log", u"pym.info"}, {}, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left behind, since a leftover name would decide the next
    // threshold.
    for (const auto& name : platform::listFolder(temp, u"")) platform::removeFile(temp + platform::pathSeparator() + name);
    for (const auto& f : c.files) ASSERT_TRUE(writeBytes(temp + platform::pathSeparator() + f, ""));
    for (const auto& d : c.folders) platform::createDirectoryTree(temp + platform::pathSeparator() + d);
    // Constructed after the names are in place, because the threshold is read back with no further
    // call on the target.
    ostrel::LogTargetDefault target;
    EXPECT_EQ(target.threshold, c.threshold);
    // The limits are 50, 20 and 10 times 1024 * 1024 bytes for thresholds 10, 20 and 30.
    EXPECT_EQ(ostrel::rotationLimit(target.threshold),
              c.threshold == 10 ? 52428800u : (c.threshold == 20 ? 20971520u : 10485760u));
  }
}

TEST_F(LocationsTest, EmptyFolderMeansFennickQuenUnderTheTemporaryFolder) {
  ostrel::LogTargetDefault target;
  EXPECT_TRUE(target.setLogFolder(u""));
  const std::u16string sep(1, platform::pathSeparator());
  const std::u16string expected = temp + sep + u"Fennick" + sep + u"Quen" + sep + u"Install.log";
  EXPECT_EQ(target.filePath, expected);
  EXPECT_EQ(target.fileName, u"Install.log");
  // Neither subfolder existed before, so setLogFolder() has made them and the marked file without
  // any open().
  EXPECT_EQ(readBytes(expected), std::string("\xFF\xFE"));
  EXPECT_TRUE(target.enabled);
}

// This fallback differs from the one for an empty folder text: no subfolders, and Ostrel.log in
// place of Install.log.
TEST_F(LocationsTest, OpenWithoutAFolderUsesTheTemporaryFolderAndOstrelLog) {
  ostrel::LogTargetDefault target;
  ASSERT_TRUE(target.open());
  EXPECT_EQ(target.filePath, temp + platform::pathSeparator() + u"Ostrel.log");
  EXPECT_TRUE(platform::exists(target.filePath));
}

TEST_F(LocationsTest, TooLongAFolderDisablesTheTarget) {
  ostrel::LogTargetDefault target;
  const std::u16string folder = logs + platform::pathSeparator() + std::u16string(300, u'a');
  EXPECT_FALSE(target.setLogFolder(folder.c_str()));
  EXPECT_FALSE(target.enabled);
  // The refusal lasts: a disabled target does not fall back to the temporary folder when it is
  // opened.
  EXPECT_FALSE(target.open());
}

TEST_F(LocationsTest, MovingAnOpenTargetContinuesInTheNewFile) {
  auto target = makeTarget();
  ASSERT_TRUE(target->open());
  target->write(30, u"", u"", u"", u"", u"", u"", u"old place", nullptr, 0, true);
  // Taken before the move, so that anything added to the old file afterwards shows as a
  // difference.
  const std::string oldBytes = readBytes(logPath());
  const std::u16string other = root.file(u"other");
  platform::createDirectoryTree(other);
  ASSERT_TRUE(target->setLogFolder(other.c_str()));
  // No second open() is needed, as setLogFolder() carries the open state over to the new file.
  target->write(30, u"", u"", u"", u"", u"", u"", u"new place", nullptr, 0, true);
  EXPECT_EQ(readBytes(logPath()), oldBytes);
  const auto lines = readLog(other + platform::pathSeparator() + u"Install.log").lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(recordFields(lines[0]).back(), u"new place");
}

TEST_F(LocationsTest, KeepLogsSwitchHoldsExactlyKeeplogs) {
  // The comparison is of the whole content, with one trailing zero byte allowed. That case needs
  // the length 9, eight letters and the zero, because a plain literal would lose the zero and
  // repeat the first case.
  const struct {
    const char* name;
    bool present;
    std::string content;
    bool keep;
  } cases[] = {
      {"exact", true, "keeplogs", true},
      {"with a zero byte", true, std::string("keeplogs\0", 9), true},
      {"line feed", true, "keeplogs\n", false},
      {"crlf", true, "keeplogs\r\n", false},
      {"longer", true, "keeplogsx", false},
      {"empty", true, "", false},
      {"other text", true, "keep", false},
      {"missing", false, "", false},
  };
  // This pym.trace lies beside the log, not in the temporary folder where the same name lowers the
  // threshold.
  const std::u16string switchPath = logs + platform::pathSeparator() + u"pym.trace";
  EXPECT_EQ(ostrel::keepLogsSwitchPath(logPath()), switchPath);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::removeFile(switchPath);
    if (c.present) {
      ASSERT_TRUE(writeBytes(switchPath, c.content));
    }
    EXPECT_EQ(ostrel::keepLogsSwitchSet(logPath()), c.keep);
  }
}

}  // namespace
