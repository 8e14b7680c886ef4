// `veskin-host log` into an output that takes nothing (/dev/full: every
// write fails with ENOSPC): the command fails and says so on standard
// error, rather than ending with 0 and the log lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "support/child_process.h"

namespace e2etest {
namespace {

using testing_support::readBytes;
using testing_support::writeBytes;

std::string record(int n) {
  return "12/22/26 10:00:00:000 | [INFO] |  | Brennet | Veskin | ApplicationContext |  | Veskin | 7 | record " +
         std::to_string(n) + "\r\n";
}

TEST_F(EndToEnd, LogFailsWhenItsOutputCannotBeWritten) {
  const std::u16string log = path("Install.log");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += record(i);  // more than any buffer holds
  ASSERT_TRUE(writeBytes(log, utf16File(text)));
  const std::u16string small = path("small.log");
  ASSERT_TRUE(writeBytes(small, utf16File(record(1))));
  const struct {
    const char* what;
    std::vector<std::u16string> args;
  } cases[] = {
      {"a large log", {u"log", u"--file", log}},
      {"one record", {u"log", u"--file", small}},
      {"JSON", {u"log", u"--file", small, u"--json"}},
      {"the tail", {u"log", u"--file", log, u"--tail", u"3"}},
      {"followed", {u"log", u"--file", small, u"--follow"}},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool follows = c.args.back() == u"--follow";
    for (const char* output : {"/dev/full", "/dev/null"}) {
      SCOPED_TRACE(output);
      // (A follower into /dev/null would follow until it is stopped.)
      if (follows && std::string(output) == "/dev/null") continue;
      // The shell gives the host /dev/full as its standard output; its
      // standard error goes to the file.
      std::vector<std::u16string> args = {u"-c", u"exec \"$0\" \"$@\" >" + testing_support::u16(output), hostProgram()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const std::u16string errors = path("errors-" + std::to_string(++run) + ".txt");
      platform::Process host = platform::Process::start(u"/bin/sh", args, errors);
      ASSERT_TRUE(host.valid());
      const int status = host.wait(60000);
      if (status == -1) host.terminate();
      const std::string said = readBytes(errors);
      if (std::string(output) == "/dev/full") {
        EXPECT_EQ(1, status) << said;
        EXPECT_NE(std::string::npos, said.find("cannot write the log to standard output: No space left on device"))
            << said;
      } else {
        EXPECT_EQ(0, status) << said;
        EXPECT_EQ("", said);
      }
    }
  }
}

}  // namespace
}  // namespace e2etest
