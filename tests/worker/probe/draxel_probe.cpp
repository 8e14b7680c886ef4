// draxel_probe: the small program that the worker and end-to-end tests start.
//   draxel_probe sleep             runs until it is ended (at most 120 s)
//   draxel_probe exit N            ends at once with exit code N
//   draxel_probe write FILE ARG... writes each ARG as one line to FILE (UTF-8)
//   draxel_probe echo TEXT         prints TEXT on standard output
// Copied to another name, it is a real process of that name.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "utils/string_utils.h"

// The arguments as the system gave them, in UTF-8 on every platform
// (probe/posix or probe/win32).
std::vector<std::string> probeArguments(int argc, char** argv);

int main(int argc, char** argv) {
  const std::vector<std::string> args = probeArguments(argc, argv);
  if (args.size() < 2) return 2;
  const std::string& command = args[1];
  if (command == "sleep") {
    for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
  }
  if (command == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  if (command == "echo" && args.size() == 3) {
    std::fputs(args[2].c_str(), stdout);
    return 0;
  }
  if (command == "write" && args.size() >= 3) {
    std::string text;
    for (size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
    std::u16string path;
    utf8ToWide(args[2], path);
    // Written aside and renamed, so a reader never sees half of it.
    const std::u16string part = path + u".part";
    {
      platform::File file = platform::File::open(part, platform::Access::Write, platform::Share::Read,
                                                 platform::Disposition::CreateAlways);
      if (!file || !file.write(text.data(), text.size())) return 3;
    }
    return platform::renameFile(part, path) ? 0 : 4;
  }
  return 2;
}
