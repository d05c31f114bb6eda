// The NEON match search kernel: 16 candidates per compare. NEON is part of
// every AArch64 processor, so this file needs no flags of its own and the
// kernel always runs there.
#include "lz77_encode.h"
#include "match/table.h"

#if defined(LZ77_HAVE_NEON_KERNELS)

#include <arm_neon.h>

#include "match/loops.h"
#include "match/scan.h"

namespace {

struct lz77_neon_lanes : lz77_lanes_defaults {
  // Four registers of 16 lanes per block: the loop pays its branch and
  // counter once per 64 candidates, and the four masks fold into one
  // 64-bit word in four pairwise adds.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 16 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 16;
  using Splat = uint8x16_t;
  // A lane is all ones where a candidate passed.
  using Hits = uint8x16_t;
  using Filter = lz77_block_filter<lz77_neon_lanes>;
  static Splat splat(std::uint8_t byte) { return vdupq_n_u8(byte); }
  static uint8x16_t agree(const std::uint8_t* at, Splat byte) {
    return vceqq_u8(vld1q_u8(at), byte);
  }
  // Per 16 lanes: three loads and byte compares, two ands. A lane is all
  // ones where all three compares agree.
  static uint8x16_t agree16(const std::uint8_t* at, const Filter& f) {
    const uint8x16_t last_two =
        vandq_u8(agree(at + f.best - 1, f.before_decider), agree(at + f.best, f.decider));
    return vandq_u8(agree(at, f.first), last_two);
  }
  // NEON has no movemask. Each lane keeps one bit, lane i bit i % 8, and
  // three rounds of pairwise adds sum each run of eight lanes into one
  // byte; the bits are distinct, so the sums lose nothing. Byte k of the
  // result then holds lanes 8k .. 8k + 7: bit i is lane i, little-endian.
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    static constexpr std::uint8_t lane_bits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                   1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vld1q_u8(lane_bits);
    const uint8x16_t m0 = vandq_u8(agree16(at, f), bits);
    const uint8x16_t m1 = vandq_u8(agree16(at + 16, f), bits);
    const uint8x16_t m2 = vandq_u8(agree16(at + 32, f), bits);
    const uint8x16_t m3 = vandq_u8(agree16(at + 48, f), bits);
    const uint8x16_t pairs = vpaddq_u8(vpaddq_u8(m0, m1), vpaddq_u8(m2, m3));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(pairs, pairs)), 0);
  }
  // Bytes 0 and 2 of the 64 candidates from `at`, the four registers
  // ORed: no lane bits and no pairwise adds. Reads at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    const auto two = [&](const std::uint8_t* p) {
      return vandq_u8(agree(p, f.first), agree(p + 2, f.decider));
    };
    return vorrq_u8(vorrq_u8(two(at), two(at + 16)), vorrq_u8(two(at + 32), two(at + 48)));
  }
  // The number of the 64 lanes from `at` that hold `byte`: each equal
  // lane is all ones, -1, so subtracting the four compares counts them,
  // at most 4 per byte and 64 in all.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    uint8x16_t count = vsubq_u8(vdupq_n_u8(0), agree(at, byte));
    count = vsubq_u8(count, agree(at + 16, byte));
    count = vsubq_u8(count, agree(at + 32, byte));
    count = vsubq_u8(count, agree(at + 48, byte));
    return vaddvq_u8(count);
  }
  static Hits merge(Hits a, Hits b) { return vorrq_u8(a, b); }
  static bool any(Hits hits) { return vmaxvq_u8(hits) != 0; }
};

}  // namespace

lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_neon_lanes>(input, n, position);
}

bool lz77_compress_neon(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_neon_lanes>(input, n, out, lz77_compress_span_neon);
}

bool lz77_compress_span_neon(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_neon_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_neon(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_neon_lanes>(input, n, current);
}

#endif
