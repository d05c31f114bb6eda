// The AVX2 match search kernel: 32 candidates per compare. The build
// compiles this file alone with -mavx2; lz77_select_match_kernel() calls it
// only where the processor and the operating system support AVX2.
#include <immintrin.h>

#include "lz77_encode.h"
#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

struct lz77_avx2_lanes : lz77_lanes_defaults {
  // Two registers of 32 lanes per block: the loop then pays its branch
  // and counter once per 64 candidates.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 32 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 32;
  using Splat = __m256i;
  // A lane is all ones where a candidate passed.
  using Hits = __m256i;
  using Filter = lz77_block_filter<lz77_avx2_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  static __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static __m256i agree(const std::uint8_t* at, Splat byte) {
    return _mm256_cmpeq_epi8(load(at), byte);
  }
  // Per 32 lanes: three loads and byte compares, two ands, one movemask.
  static std::uint32_t survivors32(const std::uint8_t* at, const Filter& f) {
    const __m256i all = _mm256_and_si256(
        agree(at, f.first),
        _mm256_and_si256(agree(at + f.best - 1, f.before_decider), agree(at + f.best, f.decider)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t low = survivors32(at, f);
    const std::uint64_t high = survivors32(at + 32, f);
    return low | (high << 32);
  }
  // Bytes 0 and 2 of the 64 candidates from `at`: two loads, two compares
  // and an and per 32, the halves ored. Reads at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    const __m256i low = _mm256_and_si256(agree(at, f.first), agree(at + 2, f.decider));
    const __m256i high = _mm256_and_si256(agree(at + 32, f.first), agree(at + 34, f.decider));
    return _mm256_or_si256(low, high);
  }
  // The number of the 64 lanes from `at` that hold `byte`.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(agree(at, byte)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(agree(at + 32, byte)));
    return __builtin_popcount(low) + __builtin_popcount(high);
  }
  static Hits merge(Hits a, Hits b) { return _mm256_or_si256(a, b); }
  static bool any(Hits hits) { return _mm256_movemask_epi8(hits) != 0; }
};

}  // namespace

lz77_match lz77_find_match_avx2(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx2_lanes>(input, n, position);
}

bool lz77_compress_avx2(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_avx2_lanes>(input, n, out, lz77_compress_span_avx2);
}

bool lz77_compress_span_avx2(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_avx2_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_avx2(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx2_lanes>(input, n, current);
}
