// The AVX-512 VBMI match search kernel: the AVX-512VL kernel's 32
// candidates per compare in 256-bit registers, with a group loop that
// reads each byte of the window once. The build compiles this file alone
// with -mavx2 -mavx512f -mavx512vl -mavx512bw -mavx512vbmi; the selector
// calls it only where its row of the kernel table (match/table.h) says so.
//
// In the AVX-512VL kernel's groups every byte is loaded twice, as byte 0
// and, from two bytes on, as byte 2, and one load in four crosses a cache
// line; on Zen 4 that group is bound by its loads. Here each 64-byte line
// of a group is loaded once, in two aligned halves, and the view two on
// that would cross into the next line is made in a register by one
// vpermt2b of the upper half and the next line's lower half.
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

struct lz77_avx512vbmi_lanes : lz77_lanes_defaults {
  // Two registers of 32 lanes per block, one 64-byte line.
  static constexpr lz77_size WIDTH = 64;
  // A block is one cache line, so that its two halves' loads and the
  // lower half's view two on cross none (group_has_pairs).
  static constexpr lz77_size ALIGN = 64;
  using Splat = __m256i;
  // A lane is zero where a candidate passed: the bytes tested, each XORed
  // with its filter byte, ORed.
  using Hits = __m256i;
  using Filter = lz77_block_filter<lz77_avx512vbmi_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  static __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  // The 32 bytes at `at`, loaded once into a register: the empty asm keeps
  // the compiler from folding the load into each instruction that uses
  // them, which would read them again.
  static __m256i load_once(const std::uint8_t* at) {
    __m256i bytes = load(at);
    __asm__("" : "+v"(bytes));
    return bytes;
  }
  // Per 32 lanes: three loads and byte compares, one ternary logic step,
  // one movemask, as in the AVX-512VL kernel.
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
  // Zero where `bytes` hold byte 0 and `view`, their view two on, byte 2:
  // an XOR and one ternary step.
  static __m256i differ_pair(__m256i bytes, __m256i view, const Filter& f) {
    return _mm256_ternarylogic_epi32(_mm256_xor_si256(bytes, f.first), f.decider, view,
                                     LZ77_TERNARY_OR_XOR);
  }
  // Bytes 0 and 2 of the 64 candidates from `at`, as the AVX-512VL kernel
  // tests them: for a group at any address (the flush group). Reads
  // at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return _mm256_min_epu8(differ_pair(load(at), load(at + 2), f),
                           differ_pair(load(at + 32), load(at + 34), f));
  }
  // Bytes 0 and 2 of the GROUP * 64 candidates from `at`, each block one
  // line where `at` is a multiple of 64 (at any other address the same
  // answer, only slower). Each line's halves are loaded once. The lower
  // half's view two on, at + 2 .. at + 34, stays inside the line: one
  // load. The upper half's would cross into the next line, so vpermt2b
  // makes it from the upper half and the next line's lower half, which
  // the next block loads anyway. The last line's is one load, which ends
  // at the group's last byte + 2. Reads at[0 .. GROUP * 64 + 2).
  static bool group_has_pairs(const std::uint8_t* at, const Filter& f) {
    // Bytes 2 .. 33 of the 64 in the two tables (upper half, next lower).
    const __m256i two_on = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                            30, 31, 32, 33);
    __m256i low = load_once(at);
    Hits hits{};
    for (int k = 0; k < GROUP; ++k) {
      const std::uint8_t* line = at + 64 * k;
      const __m256i high = load_once(line + 32);
      const __m256i low_hits = differ_pair(low, load(line + 2), f);
      __m256i view;
      if (k + 1 < GROUP) {
        low = load_once(line + 64);
        view = _mm256_permutex2var_epi8(high, two_on, low);
      } else {
        view = load(line + 34);
      }
      const Hits line_hits = _mm256_min_epu8(low_hits, differ_pair(high, view, f));
      hits = k == 0 ? line_hits : merge(hits, line_hits);
    }
    return any(hits);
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

lz77_match lz77_find_match_avx512vbmi(const std::uint8_t* input, lz77_size n,
                                      lz77_size position) {
  return lz77_scan_window<lz77_avx512vbmi_lanes>(input, n, position);
}

bool lz77_compress_avx512vbmi(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_avx512vbmi_lanes>(input, n, out);
}

lz77_size lz77_pass_over_groups_avx512vbmi(const std::uint8_t* input, lz77_size n,
                                           const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512vbmi_lanes>(input, n, current);
}
