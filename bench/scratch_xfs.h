// scratch_xfs.h - a small XFS file system with shared extents (reflink),
// made by the benchmark for one run: a sparse image in the work folder,
// formatted with mkfs.xfs -m reflink=1 and loop-mounted beside it. The
// destructor unmounts it and deletes the image, also when a benchmark
// failed. Making it needs root, a loop device and xfsprogs; without them it
// is simply not there (why() says what refused), never an error.
#pragma once

#include <string>

namespace bench {

class ScratchXfs {
 public:
  explicit ScratchXfs(const std::string& workDir);
  ~ScratchXfs();
  ScratchXfs(const ScratchXfs&) = delete;
  ScratchXfs& operator=(const ScratchXfs&) = delete;

  bool mounted() const { return mounted_; }
  // The mount point, an empty XFS folder while mounted().
  const std::string& folder() const { return mountPoint_; }
  // What refused, when !mounted().
  const std::string& why() const { return why_; }

 private:
  std::string image_;
  std::string mountPoint_;
  std::string why_;
  bool mounted_ = false;
};

// Unmounts whatever an interrupted run left mounted inside workDir, so that
// the work folder can be emptied.
void releaseMountsUnder(const std::string& workDir);

// The file system type of the mount that holds path ("ext4", "xfs", ...), from
// /proc/self/mounts.
std::string fileSystemOf(const std::string& path);

}  // namespace bench
