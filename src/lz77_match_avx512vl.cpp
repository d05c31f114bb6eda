// The AVX-512VL match search kernel: 32 candidates per compare in 256-bit
// registers, with the byte compares of AVX-512BW writing mask registers.
// The build compiles this file alone with -mavx2 -mavx512f -mavx512bw
// -mavx512vl; the selector calls it only where all four are active.
//
// A masked compare folds the "and" of the three compares into the compares
// themselves and yields the lane mask without a movemask: three loads and
// three compares per 32 candidates, against three loads, three compares,
// two ands and a movemask in the AVX2 kernel. The registers stay 256 bits
// wide, so the core keeps its clock (512-bit work lowers it on many
// processors, for milliseconds after the last such instruction).
#include <immintrin.h>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

namespace {

struct lz77_avx512vl_lanes {
  // Two registers of 32 lanes per block: one branch and counter per 64
  // candidates, as in the AVX2 kernel.
  static constexpr lz77_size WIDTH = 64;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = __m256i;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  // Per 32 lanes: three unaligned loads, one compare and two masked
  // compares. Reads at[0 .. best + 32).
  static std::uint32_t survivors32(const std::uint8_t* at, lz77_size best, Splat f, Splat g,
                                   Splat d) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + best - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + best));
    const __mmask32 first = _mm256_cmpeq_epi8_mask(a, f);
    const __mmask32 second = _mm256_mask_cmpeq_epi8_mask(first, b, g);
    return _mm256_mask_cmpeq_epi8_mask(second, c, d);
  }
  static std::uint64_t survivors(const std::uint8_t* at, lz77_size best, Splat f, Splat g,
                                 Splat d) {
    const std::uint64_t low = survivors32(at, best, f, g, d);
    const std::uint64_t high = survivors32(at + 32, best, f, g, d);
    return low | (high << 32);
  }
};

}  // namespace

lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512vl_lanes>(input, n, position);
}
