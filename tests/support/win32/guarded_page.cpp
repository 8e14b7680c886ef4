/*
 * Maps two adjacent pages and makes the second inaccessible, so that touching the byte after the
 * first page faults at once. base_ is assigned only when both steps succeed, and the destructor
 * releases the mapping.
 */
#include "support/guarded_page.h"

#include <windows.h>

namespace testing_support {

GuardedPage::GuardedPage() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  void* map = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (map == nullptr) return;
  char* base = static_cast<char*>(map);
  DWORD before = 0;
  if (!VirtualProtect(base + page_, page_, PAGE_NOACCESS, &before)) {
    VirtualFree(map, 0, MEM_RELEASE);
    return;
  }
  base_ = base;
}

GuardedPage::~GuardedPage() {
  if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace testing_support
