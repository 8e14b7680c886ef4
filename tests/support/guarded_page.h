// guarded_page.h - a readable page with an inaccessible page right behind
// it, for texts whose last unit is the last readable memory there is.
//
// A text placed here ends a chosen number of bytes before the inaccessible
// page: reading one byte past that page's start stops the process, so a
// reader that strays past a terminator across the page edge is caught at
// the first stray read, not by luck.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace testing_support {

// The gaps (in bytes) between a text's terminator and the page edge that
// the edge tests try: 0 to 41. The odd ones give odd addresses, which only
// the eight-unit steps read in a way of their own; where the plain loops
// serve (the sanitizer builds), UTF-16 text at an odd address is a
// misaligned read that the undefined-behaviour sanitizer rightly reports,
// and only the even gaps are tried.
std::vector<size_t> edgeGaps();

class GuardedPage {
 public:
  GuardedPage();
  ~GuardedPage();
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  // Whether both pages were mapped and the second made inaccessible.
  bool ready() const { return base_ != nullptr; }
  size_t pageSize() const { return page_; }

  // Copies text and a terminator so that gapBytes bytes of the readable
  // page follow the terminator (0: its last byte is the page's last), and
  // answers where the text begins: an odd gapBytes gives an odd address.
  // The rest of the page is filled with units that are neither terminators
  // nor marks, so that a stray read finds no early end either.
  const char16_t* place(std::u16string_view text, size_t gapBytes);

  // The first inaccessible byte.
  const char* edge() const { return base_ + page_; }

 private:
  char* base_ = nullptr;
  size_t page_ = 0;
};

}  // namespace testing_support
