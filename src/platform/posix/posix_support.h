// posix_support.h - helpers shared by the POSIX implementation files only.
//
// Everything in this folder must be generic POSIX (plus Linux's /proc where
// noted); it stands in for the Windows services as docs/DESIGN.md records.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace posix {

// UTF-16 -> UTF-8 for system calls (invalid units become U+FFFD).
std::string narrow(const std::u16string& text);
std::u16string widen(const std::string& text);
// $name, or fallback when unset or empty.
std::string envOr(const char* name, const char* fallback);

// An open folder listing, closed on every way out, an exception included:
// the names a listing collects are allocated, and a failed allocation must
// not leave the listing's descriptor open for the life of the process.
struct FolderCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// startDetachedProcess for the program file open at programFd (O_PATH is
// enough): the file itself is executed (fexecve), whatever its path names
// by then. shownPath is its argv[0].
bool startDetachedFile(int programFd, const std::u16string& shownPath, const std::vector<std::u16string>& args);

}  // namespace posix
}  // namespace platform
