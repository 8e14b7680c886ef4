/*
 * Drives the path helpers with a table of in-place edits, then with paths too long to accept, then
 * through the two getters that write to a separate output. A table row names an operation, and
 * apply() turns that name into the helper call, so one loop can check both the returned flag and
 * the path left behind. Rows are spelled with R and / and pass through nativePath() before use,
 * which lets the same expectations hold on either platform. A refused call must leave the caller's
 * string as it was.
 */
#include "utils/path_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/utils_test_support.h"

using utils_tests::nativePath;

namespace {

enum class Op { Join, RemoveExtension, AddExtension, RenameExtension, RemoveFileSpec };

struct Case {
  const char* name;
  Op op;
  std::u16string path;     // R = root, / = separator
  // The component for Join and the extension, dot included, for AddExtension and RenameExtension;
  // the two remove operations ignore it.
  std::u16string argument;
  bool ok;
  std::u16string expected;  // the path afterwards (unchanged on failure)
};

// One table for both platforms: on Windows these run the shell's own path
// functions, on POSIX our rebuild of them.
const Case kCases[] = {
    {"join plain", Op::Join, u"R/a", u"b", true, u"R/a/b"},
    {"join after separator", Op::Join, u"R/a/", u"b", true, u"R/a/b"},
    {"join leading separator not doubled", Op::Join, u"R/a", u"/b", true, u"R/a/b"},
    {"join parent segment resolved", Op::Join, u"R/a/b", u"../c", true, u"R/a/c"},
    {"join current segment resolved", Op::Join, u"R/a", u"./b", true, u"R/a/b"},
    {"join empty component", Op::Join, u"R/a", u"", true, u"R/a"},
    {"join onto empty base", Op::Join, u"", u"b", true, u"b"},
    {"join switch file", Op::Join, u"R/tmp/", u"Ostrel.trace", true, u"R/tmp/Ostrel.trace"},
    {"remove extension", Op::RemoveExtension, u"R/a/b.txt", u"", true, u"R/a/b"},
    {"remove last extension only", Op::RemoveExtension, u"R/a/b.tar.gz", u"", true, u"R/a/b.tar"},
    {"remove extension: dot in folder only", Op::RemoveExtension, u"R/a.d/b", u"", true, u"R/a.d/b"},
    {"remove extension of dated backup", Op::RemoveExtension, u"R/l/Install 2026-12-18 23-59-10.log", u"", true,
     u"R/l/Install 2026-12-18 23-59-10"},
    {"add extension", Op::AddExtension, u"R/a/Install 2026-1-2 03-04-05", u".log", true,
     u"R/a/Install 2026-1-2 03-04-05.log"},
    {"add extension refused when one exists", Op::AddExtension, u"R/a/Ostrel.trace", u".log", false,
     u"R/a/Ostrel.trace"},
    {"rename extension", Op::RenameExtension, u"R/a/Ostrel.trace", u".log", true, u"R/a/Ostrel.log"},
    {"rename adds when missing", Op::RenameExtension, u"R/a/Ostrel", u".debug", true, u"R/a/Ostrel.debug"},
    {"remove file spec", Op::RemoveFileSpec, u"R/a/b.log", u"", true, u"R/a"},
    {"remove file spec down to root", Op::RemoveFileSpec, u"R/a", u"", true, u"R/"},
    {"remove file spec of bare root", Op::RemoveFileSpec, u"R/", u"", false, u"R/"},
};

// Edits path in place and returns the helper's own result, so callers can check success and text
// separately.
bool apply(Op op, std::u16string& path, const std::u16string& argument) {
  switch (op) {
    case Op::Join: return joinPath(path, argument);
    case Op::RemoveExtension: return removeExtension(path);
    case Op::AddExtension: return addExtension(path, argument);
    case Op::RenameExtension: return renameExtension(path, argument);
    case Op::RemoveFileSpec: return removeFileSpec(path);
  }
  // Reached only by a value outside the enum. With no default label, a compiler's switch warning
  // can point at a new Op that has no case.
  return false;
}

TEST(PathUtils, ShellPathRules) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::u16string path = nativePath(c.path);
    // The argument is translated too, since rows such as "../c" and "/b" carry separators.
    EXPECT_EQ(apply(c.op, path, nativePath(c.argument)), c.ok);
    EXPECT_EQ(path, nativePath(c.expected));
  }
}

TEST(PathUtils, PathsThatDoNotFitThePathBufferAreRefused) {
  // The 300-character component alone passes the 260-character limit, whatever the root's length.
  const std::u16string base = nativePath(u"R/") + std::u16string(300, u'a');
  const std::u16string almost = nativePath(u"R/") + std::u16string(250, u'b');
  // The remove operations would only shorten the path, yet they must fail as well: it is the input
  // that is too long, not just the result.
  for (Op op : {Op::Join, Op::RemoveExtension, Op::AddExtension, Op::RenameExtension, Op::RemoveFileSpec}) {
    SCOPED_TRACE(static_cast<int>(op));
    std::u16string path = base + u".x/y";
    EXPECT_FALSE(apply(op, path, u"z"));
    EXPECT_EQ(path, base + u".x/y");
  }
  std::u16string path = almost;
  // 250 + 20 is already 270 characters before the root and the separator are counted.
  EXPECT_FALSE(joinPath(path, std::u16string(20, u'c'))) << "the joined path would pass the limit";
  EXPECT_EQ(path, almost);
  path = almost;
  // The name holds no dot and the argument is a well-formed extension, so length is the reason for
  // this refusal, not an extension already present.
  EXPECT_FALSE(addExtension(path, u"." + std::u16string(20, u'e')));
  EXPECT_EQ(path, almost);
}

// getExtension() differs here from removeExtension(): for "R/a.d/b" it returns ".d/b", while the
// table above expects removeExtension() to leave that same path whole.
TEST(PathUtils, ExtensionIsTheTextFromTheLastDotAnywhere) {
  std::u16string ext = u"unchanged";
  EXPECT_FALSE(getExtension(nativePath(u"R/a/b"), ext));
  EXPECT_EQ(ext, u"unchanged");
  ASSERT_TRUE(getExtension(nativePath(u"R/a.d/b"), ext));
  EXPECT_EQ(ext, nativePath(u".d/b"));
  ASSERT_TRUE(getExtension(nativePath(u"R/l/Install.log"), ext));
  EXPECT_EQ(ext, u".log");
}

TEST(PathUtils, FileNameIsTheFinalComponent) {
  std::u16string name;
  ASSERT_TRUE(getFileName(nativePath(u"R/a/Install.log"), name));
  EXPECT_EQ(name, u"Install.log");
  // Without a separator the whole text is the name.
  ASSERT_TRUE(getFileName(u"Install.log", name));
  EXPECT_EQ(name, u"Install.log");
}

}  // namespace
