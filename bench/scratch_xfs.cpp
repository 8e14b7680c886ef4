/*
 * Makes a temporary XFS inside a sparse image file, mounts it by running the system's tools, and
 * takes it down again on destruction. The constructor stops at the first step that fails, keeps
 * the reason and leaves the object unmounted, so callers check that state before using the folder.
 * The mount table in /proc is read afresh at each question; it confirms the mount, finds leftovers
 * and names the file system behind a path.
 */
#include "scratch_xfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "children.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

constexpr off_t kImageBytes = off_t{1} << 30;  // room for a 50 MiB log, its backup and cp's copy

struct Mount {
  std::string point;
  std::string type;
};

// /proc/self/mounts writes a space in a path as \040 and so on.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // All three digits must be there. In "/a\040b" the digits 040 are octal for 32, a space; the
    // skip of 3 plus the loop's own step lands on 'b'.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<Mount> mounts() {
  std::vector<Mount> all;
  std::istringstream lines(readText("/proc/self/mounts"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (fields >> device >> point >> type) all.push_back({unescape(point), type});
  }
  return all;
}

// Resolves symbolic links so that paths compare with the table's mount points; the tail of the
// path need not exist yet. On an error the path comes back as given.
std::string canonical(const std::string& path) {
  std::error_code error;
  const fs::path full = fs::weakly_canonical(path, error);
  return error ? path : full.string();
}

// A bare prefix is not enough: "/work" holds "/work/a" but not "/workshop". The root already ends
// in a slash, so it holds every absolute path.
bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder.back() == '/' || path[folder.size()] == '/'));
}

// why, then what the tool said, on one line.
std::string refusal(const std::string& why, std::string said) {
  for (char& c : said) {
    if (c == '\n') c = ' ';
  }
  const size_t first = said.find_first_not_of(' ');
  // Nothing but blanks and line ends was said, so the reason stands alone.
  if (first == std::string::npos) return why;
  return why + ": " + said.substr(first, said.find_last_not_of(' ') - first + 1);
}

bool unmount(const std::string& point) {
  if (run("umount", {point}, "/dev/null") == 0) return true;
  // Busy (a child still holding a file): detach now, freed when let go.
  return run("umount", {"-l", point}, "/dev/null") == 0;
}

}  // namespace

ScratchXfs::ScratchXfs(const std::string& workDir)
    : image_(canonical(workDir) + "/xfs.img"), mountPoint_(canonical(workDir) + "/xfs") {
  if (::geteuid() != 0) {
    why_ = "not root (mount needs it)";
    return;
  }
  std::error_code error;
  // An image left by an earlier run goes first; the error code keeps a missing one from throwing.
  fs::remove(image_, error);
  fs::create_directories(mountPoint_, error);
  // Sparse: only what the file system writes takes room in the work folder.
  const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, kImageBytes) != 0) {
    if (fd >= 0) ::close(fd);
    why_ = "cannot make the image " + image_;
    fs::remove(image_, error);
    return;
  }
  ::close(fd);
  const std::string output = image_ + ".txt";
  if (run("mkfs.xfs", {"-q", "-f", "-m", "reflink=1", image_}, output) != 0) {
    why_ = refusal("mkfs.xfs -m reflink=1 failed (xfsprogs missing?)", readText(output));
    fs::remove(image_, error);
    fs::remove(output, error);
    return;
  }
  if (run("mount", {"-o", "loop", image_, mountPoint_}, output) != 0) {
    why_ = refusal("mount -o loop refused (no loop device, or not allowed here)", readText(output));
    fs::remove(image_, error);
    fs::remove(output, error);
    return;
  }
  fs::remove(output, error);
  // The table decides, not mount's exit status alone: the innermost mount over the folder must be
  // xfs.
  mounted_ = fileSystemOf(mountPoint_ + "/.") == "xfs";
  if (!mounted_) why_ = "the mount at " + mountPoint_ + " is not XFS";
}

ScratchXfs::~ScratchXfs() {
  std::error_code error;
  // Unmounting comes before the removals because a folder that is still a mount point cannot be
  // removed.
  if (mounted_ || fileSystemOf(mountPoint_ + "/.") == "xfs") unmount(mountPoint_);
  fs::remove(mountPoint_, error);
  fs::remove(image_, error);
}

void releaseMountsUnder(const std::string& workDir) {
  const std::string folder = canonical(workDir);
  // A snapshot, so unmounting does not disturb the walk. The table lists a nested mount after the
  // one that holds it, hence the reverse order.
  std::vector<Mount> all = mounts();
  // Innermost first.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (inside(it->point, folder)) unmount(it->point);
  }
}

std::string fileSystemOf(const std::string& path) {
  const std::string full = canonical(path);
  std::string type = "unknown";
  size_t longest = 0;
  for (const Mount& mount : mounts()) {
    // The longest matching mount point wins: for "/work/xfs/b", "/work/xfs" (9) beats "/" (1). On
    // equal length the later entry wins, since it covers the earlier one.
    if (inside(full, mount.point) && mount.point.size() >= longest) {
      longest = mount.point.size();
      type = mount.type;
    }
  }
  return type;
}

}  // namespace bench
