// Picks the match search kernel for the processor at hand.
//
// The choice is made once per call of the encoder, never cached: the module
// keeps no global state and runs no code at load time, so there is neither a
// function pointer in a static nor an ifunc or target_clones resolver. On
// glibc the loader has already probed the processor (cpuid and xgetbv) at
// start-up, and CPU_FEATURE_ACTIVE reads its answer for about the price of
// a function call. Elsewhere the probe itself costs microseconds on virtual
// machines, several times the work of a short input, so it runs only for
// inputs long enough to pay for it.
#include "lz77_match_kernels.h"

#if defined(LZ77_HAVE_X86_KERNELS)
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header declares its probes with C's _Bool, which clang++ lacks.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define LZ77_CPU_FEATURES_FROM_LOADER 1
#else
#include <cpuid.h>
#endif
#endif

#if defined(LZ77_HAVE_X86_KERNELS)

bool lz77_cpu_has_avx2() {
#if defined(LZ77_CPU_FEATURES_FROM_LOADER)
  // "Active" means usable: the processor has it and the kernel saves its
  // registers.
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    return false;
  }
  // OSXSAVE (ECX bit 27) and AVX (ECX bit 28), then XCR0 bits 1 and 2: the
  // operating system saves the SSE and AVX register state.
  if ((ecx & (1u << 27)) == 0 || (ecx & (1u << 28)) == 0) {
    return false;
  }
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) {
    return false;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 5)) != 0;  // leaf 7, EBX bit 5: AVX2
#endif
}

#endif

lz77_match_kernel lz77_select_match_kernel(lz77_size n) {
#if defined(LZ77_HAVE_X86_KERNELS)
#if !defined(LZ77_CPU_FEATURES_FROM_LOADER)
  // Below this size the whole encode costs less than one probe.
  constexpr lz77_size probe_threshold = 4096;
  if (n < probe_threshold) {
    return lz77_find_match_sse2;
  }
#endif
  (void)n;
  return lz77_cpu_has_avx2() ? lz77_find_match_avx2 : lz77_find_match_sse2;
#elif defined(LZ77_HAVE_NEON_KERNELS)
  (void)n;
  return lz77_find_match_neon;
#else
  (void)n;
  return lz77_find_match_scalar;
#endif
}

lz77_kernel_table lz77_match_kernel_table() {
  lz77_kernel_table table{};
  const auto add = [&table](const char* name, lz77_match_kernel find_match, bool usable) {
    table.kernels[table.count++] = {name, find_match, usable};
  };
  add("scalar", lz77_find_match_scalar, true);
#if defined(LZ77_HAVE_X86_KERNELS)
  add("sse2", lz77_find_match_sse2, true);
  add("avx2", lz77_find_match_avx2, lz77_cpu_has_avx2());
#endif
#if defined(LZ77_HAVE_NEON_KERNELS)
  add("neon", lz77_find_match_neon, true);
#endif
  return table;
}

lz77_match lz77_find_match(const std::uint8_t* input, lz77_size n, lz77_size position) {
  assert(0 <= position && position < n);
  return lz77_select_match_kernel(n)(input, n, position);
}
