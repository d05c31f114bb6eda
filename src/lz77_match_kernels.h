// The match search kernels. Every kernel has the signature and the exact
// result of lz77_find_match (lz77.h): the longest usable match of 3 to 15
// bytes, and of that length the lowest source position. They differ only in
// how many candidates one instruction tests.
#pragma once

#include "lz77.h"

using lz77_match_kernel = lz77_match (*)(const std::uint8_t* input, lz77_size n,
                                         lz77_size position);

// Portable: one candidate at a time, with the same filtering as the vector
// kernels. Correct on every processor and byte order.
lz77_match lz77_find_match_scalar(const std::uint8_t* input, lz77_size n, lz77_size position);

#if defined(__x86_64__) || defined(_M_X64)
#define LZ77_HAVE_X86_KERNELS 1
// 16 candidates per compare. SSE2 is part of x86-64, so this always runs.
lz77_match lz77_find_match_sse2(const std::uint8_t* input, lz77_size n, lz77_size position);
// 32 candidates per compare. Only where lz77_cpu_has_avx2() says so.
lz77_match lz77_find_match_avx2(const std::uint8_t* input, lz77_size n, lz77_size position);
// True when both the processor and the operating system support AVX2.
bool lz77_cpu_has_avx2();
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LZ77_HAVE_NEON_KERNELS 1
// 16 candidates per compare. NEON is part of AArch64, so this always runs.
lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position);
#endif

// The kernel that this processor runs best, for an input of n bytes.
lz77_match_kernel lz77_select_match_kernel(lz77_size n);

// The encoding loop with a given kernel in place of the selected one; the
// tests run it with each kernel and with the stepwise reference.
[[nodiscard]] bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                                      lz77_match_kernel find_match);
