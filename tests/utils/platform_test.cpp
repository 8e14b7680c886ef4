// The platform layer's primitives that the utilities do not show directly.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/temp_dir.h"

using platform::Access;
using platform::Disposition;
using platform::File;
using platform::NamedMutex;
using platform::Share;
using testing_support::readBytes;
using testing_support::TempDir;

namespace {

// Follows one file through its dispositions: OpenExisting fails while it is absent, CreateNew
// works once, and TruncateExisting empties it on opening, with no write needed.
TEST(Platform, FilesCreateAppendReadAndSize) {
  TempDir dir;
  const std::u16string path = dir.file(u"log.txt");
  EXPECT_FALSE(File::open(path, Access::Write, Share::ReadWrite, Disposition::OpenExisting));
  {
    File created = File::open(path, Access::Write, Share::ReadWrite, Disposition::CreateNew);
    ASSERT_TRUE(created);
    ASSERT_TRUE(created.write("ab", 2));
  }
  EXPECT_FALSE(File::open(path, Access::Write, Share::ReadWrite, Disposition::CreateNew)) << "exists already";
  File first = File::open(path, Access::Append, Share::ReadWrite, Disposition::OpenExisting);
  // This handle has written nothing, so a write at its own position would land on "ab". The
  // interleaved appends below show that each one finds the current end, even after the other
  // handle has moved it.
  File second = File::open(path, Access::Write, Share::ReadWrite, Disposition::OpenExisting);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first.append("cd", 2));
  ASSERT_TRUE(second.append("ef", 2)) << "append goes to the end, not to position 0";
  ASSERT_TRUE(first.append("gh", 2));
  uint64_t size = 0;
  // Asked through second although first appended last: the size is that of the file, 2 + 3 * 2 =
  // 8, not a count kept by one handle.
  ASSERT_TRUE(second.size(size));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(readBytes(path), "abcdefgh");

  File reader = File::open(path, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
  char buffer[4];
  EXPECT_EQ(reader.read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  reader.close();
  EXPECT_FALSE(reader.valid());

  File cut = File::open(path, Access::Write, Share::ReadWrite, Disposition::TruncateExisting);
  ASSERT_TRUE(cut);
  cut.close();
  EXPECT_EQ(readBytes(path), "");
}

// What a writer needs to mend its log: the size of the file it appends to,
// a cut of that file back to a given length through the append-only handle
// itself, and a read at an offset that leaves the file position alone.
TEST(Platform, AppendOnlyFilesAreMeasuredCutAndReadAtAnOffset) {
  TempDir dir;
  const std::u16string path = dir.file(u"log.txt");
  File writer = File::open(path, Access::Append, Share::ReadWrite, Disposition::CreateNew);
  ASSERT_TRUE(writer);
  size_t landed = 0;
  ASSERT_TRUE(writer.append("abcdefghij", 10, &landed));
  EXPECT_EQ(landed, 10u);
  uint64_t size = 0;
  ASSERT_TRUE(writer.size(size));
  EXPECT_EQ(size, 10u);
  // Cuts "hij" off the ten bytes. The next append must start at 7, giving nine bytes; landing at
  // the old end would leave a gap of three.
  ASSERT_TRUE(writer.truncate(7));
  ASSERT_TRUE(writer.size(size));
  EXPECT_EQ(size, 7u);
  ASSERT_TRUE(writer.append("XY", 2));
  EXPECT_EQ(readBytes(path), "abcdefgXY") << "appends continue at the new end";

  File reader = File::open(path, Access::Read, Share::ReadWrite, Disposition::OpenExisting);
  ASSERT_TRUE(reader);
  char buffer[4] = {};
  // Offset 5 of nine bytes leaves exactly the four asked for.
  EXPECT_EQ(reader.readAt(5, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "fgXY");
  // Offset 9 equals the size: the answer is 0 bytes read, not an error.
  EXPECT_EQ(reader.readAt(9, buffer, 4), 0) << "at the end";
  // The first plain read on this handle still starts at 0, although readAt() has fetched bytes 5
  // to 8.
  EXPECT_EQ(reader.read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab") << "the position stays where it was";
}

// listFolder() gives bare names that start with the prefix, and an empty prefix matches every
// file. A missing folder yields an empty list, and removing a file twice fails the second time.
TEST(Platform, ListRenameAndRemove) {
  TempDir dir;
  for (const char16_t* name : {u"Install.log", u"Install 2024-3-7 10-00-00.log", u"Other.log"}) {
    ASSERT_TRUE(testing_support::writeBytes(dir.file(name), "x"));
  }
  std::vector<std::u16string> names = platform::listFolder(dir.path(), u"Install");
  // The listing order is not relied on. After sorting, the dated name comes first because a space
  // (0x20) is lower than a dot (0x2E).
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], u"Install 2024-3-7 10-00-00.log");
  EXPECT_EQ(names[1], u"Install.log");
  EXPECT_EQ(platform::listFolder(dir.path(), u"").size(), 3u);

  ASSERT_TRUE(platform::renameFile(dir.file(u"Other.log"), dir.file(u"Moved.log")));
  EXPECT_FALSE(platform::exists(dir.file(u"Other.log")));
  EXPECT_TRUE(platform::exists(dir.file(u"Moved.log")));
  EXPECT_TRUE(platform::removeFile(dir.file(u"Moved.log")));
  EXPECT_FALSE(platform::removeFile(dir.file(u"Moved.log")));
  EXPECT_TRUE(platform::listFolder(dir.file(u"absent"), u"").empty());
}

TEST(Platform, TempFolderEndsWithSeparator) {
  std::u16string temp;
  ASSERT_TRUE(platform::tempFolder(temp));
  EXPECT_EQ(temp.back(), platform::pathSeparator());
  EXPECT_TRUE(platform::isDirectory(temp));
}

// Joins the time in milliseconds and the thread id to the label, so that runs at the same time do
// not meet on one mutex name and block each other.
std::u16string uniqueName(const char16_t* what) {
  return std::u16string(u"veskin-test-") + what + u"-" +
         testing_support::u16(std::to_string(platform::nowUtcMillis()) + "-" +
                              std::to_string(platform::currentThreadId()));
}

// Ownership belongs to a thread, so the rival has to be a real second thread: another wait on this
// one would simply succeed, as the wait(0) below shows.
TEST(Platform, NamedMutexExcludesOtherThreadsAndTimesOut) {
  testing_support::TempDir folder;
  const std::u16string name = uniqueName(u"mutex");
  NamedMutex mine;
  ASSERT_TRUE(mine.createOrOpen(folder.path(), name));
  ASSERT_EQ(mine.wait(2000), NamedMutex::Wait::Owned);
  EXPECT_EQ(mine.wait(0), NamedMutex::Wait::Owned) << "the owner may take it again";
  // Starts as the opposite of the expected result, so the check fails if the thread never stores
  // its own. join() comes before the read, so there is no race on it.
  NamedMutex::Wait other = NamedMutex::Wait::Owned;
  std::thread([&] {
    NamedMutex theirs;
    ASSERT_TRUE(theirs.createOrOpen(folder.path(), name));
    other = theirs.wait(100);
  }).join();
  EXPECT_EQ(other, NamedMutex::Wait::TimedOut);
  // One release for each of the two successful waits. After a single one this thread would still
  // own the mutex and the second rival would time out.
  mine.release();
  mine.release();
  std::thread([&] {
    NamedMutex theirs;
    ASSERT_TRUE(theirs.createOrOpen(folder.path(), name));
    other = theirs.wait(2000);
    theirs.release();
  }).join();
  EXPECT_EQ(other, NamedMutex::Wait::Owned);
}

TEST(Platform, NamedMutexLeftByADeadOwnerIsAbandoned) {
  testing_support::TempDir folder;
  const std::u16string name = uniqueName(u"abandoned");
  // Opened first: a named mutex lives only while someone holds a handle.
  NamedMutex next;
  ASSERT_TRUE(next.createOrOpen(folder.path(), name));
  std::thread([&] {
    NamedMutex dying;
    ASSERT_TRUE(dying.createOrOpen(folder.path(), name));
    ASSERT_EQ(dying.wait(2000), NamedMutex::Wait::Owned);
    // The thread ends while it owns the lock.
  }).join();
  // Abandoned still hands over ownership, so it needs a release() like Owned does. The mark is
  // told once: the following wait is a plain Owned.
  EXPECT_EQ(next.wait(2000), NamedMutex::Wait::Abandoned);
  next.release();
  EXPECT_EQ(next.wait(2000), NamedMutex::Wait::Owned);
  next.release();
}

TEST(Platform, ThreadIdsTellThreadsApart) {
  const uint32_t mine = platform::currentThreadId();
  // Starts equal to mine, so the test fails if the thread does not write its id.
  uint32_t theirs = mine;
  std::thread([&] { theirs = platform::currentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(theirs, mine);
}

}  // namespace
