// The AVX-512VL match search kernel: 32 candidates per compare in 256-bit
// registers, with the ternary logic of AVX-512VL. The build compiles this
// file alone with -mavx2 -mavx512f -mavx512vl; the selector calls it only
// where its row of the kernel table (match/table.h) says so.
//
// The registers stay 256 bits wide, so the core keeps its clock (512-bit
// work lowers it on many processors, for milliseconds after the last such
// instruction).
#include <immintrin.h>

#include "lz77_encode.h"
#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

// vpternlog's truth tables, from A = 0xF0, B = 0xCC, C = 0xAA: A & B & C,
// and A | (B ^ C).
constexpr int LZ77_TERNARY_AND = 0x80;
constexpr int LZ77_TERNARY_OR_XOR = 0xF6;

struct lz77_avx512vl_lanes : lz77_lanes_defaults {
  // Two registers of 32 lanes per block: one branch and counter per 64
  // candidates, as in the AVX2 kernel.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 32 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 32;
  using Splat = __m256i;
  // A lane is zero where a candidate passed: the bytes tested, each XORed
  // with its filter byte, ORed.
  using Hits = __m256i;
  using Filter = lz77_block_filter<lz77_avx512vl_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  static __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  // Per 32 lanes: three loads and byte compares, one ternary logic step
  // that ands the three, one movemask: one instruction fewer than the AVX2
  // kernel's two ands, and no compare into a mask register.
  static std::uint32_t survivors32(const std::uint8_t* at, const Filter& f) {
    const __m256i all = _mm256_ternarylogic_epi32(
        _mm256_cmpeq_epi8(load(at), f.first),
        _mm256_cmpeq_epi8(load(at + f.best - 1), f.before_decider),
        _mm256_cmpeq_epi8(load(at + f.best), f.decider), LZ77_TERNARY_AND);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t low = survivors32(at, f);
    const std::uint64_t high = survivors32(at + 32, f);
    return low | (high << 32);
  }
  // `acc` ORed with the XOR of the bytes at `at` and `byte`: one ternary
  // logic step, the load its last operand so that it folds into it.
  static __m256i or_differ(__m256i acc, const std::uint8_t* at, Splat byte) {
    return _mm256_ternarylogic_epi32(acc, byte, load(at), LZ77_TERNARY_OR_XOR);
  }
  static __m256i differ(const std::uint8_t* at, Splat byte) {
    return _mm256_xor_si256(load(at), byte);
  }
  // Bytes 0 and 2 of the 64 candidates from `at`: an XOR and a ternary
  // step per 32, the halves joined by an unsigned minimum. Reads
  // at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return _mm256_min_epu8(or_differ(differ(at, f.first), at + 2, f.decider),
                           or_differ(differ(at + 32, f.first), at + 34, f.decider));
  }
  // The number of the 64 lanes from `at` that hold `byte`.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    const auto low =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at), byte)));
    const auto high =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at + 32), byte)));
    return __builtin_popcount(low) + __builtin_popcount(high);
  }
  static Hits merge(Hits a, Hits b) { return _mm256_min_epu8(a, b); }
  static bool any(Hits hits) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())) != 0;
  }
};

}  // namespace

lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512vl_lanes>(input, n, position);
}

bool lz77_compress_avx512vl(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_avx512vl_lanes>(input, n, out, lz77_compress_span_avx512vl);
}

bool lz77_compress_span_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size end,
                                 lz77_way way, lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_avx512vl_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_avx512vl(const std::uint8_t* input, lz77_size n,
                                         const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512vl_lanes>(input, n, current);
}
