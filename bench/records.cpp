/*
 * Supplies repeatable paths and sizes by record number. Sixteen paths are built once, on the first
 * call, in narrow and wide form, and record numbers wrap around them.
 */
#include "records.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace {

struct Paths {
  std::vector<std::string> narrow;
  std::vector<std::u16string> wide;
  Paths() {
    for (int k = 0; k < 16; ++k) {
      char text[96];
      std::snprintf(text, sizeof text, "C:\\Program Files\\Corvane\\Quen\\resources\\pack_%02d\\asset_%04d.dat", k,
                    k * 37 + 11);
      narrow.emplace_back(text);
      // Widening byte by byte gives correct UTF-16 because the text is pure ASCII.
      wide.emplace_back(narrow.back().begin(), narrow.back().end());
    }
  }
};

const Paths& paths() {
  static const Paths instance;
  return instance;
}

}  // namespace

const char* recordPath(int n) { return paths().narrow[static_cast<size_t>(n) % 16].c_str(); }
const char16_t* recordPathWide(int n) { return paths().wide[static_cast<size_t>(n) % 16].c_str(); }
// n = 1 gives 4096 + 7919 = 12015.
int recordBytes(int n) { return 4096 + (n * 7919) % 1000000; }

}  // namespace bench
