// The utilities' reports on POSIX speak of this system: the failing POSIX
// call and the system's text for its errno, not a Windows function name and
// a bare number.
#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "utils/file_utils.h"
#include "utils/native_library.h"

namespace {

using testing_support::RecordingSink;
using testing_support::TempDir;
using testing_support::u8;

TEST(PosixReportTexts, NameTheCallAndTheSystemsErrorText) {
  TempDir dir;
  const std::u16string file = dir.file(u"plain.txt");
  ASSERT_TRUE(testing_support::writeBytes(file, "x"));
  struct Case {
    const char* what;
    std::function<bool()> fails;
    std::u16string report;
  } cases[] = {
      {"a folder below a file", [&] { return createDirectoryTree(file + u"/sub"); },
       u"mkdir failed. Error: 20 (Not a directory)"},
      {"a file in a missing folder", [&] { return writeTextFile(dir.file(u"missing/Summary.htm"), u"x"); },
       u"Failed to create file at path :" + dir.file(u"missing/Summary.htm") + u" Error:2 (No such file or directory)"},
      {"a missing library", [&] { return NativeLibrary().load(dir.file(u"missing.so")); },
       u"Unable to load library at path: " + dir.file(u"missing.so") + u". Error: 2 (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    EXPECT_FALSE(c.fails());
    ASSERT_FALSE(sink.reports().empty());
    EXPECT_EQ(u8(c.report), u8(sink.reports()[0].message));
  }
}

}  // namespace
