// The built library offers the host its five functions and nothing else:
// read from the file's own symbol tables (ELF dynamic symbols on POSIX, the
// PE export directory on Windows), as the system's loader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_host.h"
#include "support/temp_dir.h"

namespace bridgetest {
namespace {

uint64_t le(const std::string& image, size_t at, size_t width) {
  if (at + width > image.size()) throw std::out_of_range("past the end of the image");
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t(static_cast<unsigned char>(image[at + i])) << (8 * i);
  return value;
}

std::string cString(const std::string& image, size_t at) {
  if (at >= image.size()) throw std::out_of_range("name past the end");
  return std::string(image.c_str() + at, strnlen(image.c_str() + at, image.size() - at));
}

// Defined, global or weak, default or protected visibility: what another
// module can bind to.
std::vector<std::string> elfExports(const std::string& image) {
  const size_t sectionTable = le(image, 0x28, 8);
  const size_t entrySize = le(image, 0x3A, 2);
  const size_t sections = le(image, 0x3C, 2);
  std::vector<std::string> names;
  for (size_t s = 0; s < sections; ++s) {
    const size_t header = sectionTable + s * entrySize;
    if (le(image, header + 4, 4) != 11) continue;  // SHT_DYNSYM
    const size_t offset = le(image, header + 0x18, 8);
    const size_t size = le(image, header + 0x20, 8);
    const size_t strings = le(image, sectionTable + le(image, header + 0x28, 4) * entrySize + 0x18, 8);
    for (size_t sym = offset; sym + 24 <= offset + size; sym += 24) {
      const unsigned info = static_cast<unsigned>(le(image, sym + 4, 1));
      const unsigned visibility = static_cast<unsigned>(le(image, sym + 5, 1)) & 3;
      const unsigned binding = info >> 4;
      const bool defined = le(image, sym + 6, 2) != 0;
      if (defined && (binding == 1 || binding == 2) && (visibility == 0 || visibility == 3)) {
        names.push_back(cString(image, strings + le(image, sym, 4)));
      }
    }
  }
  return names;
}

std::vector<std::string> peExports(const std::string& image) {
  const size_t pe = le(image, 0x3C, 4);
  const size_t sections = le(image, pe + 6, 2);
  const size_t optionalSize = le(image, pe + 20, 2);
  const size_t optional = pe + 24;
  const bool plus = le(image, optional, 2) == 0x20B;
  const size_t exportRva = le(image, optional + (plus ? 112 : 96), 4);
  auto offsetOf = [&](size_t rva) -> size_t {
    for (size_t s = 0; s < sections; ++s) {
      const size_t section = optional + optionalSize + s * 40;
      const size_t address = le(image, section + 12, 4);
      const size_t length = std::max(le(image, section + 8, 4), le(image, section + 16, 4));
      if (rva >= address && rva < address + length) return rva - address + le(image, section + 20, 4);
    }
    throw std::out_of_range("address in no section");
  };
  std::vector<std::string> names;
  if (exportRva == 0) return names;
  const size_t directory = offsetOf(exportRva);
  const size_t count = le(image, directory + 24, 4);
  const size_t nameTable = offsetOf(le(image, directory + 32, 4));
  for (size_t i = 0; i < count; ++i) names.push_back(cString(image, offsetOf(le(image, nameTable + 4 * i, 4))));
  return names;
}

TEST(ExportedSymbols, ExactlyTheFiveFunctions) {
  const std::string image = testing_support::readBytes(bridgeLibraryPath());
  ASSERT_GT(image.size(), 0x40u);
  std::vector<std::string> names;
  if (image.compare(0, 4, "\x7F" "ELF") == 0) {
    ASSERT_EQ(2, image[4]) << "a 64-bit ELF image";
    names = elfExports(image);
  } else {
    ASSERT_EQ(0, image.compare(0, 2, "MZ"));
    names = peExports(image);
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"tolv_GetInformation", "tolv_UserAction", "tolv_endWorkflow",
                                             "tolv_startWorkflow", "tolv_startWorkflowWithMode"};
  EXPECT_EQ(expected, names);
}

}  // namespace
}  // namespace bridgetest
