// The AVX2 match search kernel of release 0.1.0, over that release's scan:
// the fixed baseline that the benchmark times today's kernels against.
// Same contract and result as lz77_find_match (lz77.h). The bench build
// compiles this file alone with -mavx2, and the bench runs it only where
// the library's own avx2 kernel is usable.
//
// Never edit this file or lz77_bench_scan_0_1_0.h: every ratio the
// benchmark prints is against this code as it stands.
//
// Provenance: src/lz77_match_avx2.cpp as of commit 012e6b0 (unchanged
// there since 217a144), with three changes only: the function is renamed
// lz77_find_match_avx2_0_1_0, it includes lz77_bench_baseline.h and
// lz77_bench_scan_0_1_0.h in place of the library's kernel and scan
// headers, and two comments are shortened.
#include <immintrin.h>

#include "lz77_bench_baseline.h"
#include "lz77_bench_scan_0_1_0.h"

namespace {

struct lz77_avx2_lanes {
  // Two registers of 32 lanes per block.
  static constexpr lz77_size WIDTH = 64;
  using Splat = __m256i;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  // Per 32 lanes: three unaligned loads and byte compares, two ands, one
  // movemask. Reads at[0 .. best + 32).
  static std::uint32_t survivors32(const std::uint8_t* at, lz77_size best, Splat f, Splat g,
                                   Splat d) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + best - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + best));
    const __m256i all = _mm256_and_si256(
        _mm256_cmpeq_epi8(a, f), _mm256_and_si256(_mm256_cmpeq_epi8(b, g), _mm256_cmpeq_epi8(c, d)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, lz77_size best, Splat f, Splat g,
                                 Splat d) {
    const std::uint64_t low = survivors32(at, best, f, g, d);
    const std::uint64_t high = survivors32(at + 32, best, f, g, d);
    return low | (high << 32);
  }
};

}  // namespace

lz77_match lz77_find_match_avx2_0_1_0(const std::uint8_t* input, lz77_size n,
                                      lz77_size position) {
  return lz77_scan_window<lz77_avx2_lanes>(input, n, position);
}
