// The NEON match search kernel: 16 candidates per compare. NEON is part of
// every AArch64 processor, so this file needs no flags of its own and the
// kernel always runs there.
#include "lz77_match_kernels.h"

#if defined(LZ77_HAVE_NEON_KERNELS)

#include <arm_neon.h>

#include "lz77_match_scan.h"

namespace {

struct lz77_neon_lanes {
  // Four registers of 16 lanes per block: the loop pays its branch and
  // counter once per 64 candidates, and the four masks fold into one
  // 64-bit word in four pairwise adds.
  static constexpr lz77_size WIDTH = 64;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = uint8x16_t;
  using Filter = lz77_block_filter<lz77_neon_lanes>;
  static Splat splat(std::uint8_t byte) { return vdupq_n_u8(byte); }
  // Per 16 lanes: three unaligned loads and byte compares, two ands. A lane
  // is all ones where all three compares agree.
  static uint8x16_t agree16(const std::uint8_t* at, const Filter& f) {
    const uint8x16_t a = vceqq_u8(vld1q_u8(at), f.first);
    const uint8x16_t b = vceqq_u8(vld1q_u8(at + f.best - 1), f.before_decider);
    const uint8x16_t c = vceqq_u8(vld1q_u8(at + f.best), f.decider);
    return vandq_u8(a, vandq_u8(b, c));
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
};

}  // namespace

lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_neon_lanes>(input, n, position);
}

#endif
