// The AVX2 match search kernel: 32 candidates per compare. The build
// compiles this file alone with -mavx2; lz77_select_match_kernel() calls it
// only where the processor and the operating system support AVX2.
#include <immintrin.h>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

namespace {

struct lz77_avx2_lanes {
  // Two registers of 32 lanes per block: the loop then pays its branch
  // and counter once per 64 candidates, and the four loads are the bound.
  static constexpr lz77_size WIDTH = 64;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = __m256i;
  using Filter = lz77_block_filter<lz77_avx2_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  // Per 32 lanes: three unaligned loads and byte compares, two ands, one
  // movemask.
  static std::uint32_t survivors32(const std::uint8_t* at, const Filter& f) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.best - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.best));
    const __m256i all = _mm256_and_si256(
        _mm256_cmpeq_epi8(a, f.first),
        _mm256_and_si256(_mm256_cmpeq_epi8(b, f.before_decider), _mm256_cmpeq_epi8(c, f.decider)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t low = survivors32(at, f);
    const std::uint64_t high = survivors32(at + 32, f);
    return low | (high << 32);
  }
};

}  // namespace

lz77_match lz77_find_match_avx2(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx2_lanes>(input, n, position);
}
