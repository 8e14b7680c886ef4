#include "text_file.h"

#include "platform/platform.h"
#include "utils/string_utils.h"

namespace draxel {

bool decodeText(const std::string& bytes, std::u16string& out) {
  // A file shorter than the mark compares unequal, so empty and one-byte files fall through to
  // UTF-8.
  const auto starts = [&](const char* mark, size_t length) { return bytes.compare(0, length, mark, length) == 0; };
  const bool little = starts("\xFF\xFE", 2);
  if (little || starts("\xFE\xFF", 2)) {
    if (bytes.size() % 2 != 0) return false;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned char first = static_cast<unsigned char>(bytes[i]);
      const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
      // The bytes 41 00 after a little-endian mark give 0x41 | (0x00 << 8) = 0x0041, the letter A.
      text += static_cast<char16_t>(little ? (first | (second << 8)) : ((first << 8) | second));
    }
    out = text;
    return true;
  }
  if (starts("\xEF\xBB\xBF", 3)) return utf8ToWide(bytes.substr(3), out);
  return utf8ToWide(bytes, out);
}

bool readTextFile(const std::u16string& path, std::u16string& out, uint64_t limit) {
  // A FIFO (or device) at the path would hold the reader until someone
  // writes to it: only a regular file is read.
  platform::File file = platform::File::openRegularTarget(path);
  if (!file) return false;
  std::string bytes;
  uint64_t size = 0;
  if (file.size(size) && size <= limit) bytes.reserve(static_cast<size_t>(size));
  char buffer[65536];
  for (;;) {
    const long long n = file.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > limit) return false;
  }
  return decodeText(bytes, out);
}

bool writeRecordFile(const std::u16string& path, const std::u16string& text) {
  std::string bytes;
  if (!wideToUTF8(text, bytes)) return false;
  const std::u16string fresh = path + u".new";
  // What a killed writer left under the fresh name (or anything planted
  // there) goes first: the record is always a file of its own.
  platform::deleteFile(fresh);
  bool written;
  {
    platform::File file = platform::File::createPrivate(fresh);
    written = file && file.write(bytes.data(), bytes.size()) && file.flush();
  }
  if (!written) {
    platform::deleteFile(fresh);
    return false;
  }
  // Windows' rename does not replace.
  if (platform::renameFile(fresh, path)) return true;
  platform::removeFile(path);
  if (platform::renameFile(fresh, path)) return true;
  platform::deleteFile(fresh);
  return false;
}

}  // namespace draxel
