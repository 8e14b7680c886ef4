// The built library offers the host its five functions and nothing else,
// and the worker library its eleven, each under its plain name (on i686 no
// "_name@N" of the stdcall convention); both need nothing but what the
// system has. Read from the files' own tables (ELF dynamic symbols and
// DT_NEEDED on POSIX, the PE export and import directories on Windows), as
// the system's loader sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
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

// What the file's own tables say about its interface.
struct Interface {
  std::vector<std::string> exports;  // ELF: "name@version node"; PE: the name
  std::string ownName;               // ELF: DT_SONAME; PE: the export directory's name
  std::vector<std::string> imports;  // the libraries it needs: ELF DT_NEEDED; PE import descriptors
};

constexpr unsigned kShtDynamic = 6;
constexpr unsigned kShtDynsym = 11;
constexpr unsigned kShtGnuVerdef = 0x6FFFFFFD;
constexpr unsigned kShtGnuVersym = 0x6FFFFFFF;
constexpr uint64_t kDtNeeded = 1;
constexpr uint64_t kDtSoname = 14;

struct ElfSection {
  uint64_t type, offset, size, link;
};

// Defined, global or weak, default or protected visibility: what another
// module can bind to, each with the version node it is bound under.
Interface elfInterface(const std::string& image) {
  const size_t sectionTable = le(image, 0x28, 8);
  const size_t entrySize = le(image, 0x3A, 2);
  const size_t count = le(image, 0x3C, 2);
  std::vector<ElfSection> sections;
  for (size_t s = 0; s < count; ++s) {
    const size_t header = sectionTable + s * entrySize;
    sections.push_back({le(image, header + 4, 4), le(image, header + 0x18, 8), le(image, header + 0x20, 8),
                        le(image, header + 0x28, 4)});
  }
  auto find = [&](uint64_t type) -> const ElfSection* {
    for (const ElfSection& s : sections)
      if (s.type == type) return &s;
    return nullptr;
  };
  auto stringsOf = [&](const ElfSection& s) -> size_t { return sections.at(s.link).offset; };

  // Version definitions: index -> node name (index 1 is the file itself).
  std::vector<std::string> nodes(2);
  if (const ElfSection* verdef = find(kShtGnuVerdef)) {
    for (size_t at = verdef->offset;;) {
      const size_t index = le(image, at + 4, 2);
      const size_t aux = at + le(image, at + 12, 4);
      if (nodes.size() <= index) nodes.resize(index + 1);
      nodes[index] = cString(image, stringsOf(*verdef) + le(image, aux, 4));
      const size_t next = le(image, at + 16, 4);
      if (next == 0) break;
      at += next;
    }
  }
  const ElfSection* versym = find(kShtGnuVersym);

  Interface out;
  if (const ElfSection* dynsym = find(kShtDynsym)) {
    for (size_t i = 0; dynsym->offset + 24 * (i + 1) <= dynsym->offset + dynsym->size; ++i) {
      const size_t sym = dynsym->offset + 24 * i;
      const unsigned info = static_cast<unsigned>(le(image, sym + 4, 1));
      const unsigned visibility = static_cast<unsigned>(le(image, sym + 5, 1)) & 3;
      const unsigned binding = info >> 4;
      const bool defined = le(image, sym + 6, 2) != 0;
      if (!defined || (binding != 1 && binding != 2) || (visibility != 0 && visibility != 3)) continue;
      std::string name = cString(image, stringsOf(*dynsym) + le(image, sym, 4));
      // The linker marks each version node with an absolute symbol of its name.
      if (std::find(nodes.begin(), nodes.end(), name) != nodes.end()) continue;
      const size_t index = versym ? le(image, versym->offset + 2 * i, 2) & 0x7FFF : 0;
      name += "@" + (index < nodes.size() && index > 1 ? nodes[index] : std::string("(no version node)"));
      out.exports.push_back(name);
    }
  }
  if (const ElfSection* dynamic = find(kShtDynamic)) {
    for (size_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->size; at += 16) {
      const uint64_t tag = le(image, at, 8);
      if (tag == kDtSoname) out.ownName = cString(image, stringsOf(*dynamic) + le(image, at + 8, 8));
      if (tag == kDtNeeded) out.imports.push_back(cString(image, stringsOf(*dynamic) + le(image, at + 8, 8)));
    }
  }
  return out;
}

Interface peInterface(const std::string& image) {
  const size_t pe = le(image, 0x3C, 4);
  const size_t sections = le(image, pe + 6, 2);
  const size_t optionalSize = le(image, pe + 20, 2);
  const size_t optional = pe + 24;
  const bool plus = le(image, optional, 2) == 0x20B;
  const size_t exportRva = le(image, optional + (plus ? 112 : 96), 4);
  const size_t importRva = le(image, optional + (plus ? 120 : 104), 4);
  auto offsetOf = [&](size_t rva) -> size_t {
    for (size_t s = 0; s < sections; ++s) {
      const size_t section = optional + optionalSize + s * 40;
      const size_t address = le(image, section + 12, 4);
      const size_t length = std::max(le(image, section + 8, 4), le(image, section + 16, 4));
      if (rva >= address && rva < address + length) return rva - address + le(image, section + 20, 4);
    }
    throw std::out_of_range("address in no section");
  };
  Interface out;
  // Import descriptors of 20 bytes, the name's address at 12; an all-zero
  // one ends the table.
  for (size_t at = importRva == 0 ? 0 : offsetOf(importRva); importRva != 0 && le(image, at + 12, 4) != 0; at += 20)
    out.imports.push_back(cString(image, offsetOf(le(image, at + 12, 4))));
  if (exportRva == 0) return out;
  const size_t directory = offsetOf(exportRva);
  out.ownName = cString(image, offsetOf(le(image, directory + 12, 4)));
  const size_t count = le(image, directory + 24, 4);
  const size_t nameTable = offsetOf(le(image, directory + 32, 4));
  for (size_t i = 0; i < count; ++i) out.exports.push_back(cString(image, offsetOf(le(image, nameTable + 4 * i, 4))));
  return out;
}

bool isElf(const std::string& image) { return image.compare(0, 4, "\x7F" "ELF") == 0; }

Interface interfaceOf(const std::string& image) {
  if (isElf(image)) {
    if (image[4] != 2) throw std::runtime_error("not a 64-bit ELF image");
    return elfInterface(image);
  }
  if (image.compare(0, 2, "MZ") != 0) throw std::runtime_error("neither an ELF nor a PE image");
  return peInterface(image);
}

const std::string kMajor = std::to_string(VESKIN_VERSION_MAJOR);

TEST(ExportedSymbols, ExactlyTheFiveFunctions) {
  const std::string image = testing_support::readBytes(bridgeLibraryPath());
  ASSERT_GT(image.size(), 0x40u);
  std::vector<std::string> names = interfaceOf(image).exports;
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"tolv_GetInformation", "tolv_UserAction", "tolv_endWorkflow",
                                       "tolv_startWorkflow", "tolv_startWorkflowWithMode"};
  // On ELF each is bound under the library's own version node, so that a
  // host built against this major version never binds another's symbols.
  if (isElf(image))
    for (std::string& name : expected) name += "@VESKIN_" + kMajor;
  EXPECT_EQ(expected, names);
}

TEST(ExportedSymbols, TheWorkerOffersItsElevenFunctionsByTheirPlainNames) {
  const std::string image = testing_support::readBytes(testFolder() + u"" DRAXEL_LIBRARY_FILE);
  ASSERT_GT(image.size(), 0x40u);
  std::vector<std::string> names = interfaceOf(image).exports;
  // On ELF the worker carries no version node: its names alone. On PE an
  // "@" is part of the name (a stdcall decoration) and stays.
  if (isElf(image))
    for (std::string& name : names) name = name.substr(0, name.find('@'));
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {
      "draxelAreUpdatesEnabled", "draxelCheckForUpdate", "draxelControlProgress", "draxelCreateSession",
      "draxelDownloadProduct", "draxelGetAvailableUpdateInfo", "draxelInstallProduct", "draxelLaunchProduct",
      "draxelRepairProduct", "draxelTerminateSession", "draxelUnInstallProduct"};
  EXPECT_EQ(expected, names);
}

// What a user's system has without anything installed beside the binaries.
// Windows: the system's own DLLs (msvcrt is the system's C runtime); the C++
// and GCC runtimes and winpthread are linked in, so that no mingw DLL has to
// ship. POSIX: the C and C++ runtimes and the XML libraries that the package
// depends on, and in the sanitizer builds the sanitizers' runtimes.
bool systemLibrary(const std::string& name, bool elf) {
  static const char* const kWindows[] = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",   "ole32.dll",
                                         "oleaut32.dll", "shell32.dll",  "shlwapi.dll", "user32.dll", "version.dll"};
  static const char* const kPosix[] = {"libc.so.6",       "libm.so.6",       "libstdc++.so.6", "libgcc_s.so.1",
                                       "libpugixml.so.1", "libexpat.so.1", "ld-linux-x86-64.so.2"};
  static const char* const kSanitizers[] = {"libasan.so.", "libubsan.so.", "libtsan.so."};
  if (elf) {
    for (const char* prefix : kSanitizers)
      if (name.compare(0, std::strlen(prefix), prefix) == 0) return true;
    return std::find(std::begin(kPosix), std::end(kPosix), name) != std::end(kPosix);
  }
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kWindows), std::end(kWindows), lower) != std::end(kWindows);
}

TEST(ExportedSymbols, BridgeAndWorkerNeedOnlyTheSystemsLibraries) {
  for (const std::u16string& file : {bridgeLibraryPath(), testFolder() + u"" DRAXEL_LIBRARY_FILE}) {
    const std::string image = testing_support::readBytes(file);
    ASSERT_GT(image.size(), 0x40u);
    const Interface found = interfaceOf(image);
    EXPECT_FALSE(found.imports.empty()) << "no import table read";
    for (const std::string& name : found.imports)
      EXPECT_TRUE(systemLibrary(name, isElf(image))) << name << " is no library of the system";
  }
}

TEST(ExportedSymbols, TheLibraryNamesItselfWithItsMajorVersion) {
  const std::string image = testing_support::readBytes(bridgeLibraryPath());
  ASSERT_GT(image.size(), 0x40u);
  // ELF: the soname that hosts record at link time; PE: the DLL's own name.
  EXPECT_EQ(interfaceOf(image).ownName, isElf(image) ? "libveskin.so." + kMajor : std::string("Veskin.dll"));
}

}  // namespace
}  // namespace bridgetest
