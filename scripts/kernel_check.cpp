// Linked with the core library that went into the AArch64 wheel (its build
// tree's liblz77_core.a) and run on AArch64: asks the selector for its
// kernel at several call sizes and fails unless it is NEON every time.
#include <cstdio>

#include "match/table.h"

int main() {
  int others = 0;
  for (const lz77_size n : {lz77_size{1}, lz77_size{100}, lz77_size{4096}, lz77_size{1} << 20}) {
    const bool neon = lz77_select_match_kernel(n) == lz77_find_match_neon;
    std::printf("selected kernel for %td bytes: %s\n", n, neon ? "neon" : "not neon");
    others += neon ? 0 : 1;
  }
  return others == 0 ? 0 : 1;
}
