// tls_block_child <library>: loads the library, steps the heap so that the
// library's thread-local block is allocated 16 bytes into a page, touches
// it, and exits 0. Built with AddressSanitizer, the leak check at exit scans
// that block: with the runtime's __tls_get_addr interceptor on, GCC 12's
// runtime takes a block at that offset for one with a glibc 2.19 header,
// scans the range it reads before it, and LeakSanitizer's tracer dies
// ("Tracer caught signal 11"), which ends the process with a failure.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A global root, so that the chunks are no leak of ours.
std::vector<void*>* g_kept = nullptr;

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 2;
  }
  auto touch = reinterpret_cast<char* (*)()>(::dlsym(library, "touchThreadBlock"));
  if (touch == nullptr) return 3;
  // The sanitizer's allocator hands out the chunks of one size class in
  // address order; glibc asks malloc for the block's 46 bytes, which fall
  // into the same class as these. Stop one chunk short of the unlucky offset.
  g_kept = new std::vector<void*>;
  g_kept->reserve(1 << 17);
  for (int i = 0; i < (1 << 17); ++i) {
    void* p = std::malloc(46);
    g_kept->push_back(p);
    if ((reinterpret_cast<uintptr_t>(p) + 64) % 4096 == 16) break;
  }
  const uintptr_t block = reinterpret_cast<uintptr_t>(touch());
  std::printf("thread-local block at page offset %u\n", static_cast<unsigned>(block % 4096));
  return 0;
}
