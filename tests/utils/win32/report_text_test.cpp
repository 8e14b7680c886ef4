// The utilities' reports on Windows keep the Windows texts: the function's
// name and the system's error code as a bare number.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "utils/file_utils.h"

namespace {

using testing_support::RecordingSink;
using testing_support::TempDir;
using testing_support::u8;

// The rest of the message after prefix: the error code, digits only.
bool endsWithCode(const std::u16string& message, const std::u16string& prefix) {
  if (message.compare(0, prefix.size(), prefix) != 0 || message.size() == prefix.size()) return false;
  return message.find_first_not_of(u"0123456789", prefix.size()) == std::u16string::npos;
}

TEST(WindowsReportTexts, KeepTheWindowsFunctionAndCode) {
  TempDir dir;
  const std::u16string file = dir.file(u"plain.txt");
  ASSERT_TRUE(testing_support::writeBytes(file, "x"));
  {
    RecordingSink sink;
    EXPECT_FALSE(createDirectoryTree(file + u"\\sub"));
    ASSERT_EQ(sink.reports().size(), 1u);
    EXPECT_TRUE(endsWithCode(sink.reports()[0].message, u"SHCreateDirectoryEx failed. Error: "))
        << u8(sink.reports()[0].message);
  }
  {
    RecordingSink sink;
    const std::u16string path = dir.file(u"missing\\Summary.htm");
    EXPECT_FALSE(writeTextFile(path, u"x"));
    ASSERT_EQ(sink.reports().size(), 1u);
    EXPECT_TRUE(endsWithCode(sink.reports()[0].message, u"Failed to create file at path :" + path + u" Error:"))
        << u8(sink.reports()[0].message);
  }
}

}  // namespace
