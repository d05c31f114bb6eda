// The match search kernels. Every kernel has the signature and the exact
// result of lz77_find_match (lz77.h): the longest usable match of 3 to 15
// bytes, and of that length the lowest source position. They differ only in
// how many candidates one instruction tests.
#pragma once

#include "lz77.h"
#include "lz77_cpu.h"

using lz77_match_kernel = lz77_match (*)(const std::uint8_t* input, lz77_size n,
                                         lz77_size position);

// Portable: eight candidates per step in the lanes of a 64-bit word, with
// the same filtering as the vector kernels. Correct on every processor and
// byte order.
lz77_match lz77_find_match_scalar(const std::uint8_t* input, lz77_size n, lz77_size position);

#if defined(__x86_64__) || defined(_M_X64)
#define LZ77_HAVE_X86_KERNELS 1
// 16 candidates per compare. SSE2 is part of x86-64, so this always runs.
lz77_match lz77_find_match_sse2(const std::uint8_t* input, lz77_size n, lz77_size position);
// 32 candidates per compare. Only where AVX2 is active.
lz77_match lz77_find_match_avx2(const std::uint8_t* input, lz77_size n, lz77_size position);
// 32 candidates per compare in 256-bit registers, with AVX-512 mask
// compares. Only where AVX2, AVX512F, AVX512BW and AVX512VL are active.
lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position);
// 64 candidates per compare in 512-bit registers. Only where the same four
// are active.
lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position);
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LZ77_HAVE_NEON_KERNELS 1
// 16 candidates per compare. NEON is part of AArch64, so this always runs.
lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position);
#endif

// One kernel built into this library.
struct lz77_kernel {
  // Its short name: "scalar", "sse2", "avx2", "neon", ...
  const char* name;
  lz77_match_kernel find_match;
  // True when the described processor and its operating system can run
  // it (lz77_match_kernel_table_for).
  bool usable;
};

// The number of kernels that this build compiles in: the table is always
// full, so building it writes no padding entries (it is built on every
// call of the encoder).
#if defined(LZ77_HAVE_X86_KERNELS)
inline constexpr int LZ77_KERNEL_TABLE_CAPACITY = 5;  // scalar, sse2, avx2, avx512vl, avx512bw
#elif defined(LZ77_HAVE_NEON_KERNELS)
inline constexpr int LZ77_KERNEL_TABLE_CAPACITY = 2;  // scalar, neon
#else
inline constexpr int LZ77_KERNEL_TABLE_CAPACITY = 1;  // scalar
#endif

// Every kernel of this build, the portable one first, then by instruction
// set, oldest first. The selector, the tests, the fuzzer and the benchmark
// all take their list from here, so a new kernel is added in one place.
struct lz77_kernel_table {
  lz77_kernel kernels[LZ77_KERNEL_TABLE_CAPACITY];
  int count;
};

// The table, with `usable` worked out for the described processor. It is
// built in the caller's frame on every call: the library keeps nothing in
// static storage.
lz77_kernel_table lz77_match_kernel_table_for(const lz77_cpu_description& cpu);

// The table for the processor at hand (lz77_cpu_gather).
lz77_kernel_table lz77_match_kernel_table();

// The usable kernel of the table named `name`, or null.
lz77_match_kernel lz77_find_kernel(const lz77_kernel_table& table, const char* name);

// The kernel that this processor runs best, for an input of n bytes: the
// one that lz77_choose_match_kernel names. Where only the probe can tell
// (off glibc), inputs too short to pay for it take SSE2 unprobed.
lz77_match_kernel lz77_select_match_kernel(lz77_size n);

// The encoding loop with a given kernel in place of the selected one; the
// tests run it with each kernel and with the stepwise reference.
[[nodiscard]] bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                                      lz77_match_kernel find_match);
