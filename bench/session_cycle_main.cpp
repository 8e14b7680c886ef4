// veskin_session_cycle <folder> [cycles] - prints what one end and start of
// a session costs alone and beside four threads logging without pause (see
// session_cycle.h), five runs of each. Built for Windows too, to be run
// under Wine: the benchmark table itself is POSIX only.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_cycle.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: veskin_session_cycle <folder> [cycles]\n");
    return 1;
  }
  std::u16string folder;
  for (const char* p = argv[1]; *p != '\0'; ++p) folder += static_cast<char16_t>(static_cast<unsigned char>(*p));
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 50;
  for (int run = 0; run < 5; ++run) {
    for (const int flooders : {0, 4}) {
      const bench::CycleFigures f = bench::measureSessionCycles(folder, cycles, flooders);
      std::printf("run %d, %d flooding threads: end + start mean %.3f ms, worst %.3f ms over %d cycles (%ld records flooded)\n",
                  run, flooders, f.meanMs, f.worstMs, cycles, f.flooded);
      std::fflush(stdout);
    }
  }
  return 0;
}
