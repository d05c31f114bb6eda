// The AVX-512BW kernel with a block test built on AVX-512 VBMI. The build
// compiles this file alone with -mavx2 -mavx512f -mavx512bw -mavx512vl
// -mavx512vbmi; the selector calls it only where its row of the kernel
// table (match/table.h) says so.
//
// The AVX-512BW block test loads the 64 candidates' byte 0 and their two
// deciding bytes, best - 1 and best, as three loads, two of which cross a
// cache line wherever the block does not start on one. Here the block's
// bytes at[0 .. 128) are two loads, and the deciding bytes are picked out
// of them by two byte permutes. In the scan's loop over whole blocks the
// second load of one block is the first of the next, so a block costs one
// new load. That makes the block-by-block test cheap enough to beat
// passing over groups on machine code too (LZ77_AVX512BW_VBMI_GROUP_RULE).
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "lz77_encode.h"
#include "match/kernels/avx512bw_lanes.h"
#include "match/loops.h"
#include "match/scan.h"
#include "match/table.h"

namespace {

struct lz77_avx512bw_vbmi_lanes : lz77_avx512bw_lanes {
  // The second load takes at[64 .. 128), past at[best + 64): with best
  // at least 2, 62 bytes past.
  static constexpr lz77_size READ_AHEAD = 2 * WIDTH - (WIDTH + LZ77_MIN_MATCH - 1);
  // The AVX-512BW test's survivors, from two loads and two permutes.
  // Reads at[0 .. 2 * WIDTH).
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const __m512i low = _mm512_loadu_si512(at);
    const __m512i high = _mm512_loadu_si512(at + WIDTH);
    const __m512i first = _mm512_xor_si512(low, f.first);
    const __m512i before_decider = bytes_from(low, high, f.best - 1);
    const __m512i decider = bytes_from(low, high, f.best);
    const __m512i second = or_bytes_differ(first, before_decider, f.before_decider);
    const __m512i third = or_bytes_differ(second, decider, f.decider);
    return _mm512_testn_epi8_mask(third, third);
  }
  // Bytes offset .. offset + 63 of the 128 bytes held in `low` and `high`,
  // for 0 <= offset <= 64. The index of each lane is loop invariant in the
  // scan: it depends on `best` alone.
  static __m512i bytes_from(__m512i low, __m512i high, lz77_size offset) {
    static constexpr auto lanes = [] {
      std::array<std::uint8_t, WIDTH> lane{};
      for (std::size_t i = 0; i < lane.size(); ++i) {
        lane[i] = static_cast<std::uint8_t>(i);
      }
      return lane;
    }();
    const __m512i index = _mm512_add_epi8(_mm512_loadu_si512(lanes.data()),
                                          _mm512_set1_epi8(static_cast<char>(offset)));
    return _mm512_permutex2var_epi8(low, index, high);
  }
  // `acc` ORed with the XOR of `bytes` and `byte`: one ternary logic step.
  static __m512i or_bytes_differ(__m512i acc, __m512i bytes, Splat byte) {
    return _mm512_ternarylogic_epi32(acc, byte, bytes, LZ77_TERNARY_OR_XOR);
  }
};

// Inputs below this size are the AVX-512BW kernel's own (its one loop in
// one frame), where the spans' calls and their state in memory cost more
// than the block test saves.
constexpr lz77_size LZ77_VBMI_MIN_BYTES = 512;

}  // namespace

lz77_match lz77_find_match_avx512bw_vbmi(const std::uint8_t* input, lz77_size n,
                                         lz77_size position) {
  if (position < lz77_reads_ahead_end<lz77_avx512bw_vbmi_lanes>(n)) {
    return lz77_scan_window<lz77_avx512bw_vbmi_lanes>(input, n, position);
  }
  return lz77_scan_window<lz77_avx512bw_lanes>(input, n, position);
}

// The positions from state->position to `end` in `way`: those below
// lz77_reads_ahead_end with the VBMI lanes, whose reads lie inside input[0
// .. n) there (the scan asserts it), the input's last WIDTH + READ_AHEAD -
// 1 with the AVX-512BW lanes, which read nothing past their bounds.
bool lz77_compress_span_avx512bw_vbmi(const std::uint8_t* input, lz77_size n, lz77_size end,
                                      lz77_way way, lz77_loop_state* state, lz77_output* out) {
  const lz77_size vbmi_end =
      lz77_smaller(end, lz77_reads_ahead_end<lz77_avx512bw_vbmi_lanes>(n));
  return lz77_compress_span_over<lz77_avx512bw_vbmi_lanes>(input, n, vbmi_end, way, state, out) &&
         lz77_compress_span_over<lz77_avx512bw_lanes>(input, n, end, way, state, out);
}

// Below LZ77_SEGMENT_BYTES one span passing over groups, as every kernel's
// short inputs do (lz77_compress_over).
bool lz77_compress_avx512bw_vbmi(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  if (n < LZ77_VBMI_MIN_BYTES) {
    return lz77_compress_avx512bw(input, n, out);
  }
  if (n < LZ77_SEGMENT_BYTES) {
    return lz77_compress_in_one_span(input, n, out, lz77_compress_span_avx512bw_vbmi, LZ77_GROUPS);
  }
  return lz77_compress_in_segments(input, n, out, lz77_compress_span_avx512bw_vbmi,
                                   LZ77_AVX512BW_VBMI_GROUP_RULE);
}

// The groups are avx512bw's: no block test, so nothing read ahead.
lz77_size lz77_pass_over_groups_avx512bw_vbmi(const std::uint8_t* input, lz77_size n,
                                              const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512bw_vbmi_lanes>(input, n, current);
}
