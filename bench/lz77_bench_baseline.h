// The benchmark's fixed baseline: a kernel kept as an earlier release
// shipped it, so that a change to the library's kernels or to their shared
// scan shows as a ratio against code that does not move with it.
#pragma once

#include "lz77.h"

#if defined(__x86_64__)
#define LZ77_BENCH_HAVE_BASELINE 1
// The AVX2 kernel of release 0.1.0. Runs only where AVX2 is active.
lz77_match lz77_find_match_avx2_0_1_0(const std::uint8_t* input, lz77_size n,
                                      lz77_size position);
#endif
