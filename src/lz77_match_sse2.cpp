// The SSE2 match search kernel: 16 candidates per compare. SSE2 is part of
// every x86-64 processor, so this file needs no flags of its own.
#include <emmintrin.h>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

namespace {

struct lz77_sse2_lanes {
  // Two registers of 16 lanes per block: the loop then pays its branch
  // and counter once per 32 candidates.
  static constexpr lz77_size WIDTH = 32;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = __m128i;
  using Filter = lz77_block_filter<lz77_sse2_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  // Per 16 lanes: three unaligned loads and byte compares, two ands, one
  // movemask.
  static std::uint64_t survivors16(const std::uint8_t* at, const Filter& f) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + f.best - 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + f.best));
    const __m128i all =
        _mm_and_si128(_mm_cmpeq_epi8(a, f.first),
                      _mm_and_si128(_mm_cmpeq_epi8(b, f.before_decider), _mm_cmpeq_epi8(c, f.decider)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    return survivors16(at, f) | (survivors16(at + 16, f) << 16);
  }
};

}  // namespace

lz77_match lz77_find_match_sse2(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_sse2_lanes>(input, n, position);
}
