/*
 * Lays out text against the end of a readable page and lists the distances to try.
 */
#include "support/guarded_page.h"

#include <cstring>

#include "utils/unit_scan.h"

namespace testing_support {

std::vector<size_t> edgeGaps() {
  std::vector<size_t> gaps;
  for (size_t gap = 0; gap <= 41; ++gap) {
    if (units::kVectorSteps || gap % 2 == 0) gaps.push_back(gap);
  }
  return gaps;
}

const char16_t* GuardedPage::place(std::u16string_view text, size_t gapBytes) {
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  if (base_ == nullptr || bytes + gapBytes > page_) return nullptr;
  // 'x' in every unit, whichever byte a unit starts on.
  std::memset(base_, 'x', page_);
  // For a 4096-byte page, five units and a gap of 3: 12 bytes with the terminator, so the text
  // starts at 4096 - 3 - 12 = 4081.
  char* at = base_ + page_ - gapBytes - bytes;
  if (!text.empty()) std::memcpy(at, text.data(), text.size() * sizeof(char16_t));
  // Written bytewise because the address may be odd.
  std::memset(at + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  return reinterpret_cast<const char16_t*>(at);
}

}  // namespace testing_support
