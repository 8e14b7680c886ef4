/*
 * Builds a PE32+ image in a zero-filled string by storing fields at fixed offsets; whatever is not
 * written stays zero. The headers describe one .rsrc section, whose resource tree leads to a
 * version block carrying the four given words. Sizes and offsets recur in the headers, the tree
 * and the block, so a change to one must be carried to the others.
 */
#include "support/pe_image.h"

#include <cstring>

namespace testing_support {
namespace {

// Stores the low byte first, as PE files need on any host: 0x8664 becomes 64 86. The caller keeps
// at + 1 inside the string.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& s, size_t at, uint64_t v) {
  put32(s, at, static_cast<uint32_t>(v));
  put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string versionedImage(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  constexpr size_t kPe = 0x80, kOptional = kPe + 24, kOptionalSize = 240;
  // 0x80 + 24 + 240 = 0x188. The 40-byte section header ends at 0x1B0, inside the 0x200 bytes of
  // headers.
  constexpr size_t kSections = kOptional + kOptionalSize;
  constexpr uint32_t kRsrcRva = 0x1000, kRsrcRaw = 0x200, kRsrcRawSize = 0x200;
  std::string img(kRsrcRaw + kRsrcRawSize, '\0');

  img[0] = 'M';
  img[1] = 'Z';
  put32(img, 0x3C, kPe);
  std::memcpy(&img[kPe], "PE\0\0", 4);
  put16(img, kPe + 4, 0x8664);         // AMD64
  put16(img, kPe + 6, 1);              // one section
  put16(img, kPe + 20, kOptionalSize);
  put16(img, kPe + 22, 0x2022);        // executable, large address aware, DLL

  put16(img, kOptional, 0x20B);        // PE32+
  put64(img, kOptional + 24, 0x180000000ULL);
  put32(img, kOptional + 32, 0x1000);  // section alignment
  put32(img, kOptional + 36, 0x200);   // file alignment
  put16(img, kOptional + 40, 6);       // OS version 6.0
  put16(img, kOptional + 48, 6);       // subsystem version 6.0
  put32(img, kOptional + 56, 0x2000);  // size of image
  put32(img, kOptional + 60, 0x200);   // size of headers
  put16(img, kOptional + 68, 2);       // GUI subsystem
  put64(img, kOptional + 72, 0x100000);
  put64(img, kOptional + 80, 0x1000);
  put64(img, kOptional + 88, 0x100000);
  put64(img, kOptional + 96, 0x1000);
  put32(img, kOptional + 108, 16);     // data directories
  // Data directory 2 is the resource table; each entry is 8 bytes, address then size. The size is
  // 88 bytes of tree plus the 92-byte version block.
  put32(img, kOptional + 112 + 2 * 8, kRsrcRva);
  put32(img, kOptional + 112 + 2 * 8 + 4, 0x58 + 92);

  std::memcpy(&img[kSections], ".rsrc", 5);
  put32(img, kSections + 8, 0x58 + 92);
  put32(img, kSections + 12, kRsrcRva);
  put32(img, kSections + 16, kRsrcRawSize);
  put32(img, kSections + 20, kRsrcRaw);
  put32(img, kSections + 36, 0x40000040);  // initialised data, readable

  // Resource tree: RT_VERSION (16) -> id 1 -> language 0x409 -> data.
  const size_t r = kRsrcRaw;
  // Each level is a 16-byte directory with one 8-byte entry, hence the steps 0, 0x18, 0x30 and
  // 0x48. The count of id entries sits at 0x0E.
  put16(img, r + 0x0E, 1);
  put32(img, r + 0x10, 16);
  // The high bit marks a subdirectory; the rest is its offset from the start of the section.
  put32(img, r + 0x14, 0x80000000u | 0x18);
  put16(img, r + 0x18 + 0x0E, 1);
  put32(img, r + 0x18 + 0x10, 1);
  put32(img, r + 0x18 + 0x14, 0x80000000u | 0x30);
  put16(img, r + 0x30 + 0x0E, 1);
  put32(img, r + 0x30 + 0x10, 0x409);
  put32(img, r + 0x30 + 0x14, 0x48);
  // Unlike the offsets in the tree, this is an address relative to the image base.
  put32(img, r + 0x48, kRsrcRva + 0x58);
  put32(img, r + 0x48 + 4, 92);

  // VS_VERSIONINFO with its fixed file information.
  const size_t v = r + 0x58;
  // 92 = 40 + 52: 6 bytes of lengths and type, 32 of key, 2 of padding, then the fixed
  // information.
  put16(img, v, 92);
  put16(img, v + 2, 52);
  const char16_t key[] = u"VS_VERSION_INFO";
  // Sixteen units: the 15 letters of the key and its terminator.
  for (size_t i = 0; i < 16; ++i) put16(img, v + 6 + 2 * i, key[i]);
  const size_t f = v + 40;
  put32(img, f, 0xFEEF04BD);
  put32(img, f + 4, 0x00010000);
  // Two words share one value, the first in the high half: 1 and 2 give 0x00010002. The product
  // version below repeats the same four words.
  put32(img, f + 8, static_cast<uint32_t>(a) << 16 | b);
  put32(img, f + 12, static_cast<uint32_t>(c) << 16 | d);
  put32(img, f + 16, static_cast<uint32_t>(a) << 16 | b);
  put32(img, f + 20, static_cast<uint32_t>(c) << 16 | d);
  put32(img, f + 24, 0x3F);
  put32(img, f + 32, 0x40004);  // VOS_NT_WINDOWS32
  put32(img, f + 36, 2);        // VFT_DLL
  return img;
}

}  // namespace testing_support
