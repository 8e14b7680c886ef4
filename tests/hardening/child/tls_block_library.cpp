// A library with a thread-local block of its own, loaded by
// tls_block_child: glibc allocates such a block from the heap the first time
// a thread touches it.
thread_local char t_block[46] = {1};

extern "C" __attribute__((visibility("default"))) char* touchThreadBlock() { return t_block; }
