// Linked with the core library that went into the AArch64 wheel (its build
// tree's liblz77_core.a) and run on AArch64: asks the selector for its
// kernel at several call sizes and fails unless it is NEON every time.
#include <cstdio>
#include <vector>

#include "match/table.h"

int main() {
  int others = 0;
  // Random-looking bytes, which a rule on the input would take for
  // incompressible: the choice must be NEON all the same.
  std::vector<std::uint8_t> input(std::size_t{1} << 20);
  std::uint32_t x = 1;
  for (std::uint8_t& byte : input) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  for (const lz77_size n : {lz77_size{1}, lz77_size{100}, lz77_size{4096}, lz77_size{1} << 20}) {
    const bool neon = lz77_select_match_kernel(input.data(), n) == lz77_find_match_neon;
    std::printf("selected kernel for %td bytes: %s\n", n, neon ? "neon" : "not neon");
    others += neon ? 0 : 1;
  }
  return others == 0 ? 0 : 1;
}
