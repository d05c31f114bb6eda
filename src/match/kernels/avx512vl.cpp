// The AVX-512VL match search kernel: 32 candidates per compare in 256-bit
// registers, with the ternary logic of AVX-512VL. The build compiles this
// file alone with -mavx2 -mavx512f -mavx512vl; the selector calls it only
// where its row of the kernel table (match/table.h) says so.
//
// The registers stay 256 bits wide, so the core keeps its clock (512-bit
// work lowers it on many processors, for milliseconds after the last such
// instruction).
#include <immintrin.h>

#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

// vpternlog's truth tables, from A = 0xF0, B = 0xCC, C = 0xAA: A & B & C,
// and A | B | C.
constexpr int LZ77_TERNARY_AND = 0x80;
constexpr int LZ77_TERNARY_OR = 0xFE;

struct lz77_avx512vl_lanes {
  // Two registers of 32 lanes per block: one branch and counter per 64
  // candidates, as in the AVX2 kernel.
  static constexpr lz77_size WIDTH = 64;
  // Where a load of 32 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 32;
  // Blocks per branch in the three-byte phase.
  static constexpr int GROUP = 4;
  static constexpr int PAIR_LIMIT = 8;
  using Splat = __m256i;
  // A lane is all ones where a candidate may have passed.
  using Hits = __m256i;
  using Filter = lz77_block_filter<lz77_avx512vl_lanes>;
  using Pairs = lz77_word_pairs<lz77_avx512vl_lanes>;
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
  static Splat splat_pair(const std::uint8_t* two) {
    return _mm256_set1_epi16(static_cast<short>(lz77_load<std::uint16_t>(two)));
  }
  static Pairs pairs_for(const std::uint8_t* current) {
    return lz77_word_pairs_for<lz77_avx512vl_lanes>(current);
  }
  // `acc` ORed with the 16-bit words of the 32 bytes from `at` that equal
  // either pair: one load, two compares and one ternary logic step.
  static __m256i or_pairs(__m256i acc, const std::uint8_t* at, const Pairs& p) {
    const __m256i words = load(at);
    return _mm256_ternarylogic_epi32(acc, _mm256_cmpeq_epi16(words, p.low),
                                     _mm256_cmpeq_epi16(words, p.high), LZ77_TERNARY_OR);
  }
  // The words of the 64 bytes from `at` that equal either pair; a lane is
  // all ones where one does. Reads at[0 .. 64).
  static Hits pair_hits(const std::uint8_t* at, const Pairs& p) {
    const __m256i words = load(at);
    const __m256i low =
        _mm256_or_si256(_mm256_cmpeq_epi16(words, p.low), _mm256_cmpeq_epi16(words, p.high));
    return or_pairs(low, at + 32, p);
  }
  // The number of the 64 lanes from `at` that hold `byte`.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    const auto low =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at), byte)));
    const auto high =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(at + 32), byte)));
    return __builtin_popcount(low) + __builtin_popcount(high);
  }
  static Hits merge(Hits a, Hits b) { return _mm256_or_si256(a, b); }
  static bool any(Hits hits) { return _mm256_movemask_epi8(hits) != 0; }
};

}  // namespace

lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512vl_lanes>(input, n, position);
}

lz77_size lz77_pass_over_groups_avx512vl(const std::uint8_t* input, lz77_size n,
                                  const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512vl_lanes>(input, n, current);
}
