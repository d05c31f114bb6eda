// The match search kernel for incompressible inputs on Zen 4: the
// AVX-512VL kernel's 32 candidates per compare in 256-bit registers, with
// a group loop that tests 16-bit words in 512-bit registers. The build
// compiles this file alone with -mavx2 -mavx512f -mavx512vl -mavx512bw;
// the selector calls it only where its row of the kernel table
// (match/table.h) says so.
//
// The AVX-512VL kernel's groups load each byte twice, as byte 0 and, from
// two bytes on, as byte 2, and one load in four crosses a cache line; on
// Zen 4 that group is bound by its loads. Here each line of a group is one
// aligned load, compared as words with bytes 0-1 and with bytes 1-2 of the
// current string. In text and machine code neighbouring pairs are far more
// frequent than pairs two bytes apart, so the groups would hand over much
// sooner there; the kernel is for the segments that the segment rule takes
// for flat, where the two are alike.
#include <immintrin.h>

#include <cassert>

#include "lz77_encode.h"
#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

// vpternlog's truth tables, from A = 0xF0, B = 0xCC, C = 0xAA: A & B & C,
// and A | (B ^ C).
constexpr int LZ77_TERNARY_AND = 0x80;
constexpr int LZ77_TERNARY_OR_XOR = 0xF6;

struct lz77_avx512bw_words_lanes : lz77_lanes_defaults {
  // Two registers of 32 lanes per block: one branch and counter per 64
  // candidates, as in the AVX2 kernel.
  static constexpr lz77_size WIDTH = 64;
  // A block is one cache line, so that no load of a group crosses one
  // (group_has_pairs).
  static constexpr lz77_size ALIGN = 64;
  // A group tested at `at` covers the candidates from at - 1: its first
  // word holds bytes 1 and 2 of candidate at - 1.
  static constexpr lz77_size GROUP_OFFSET = -1;
  // The kernel runs on the segments that the segment rule takes for flat:
  // there a window's first block and the count almost never find anything.
  // Its windows go to the groups at once, groups of 8 lines, then as many
  // of 4 as fit (half_group_has_pairs): one branch per 512 candidates,
  // and at 62 of the 64 offsets of a full window's start all but at most
  // 61 of its candidates in the groups.
  static constexpr bool GROUPS_FIRST = true;
  static constexpr int GROUP = 8;
  using Splat = __m256i;
  // A lane is zero where a candidate passed: the bytes tested, each XORed
  // with its filter byte, ORed.
  using Hits = __m256i;
  using Filter = lz77_block_filter<lz77_avx512bw_words_lanes>;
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
  // Bytes 0 and 2 of the 64 candidates from `at`, for the blocks after the
  // last whole group: an XOR and a ternary step per 32, the halves joined
  // by an unsigned minimum. Reads at[0 .. 66).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return _mm256_min_epu8(or_differ(differ(at, f.first), at + 2, f.decider),
                           or_differ(differ(at + 32, f.first), at + 34, f.decider));
  }
  // The 64 bytes at `at`, loaded once into a register: the empty asm keeps
  // the compiler from folding the load into both XORs that use them, which
  // would read them twice.
  static __m512i load_line_once(const std::uint8_t* at) {
    __m512i bytes = _mm512_loadu_si512(at);
    __asm__("" : "+v"(bytes));
    return bytes;
  }
  // `pair` (two bytes, the lower first) in every 16-bit lane. From a word
  // rather than by broadcasting the 256-bit pair, which GCC 12 warns of.
  static __m512i splat_pair(__m256i pair) {
    return _mm512_set1_epi16(static_cast<short>(_mm256_extract_epi16(pair, 0)));
  }
  // True when some candidate of at - 1 .. at + LINES * 64 - 2 may agree
  // on the three bytes, tested as 16-bit words: the word at an even
  // address a holds bytes a and a + 1, so it equals bytes 0-1 of the
  // current string where candidate a agrees on them, and bytes 1-2 where
  // candidate a - 1 agrees on those. A candidate that agrees on all three
  // passes one of the two. Per line of 64 candidates one load, aligned
  // where `at` is a multiple of 64 (at any other address the same answer,
  // only slower), two XORs and an unsigned minimum of words (zero where
  // either pair agrees), the lines joined by minimum and tested for a zero
  // word into a mask. Reads at[0 .. LINES * 64).
  template <int LINES>
  static bool lines_have_pairs(const std::uint8_t* at, const Filter& f) {
    assert(f.best == 2);  // before_decider is current[1]
    // Each byte lane of a splat holds its byte, so interleaving two splats
    // gives each 16-bit lane the pair, low byte first as words load.
    const __m512i zero_one = splat_pair(_mm256_unpacklo_epi8(f.first, f.before_decider));
    const __m512i one_two = splat_pair(_mm256_unpacklo_epi8(f.before_decider, f.decider));
    __m512i differ = _mm512_setzero_si512();
    for (int k = 0; k < LINES; ++k) {
      const __m512i words = load_line_once(at + 64 * k);
      const __m512i line = _mm512_min_epu16(_mm512_xor_si512(words, zero_one),
                                            _mm512_xor_si512(words, one_two));
      differ = k == 0 ? line : _mm512_min_epu16(differ, line);
    }
    return _mm512_testn_epi16_mask(differ, differ) != 0;
  }
  static bool group_has_pairs(const std::uint8_t* at, const Filter& f) {
    return lines_have_pairs<GROUP>(at, f);
  }
  static bool half_group_has_pairs(const std::uint8_t* at, const Filter& f) {
    return lines_have_pairs<GROUP / 2>(at, f);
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

lz77_match lz77_find_match_avx512bw_words(const std::uint8_t* input, lz77_size n,
                                          lz77_size position) {
  return lz77_scan_window<lz77_avx512bw_words_lanes>(input, n, position);
}

bool lz77_compress_avx512bw_words(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_avx512bw_words_lanes>(input, n, out,
                                                       lz77_compress_span_avx512bw_words);
}

bool lz77_compress_span_avx512bw_words(const std::uint8_t* input, lz77_size n, lz77_size end,
                                       lz77_way way, lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_avx512bw_words_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_avx512bw_words(const std::uint8_t* input, lz77_size n,
                                               const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512bw_words_lanes>(input, n, current);
}
