// The AVX-512BW match search kernel: 64 candidates per block in one 512-bit
// register. The build compiles this file alone with -mavx2 -mavx512f
// -mavx512bw -mavx512vl; the selector calls it only where its row of the
// kernel table (match/table.h) says so.
#include <immintrin.h>

#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

struct lz77_avx512bw_lanes {
  // One register of 64 lanes per block: the lane mask fills the 64-bit
  // word that the scan takes.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 64 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 64;
  // Blocks per branch in the three-byte phase.
  static constexpr int GROUP = 4;
  // Frequent from one lane of each: on text the groups cost this kernel
  // more than they save wherever the first block holds both bytes.
  static constexpr int PAIR_LIMIT = 1;
  using Splat = __m512i;
  // Bit j is set where the j-th 16-bit word may have passed.
  using Hits = __mmask32;
  using Filter = lz77_block_filter<lz77_avx512bw_lanes>;
  using Pairs = lz77_word_pairs<lz77_avx512bw_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm512_set1_epi8(static_cast<char>(byte)); }
  // Three unaligned loads, one compare and two masked compares, each
  // masked compare testing only the lanes that are still in.
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const __m512i a = _mm512_loadu_si512(at);
    const __m512i b = _mm512_loadu_si512(at + f.best - 1);
    const __m512i c = _mm512_loadu_si512(at + f.best);
    const __mmask64 first = _mm512_cmpeq_epi8_mask(a, f.first);
    const __mmask64 second = _mm512_mask_cmpeq_epi8_mask(first, b, f.before_decider);
    return _mm512_mask_cmpeq_epi8_mask(second, c, f.decider);
  }
  static Splat splat_pair(const std::uint8_t* two) {
    return _mm512_set1_epi16(static_cast<short>(lz77_load<std::uint16_t>(two)));
  }
  static Pairs pairs_for(const std::uint8_t* current) {
    return lz77_word_pairs_for<lz77_avx512bw_lanes>(current);
  }
  // The 16-bit words of the 64 bytes from `at` that equal either pair: one
  // load and two compares into mask registers. Reads at[0 .. 64).
  static Hits pair_hits(const std::uint8_t* at, const Pairs& p) {
    const __m512i words = _mm512_loadu_si512(at);
    return _mm512_cmpeq_epi16_mask(words, p.low) | _mm512_cmpeq_epi16_mask(words, p.high);
  }
  // The number of the 64 lanes from `at` that hold `byte`.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    return __builtin_popcountll(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), byte));
  }
  static Hits merge(Hits a, Hits b) { return a | b; }
  static bool any(Hits hits) { return hits != 0; }
};

}  // namespace

lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512bw_lanes>(input, n, position);
}

lz77_size lz77_pass_over_groups_avx512bw(const std::uint8_t* input, lz77_size n,
                                  const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512bw_lanes>(input, n, current);
}
