// Reads the fixed file version of a Windows executable without the Windows
// version service: the PE headers lead to the resource section, its
// directory to the RT_VERSION resource, and that to VS_FIXEDFILEINFO.
// Every offset read from the file is checked against the file's size.
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {
namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kResourceTypeVersion = 16;

class Image {
 public:
  // Only a regular file, opened without waiting (a FIFO at the path would
  // hold the reader until someone writes to it).
  explicit Image(const std::u16string& path) : file_(File::openRegularTarget(path)) {
    if (file_ && !file_.size(size_)) size_ = 0;
  }
  bool ok() const { return file_.valid() && size_ > 0; }
  uint64_t size() const { return size_; }

  bool read(uint64_t offset, void* out, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    return file_.readAt(offset, out, n) == static_cast<long long>(n);
  }
  bool u16(uint64_t offset, uint16_t& v) { return readLittle(offset, v); }
  bool u32(uint64_t offset, uint32_t& v) { return readLittle(offset, v); }

 private:
  template <typename T>
  bool readLittle(uint64_t offset, T& v) {
    unsigned char b[sizeof(T)];
    if (!read(offset, b, sizeof b)) return false;
    v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | b[i]);
    return true;
  }
  File file_;
  uint64_t size_ = 0;
};

// The virtual pair places a section in the loaded image, the raw pair in the file.
struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Turns an address in the loaded image into a file offset: with virtualAddress 0x1000 and
// rawOffset 0x400, rva 0x1234 gives 0x634. offset stays unset when no section holds rva.
bool rvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint64_t& offset) {
  for (const Section& s : sections) {
    const uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    // The first test keeps the unsigned subtraction from wrapping.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
      offset = static_cast<uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

// The entry of a resource directory with the given id, or the first entry
// when id is 0; answers the entry's offset field.
bool directoryEntry(Image& image, uint64_t resourceBase, uint64_t directory, uint32_t id, uint32_t& target) {
  uint16_t named, ids;
  if (!image.u16(directory + 12, named) || !image.u16(directory + 14, ids)) return false;
  // Named entries come first, then those with ids, 8 bytes each after a 16-byte header.
  const uint32_t count = static_cast<uint32_t>(named) + ids;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name, offset;
    const uint64_t entry = directory + 16 + 8ULL * i;
    if (!image.u32(entry, name) || !image.u32(entry + 4, offset)) return false;
    // The high bit of name marks a string name, which never matches an id; id 0 takes either sort.
    if (id == 0 || (!(name & 0x80000000u) && name == id)) {
      target = offset;
      return true;
    }
  }
  return false;
}

}  // namespace

bool fileVersion(const std::u16string& path, uint32_t& mostSignificant, uint32_t& leastSignificant) {
  Image image(path);
  uint16_t mz;
  uint32_t peOffset, signature;
  if (!image.ok() || !image.u16(0, mz) || mz != 0x5A4D || !image.u32(0x3C, peOffset)) return false;
  if (!image.u32(peOffset, signature) || signature != 0x00004550) return false;
  uint16_t sectionCount, optionalSize, magic;
  // 64-bit from here on, so a peOffset near 4 GiB cannot wrap.
  const uint64_t coff = peOffset + 4ULL;
  if (!image.u16(coff + 2, sectionCount) || !image.u16(coff + 16, optionalSize)) return false;
  const uint64_t optional = coff + 20;
  if (!image.u16(optional, magic)) return false;
  // 0x20B is PE32+, whose wider fields push the data directories from 96 to 112. The resource
  // directory is the third, hence 2 * 8 below.
  const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  uint32_t resourceRva, resourceSize;
  if (!image.u32(directories + 2 * 8, resourceRva) || !image.u32(directories + 2 * 8 + 4, resourceSize)) {
    return false;
  }
  if (resourceRva == 0 || resourceSize == 0) return false;

  std::vector<Section> sections;
  // The optional header varies in length, so the section table is found by its stated size.
  const uint64_t table = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    Section s;
    const uint64_t at = table + 40ULL * i;
    if (!image.u32(at + 8, s.virtualSize) || !image.u32(at + 12, s.virtualAddress) ||
        !image.u32(at + 16, s.rawSize) || !image.u32(at + 20, s.rawOffset)) {
      return false;
    }
    sections.push_back(s);
  }
  uint64_t base;
  if (!rvaToOffset(sections, resourceRva, base)) return false;

  // Three levels: type (RT_VERSION), name (the first), language (the first).
  uint32_t entry;
  // A set high bit means the entry leads to another directory, a clear one to a data entry; the
  // third level must be the latter. These offsets count from base.
  if (!directoryEntry(image, base, base, kResourceTypeVersion, entry) || !(entry & 0x80000000u)) return false;
  if (!directoryEntry(image, base, base + (entry & 0x7FFFFFFFu), 0, entry) || !(entry & 0x80000000u)) return false;
  if (!directoryEntry(image, base, base + (entry & 0x7FFFFFFFu), 0, entry) || (entry & 0x80000000u)) return false;
  uint32_t dataRva, dataSize;
  if (!image.u32(base + entry, dataRva) || !image.u32(base + entry + 4, dataSize)) return false;
  uint64_t data;
  // Unlike the directory offsets, the data entry holds an image address, so it needs the section
  // lookup again.
  if (!rvaToOffset(sections, dataRva, data)) return false;

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding
  // to 32 bits, then the fixed information (wValueLength bytes of it).
  uint16_t valueLength;
  char16_t key[16];
  // 6 bytes of lengths and type plus 32 of key make 38, padded to 40; the fixed information takes
  // 52 more.
  if (dataSize < 40 + 52 || !image.u16(data + 2, valueLength) || valueLength < 52) return false;
  if (!image.read(data + 6, key, sizeof key) || std::memcmp(key, u"VS_VERSION_INFO", sizeof key) != 0) return false;
  const uint64_t fixed = data + 40;
  uint32_t fixedSignature, ms, ls;
  if (!image.u32(fixed, fixedSignature) || fixedSignature != kFixedInfoSignature) return false;
  if (!image.u32(fixed + 8, ms) || !image.u32(fixed + 12, ls)) return false;
  mostSignificant = ms;
  leastSignificant = ls;
  return true;
}

}  // namespace platform
