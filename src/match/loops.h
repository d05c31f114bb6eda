// Each kernel's group loop alone, for the benchmark: the pass over groups
// that the three-byte phase makes through a long window
// (lz77_pass_over_groups in match/scan.h), run over a buffer without a
// candidate that agrees on a pair. Timed beside the whole encoder, it shows
// what a position costs outside that loop. Nothing in the encoder calls
// these.
#pragma once

#include <array>

#include "lz77.h"
#include "match/table.h"

// The candidates passed over in input[0 .. n) for the three bytes at
// `current`; n > GROUP * WIDTH + 2 of the kernel (258 for the 64-lane
// ones, 514 for avx512bw-words).
using lz77_group_pass = lz77_size (*)(const std::uint8_t* input, lz77_size n,
                                      const std::uint8_t* current);

lz77_size lz77_pass_over_groups_scalar(const std::uint8_t* input, lz77_size n,
                                       const std::uint8_t* current);
#if defined(LZ77_HAVE_X86_KERNELS)
lz77_size lz77_pass_over_groups_sse2(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current);
lz77_size lz77_pass_over_groups_avx2(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current);
lz77_size lz77_pass_over_groups_avx512vl(const std::uint8_t* input, lz77_size n,
                                         const std::uint8_t* current);
lz77_size lz77_pass_over_groups_avx512bw(const std::uint8_t* input, lz77_size n,
                                         const std::uint8_t* current);
lz77_size lz77_pass_over_groups_avx512bw_words(const std::uint8_t* input, lz77_size n,
                                               const std::uint8_t* current);
lz77_size lz77_pass_over_groups_avx512bw_vbmi(const std::uint8_t* input, lz77_size n,
                                              const std::uint8_t* current);
#endif
#if defined(LZ77_HAVE_NEON_KERNELS)
lz77_size lz77_pass_over_groups_neon(const std::uint8_t* input, lz77_size n,
                                     const std::uint8_t* current);
#endif

// A kernel's group loop, by the kernel's name in the kernel table.
struct lz77_group_loop {
  const char* name;
  lz77_group_pass pass;
};

inline auto lz77_group_loops() {
  return std::array{
#if defined(LZ77_HAVE_X86_KERNELS)
      lz77_group_loop{"avx2", lz77_pass_over_groups_avx2},
      lz77_group_loop{"avx512vl", lz77_pass_over_groups_avx512vl},
      lz77_group_loop{"avx512bw", lz77_pass_over_groups_avx512bw},
      lz77_group_loop{"avx512bw-words", lz77_pass_over_groups_avx512bw_words},
      lz77_group_loop{"avx512bw-vbmi", lz77_pass_over_groups_avx512bw_vbmi},
      lz77_group_loop{"sse2", lz77_pass_over_groups_sse2},
#endif
#if defined(LZ77_HAVE_NEON_KERNELS)
      lz77_group_loop{"neon", lz77_pass_over_groups_neon},
#endif
      lz77_group_loop{"scalar", lz77_pass_over_groups_scalar},
  };
}
