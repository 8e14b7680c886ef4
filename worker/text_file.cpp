#include "text_file.h"

#include "platform/platform.h"
#include "utils/string_utils.h"

namespace draxel {

bool readTextFile(const std::u16string& path, std::u16string& out) {
  platform::File file = platform::File::open(path, platform::Access::Read, platform::Share::ReadWrite,
                                             platform::Disposition::OpenExisting);
  if (!file) return false;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const long long n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > (16u << 20)) return false;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return utf8ToWide(bytes, out);
}

}  // namespace draxel
