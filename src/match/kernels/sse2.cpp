// The SSE2 match search kernel: 16 candidates per compare. SSE2 is part of
// every x86-64 processor, so this file needs no flags of its own.
#include <emmintrin.h>

#include "lz77_encode.h"
#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

struct lz77_sse2_lanes : lz77_lanes_defaults {
  // Two registers of 16 lanes per block: the loop then pays its branch
  // and counter once per 32 candidates.
  static constexpr lz77_size WIDTH = 32;
  // Where a load of 16 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 16;
  using Splat = __m128i;
  // A lane is all ones where a candidate passed.
  using Hits = __m128i;
  using Filter = lz77_block_filter<lz77_sse2_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  static __m128i agree(const std::uint8_t* at, Splat byte) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), byte);
  }
  // Per 16 lanes: three loads and byte compares, two ands, one movemask.
  static std::uint64_t survivors16(const std::uint8_t* at, const Filter& f) {
    const __m128i all = _mm_and_si128(
        agree(at, f.first),
        _mm_and_si128(agree(at + f.best - 1, f.before_decider), agree(at + f.best, f.decider)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    return survivors16(at, f) | (survivors16(at + 16, f) << 16);
  }
  // Bytes 0 and 2 of the 32 candidates from `at`. Reads at[0 .. 34).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return _mm_or_si128(_mm_and_si128(agree(at, f.first), agree(at + 2, f.decider)),
                        _mm_and_si128(agree(at + 16, f.first), agree(at + 18, f.decider)));
  }
  // The number of the 32 lanes from `at` that hold `byte`. SSE2 has no
  // popcount instruction, and the builtin would call the library (with
  // the vector registers saved around it): each equal lane is all ones,
  // -1, so subtracting both compares from zero leaves 0 to 2 per byte,
  // and psadbw sums each half's eight bytes into its low 16 bits.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i count = _mm_sub_epi8(_mm_sub_epi8(zero, agree(at, byte)), agree(at + 16, byte));
    const __m128i sums = _mm_sad_epu8(count, zero);
    return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
  }
  static Hits merge(Hits a, Hits b) { return _mm_or_si128(a, b); }
  static bool any(Hits hits) { return _mm_movemask_epi8(hits) != 0; }
};

}  // namespace

lz77_match lz77_find_match_sse2(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_sse2_lanes>(input, n, position);
}

bool lz77_compress_sse2(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_sse2_lanes>(input, n, out, lz77_compress_span_sse2);
}

bool lz77_compress_span_sse2(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_sse2_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_sse2(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_sse2_lanes>(input, n, current);
}
