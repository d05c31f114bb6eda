// The AVX-512BW match search kernel: 64 candidates per block in one 512-bit
// register. The build compiles this file alone with -mavx2 -mavx512f
// -mavx512bw -mavx512vl; the selector calls it only where its row of the
// kernel table (lz77_match_kernels.h) says so.
#include <immintrin.h>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

namespace {

struct lz77_avx512bw_lanes {
  // One register of 64 lanes per block: the lane mask fills the 64-bit
  // word that the scan takes.
  static constexpr lz77_size WIDTH = 64;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = __m512i;
  using Filter = lz77_block_filter<lz77_avx512bw_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm512_set1_epi8(static_cast<char>(byte)); }
  // Three unaligned loads, one compare and two masked compares, each
  // masked compare testing only the lanes that are still in. Forms with
  // fewer compares into masks (an XOR, two ternary logic steps and one
  // test) measured no faster on Skylake-SP, where the three loads, which
  // cross a cache line at almost every block, are as much the bound
  // (docs/kernel-choice.md).
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const __m512i a = _mm512_loadu_si512(at);
    const __m512i b = _mm512_loadu_si512(at + f.best - 1);
    const __m512i c = _mm512_loadu_si512(at + f.best);
    const __mmask64 first = _mm512_cmpeq_epi8_mask(a, f.first);
    const __mmask64 second = _mm512_mask_cmpeq_epi8_mask(first, b, f.before_decider);
    return _mm512_mask_cmpeq_epi8_mask(second, c, f.decider);
  }
};

}  // namespace

lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512bw_lanes>(input, n, position);
}
