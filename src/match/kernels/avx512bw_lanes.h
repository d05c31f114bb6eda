// The lanes of the AVX-512BW kernel: 64 candidates per block in one
// 512-bit register. Included by the kernels built on them, each compiled
// for its own instruction set (AVX2, AVX512F, AVX512BW and AVX512VL at
// least); internal linkage, as scan.h has. A kernel that changes one of
// their tests derives from them and keeps their Filter.
#pragma once

#include <immintrin.h>

#include "match/scan.h"

namespace {

// vpternlog's truth table for A | (B ^ C), from A = 0xF0, B = 0xCC,
// C = 0xAA.
constexpr int LZ77_TERNARY_OR_XOR = 0xF6;

struct lz77_avx512bw_lanes : lz77_lanes_defaults {
  // One register of 64 lanes per block: the lane mask fills the 64-bit
  // word that the scan takes.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 64 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 64;
  using Splat = __m512i;
  // A lane is zero where a candidate passed: the bytes tested, each XORed
  // with its filter byte, ORed.
  using Hits = __m512i;
  using Filter = lz77_block_filter<lz77_avx512bw_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm512_set1_epi8(static_cast<char>(byte)); }
  // Three unaligned loads, each XORed with its filter byte and ORed by
  // ternary logic, then one test into a mask: a chain of three vector
  // steps and one mask step, where three compares into masks, each
  // masked by the one before, were a chain of three mask steps. On Zen 5
  // that made text 1.06x and zeros 1.21x as fast (docs/kernels.md).
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const __m512i first = _mm512_xor_si512(_mm512_loadu_si512(at), f.first);
    const __m512i second = or_differ(first, at + f.best - 1, f.before_decider);
    const __m512i third = or_differ(second, at + f.best, f.decider);
    return _mm512_testn_epi8_mask(third, third);
  }
  // `acc` ORed with the XOR of the bytes at `at` and `byte`: one ternary
  // logic step, the load its last operand so that it folds into it.
  static __m512i or_differ(__m512i acc, const std::uint8_t* at, Splat byte) {
    return _mm512_ternarylogic_epi32(acc, byte, _mm512_loadu_si512(at), LZ77_TERNARY_OR_XOR);
  }
  // Bytes 0 and 2 of the 64 candidates from `at`: an XOR and a ternary
  // step, no compare into a mask register (those issue on one port). Reads
  // at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return or_differ(_mm512_xor_si512(_mm512_loadu_si512(at), f.first), at + 2, f.decider);
  }
  // The number of the 64 lanes from `at` that hold `byte`.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    return __builtin_popcountll(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), byte));
  }
  static Hits merge(Hits a, Hits b) { return _mm512_min_epu8(a, b); }
  static bool any(Hits hits) { return _mm512_testn_epi8_mask(hits, hits) != 0; }
};

}  // namespace
