// The AVX-512VL match search kernel: 32 candidates per compare in 256-bit
// registers, with the ternary logic of AVX-512VL. The build compiles this
// file alone with -mavx2 -mavx512f -mavx512vl; the selector calls it only
// where its row of the kernel table (lz77_match_kernels.h) says so.
//
// The registers stay 256 bits wide, so the core keeps its clock (512-bit
// work lowers it on many processors, for milliseconds after the last such
// instruction).
#include <immintrin.h>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

namespace {

// vpternlog's truth table for A & B & C, from A = 0xF0, B = 0xCC,
// C = 0xAA.
constexpr int LZ77_TERNARY_AND = 0x80;

struct lz77_avx512vl_lanes {
  // Two registers of 32 lanes per block: one branch and counter per 64
  // candidates, as in the AVX2 kernel.
  static constexpr lz77_size WIDTH = 64;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = __m256i;
  using Filter = lz77_block_filter<lz77_avx512vl_lanes>;
  static Splat splat(std::uint8_t byte) { return _mm256_set1_epi8(static_cast<char>(byte)); }
  // Per 32 lanes: three unaligned loads and byte compares, one ternary
  // logic step that ands the three, one movemask: one instruction fewer
  // than the AVX2 kernel's two ands, and no compare into a mask register.
  static std::uint32_t survivors32(const std::uint8_t* at, const Filter& f) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.best - 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + f.best));
    const __m256i all = _mm256_ternarylogic_epi32(_mm256_cmpeq_epi8(a, f.first),
                                                  _mm256_cmpeq_epi8(b, f.before_decider),
                                                  _mm256_cmpeq_epi8(c, f.decider), LZ77_TERNARY_AND);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
  }
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t low = survivors32(at, f);
    const std::uint64_t high = survivors32(at + 32, f);
    return low | (high << 32);
  }
};

}  // namespace

lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512vl_lanes>(input, n, position);
}
