// The match search kernels. Every kernel has the signature and the exact
// result of lz77_find_match (lz77.h): the longest usable match of 3 to 15
// bytes, and of that length the lowest source position. They differ only in
// how many candidates one instruction tests.
#pragma once

#include <array>

#include "lz77.h"
#include "match/cpu.h"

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
// 32 candidates per compare in 256-bit registers, joined by AVX-512VL's
// ternary logic. Only where AVX2, AVX512F and AVX512VL are active.
lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position);
// 64 candidates per compare in 512-bit registers. Only where AVX2,
// AVX512F, AVX512BW and AVX512VL are active.
lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position);
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LZ77_HAVE_NEON_KERNELS 1
// 16 candidates per compare. NEON is part of AArch64, so this always runs.
lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position);
#endif

// Any processor family, in lz77_kernel_needs::family.
inline constexpr unsigned LZ77_ANY_FAMILY = 0;

// What a kernel needs of the processor to be chosen.
struct lz77_kernel_needs {
  // lz77_cpu_trait bits that must all be present for it to run at all.
  unsigned runs_on;
  // The family (lz77_cpu_description::family) on which it measured faster
  // than every row below it, or LZ77_ANY_FAMILY where it is the best
  // kernel that its features allow. The x86 families of the vendors that
  // have AVX2 do not overlap: Intel's is 6, AMD's are 0x15 and later.
  unsigned family;
};

// One kernel built into this library: its function and what it needs.
struct lz77_kernel {
  // Its short name: "scalar", "sse2", "avx2", "neon", ...
  const char* name;
  lz77_match_kernel find_match;
  lz77_kernel_needs needs;
};

// Every kernel of this build, best first: the encoder runs the first row
// whose needs are met (lz77_choose_kernel), and the last row needs nothing.
// The selector, the tests, the fuzzer and the benchmark all take their
// kernels from here, so a kernel is added by its file, its row and its
// compile flags. The evidence for each row's needs is in
// docs/kernels.md.
//
// The table is built in the caller's frame, on every call of the encoder
// (why nothing is kept: choose.cpp).
inline auto lz77_match_kernel_table() {
  return std::array{
#if defined(LZ77_HAVE_X86_KERNELS)
      lz77_kernel{"avx2", lz77_find_match_avx2, {LZ77_CPU_AVX2, LZ77_ANY_FAMILY}},
      // The AVX-512 kernels need AVX2 too: their files are built with it, so
      // the row above takes every processor that runs them and the encoder
      // never chooses them; the tests, the fuzzer and the benchmark still
      // run them from here. On Intel family 6 neither measured 3% faster
      // than avx2 on text and binary data (avx512bw for the clock that its
      // 512-bit work lowers), nor on AMD family 0x19.
      lz77_kernel{"avx512vl", lz77_find_match_avx512vl,
                  {LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512VL, 6}},
      lz77_kernel{"avx512bw", lz77_find_match_avx512bw,
                  {LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512BW | LZ77_CPU_AVX512VL, 6}},
      lz77_kernel{"sse2", lz77_find_match_sse2, {0, LZ77_ANY_FAMILY}},
#endif
#if defined(LZ77_HAVE_NEON_KERNELS)
      lz77_kernel{"neon", lz77_find_match_neon, {0, LZ77_ANY_FAMILY}},
#endif
      lz77_kernel{"scalar", lz77_find_match_scalar, {0, LZ77_ANY_FAMILY}},
  };
}

using lz77_kernel_table = decltype(lz77_match_kernel_table());

// True when the described processor and its operating system can run
// `kernel`. Pure.
bool lz77_kernel_runs_on(const lz77_kernel& kernel, const lz77_cpu_description& cpu);

// The first row of `table` whose needs the described processor meets.
// Pure.
lz77_kernel lz77_choose_kernel(const lz77_kernel_table& table, const lz77_cpu_description& cpu);

// The kernel that this processor runs best: the one that
// lz77_choose_kernel picks from the table. The input's size n matters only
// where the probe alone can tell (off glibc): inputs too short to pay for
// it take SSE2 unprobed.
lz77_match_kernel lz77_select_match_kernel(lz77_size n);

// The encoding loop with a given kernel in place of the selected one; the
// tests run it with each kernel and with the stepwise reference.
[[nodiscard]] bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                                      lz77_match_kernel find_match);
