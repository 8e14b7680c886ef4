/*
 * Maps two adjacent pages and takes all access from the second, so that touching the byte after
 * the first page faults; base_ is set only once both steps succeed, and the destructor unmaps
 * both.
 */
#include "support/guarded_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {

GuardedPage::GuardedPage() {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size <= 0) return;
  page_ = static_cast<size_t>(size);
  void* map = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  char* base = static_cast<char*>(map);
  if (::mprotect(base + page_, page_, PROT_NONE) != 0) {
    ::munmap(map, 2 * page_);
    return;
  }
  base_ = base;
}

GuardedPage::~GuardedPage() {
  if (base_ != nullptr) ::munmap(base_, 2 * page_);
}

}  // namespace testing_support
