// Picks the match search kernel for the processor at hand.
//
// The choice is made once per call of the encoder, never cached: the module
// keeps no global state and runs no code at load time, so there is neither a
// function pointer in a static nor an ifunc or target_clones resolver. On
// glibc the loader has already probed the processor (cpuid and xgetbv) at
// start-up, and its feature data is read for about the price of a few
// function calls. Elsewhere the probe itself costs microseconds on virtual
// machines, several times the work of a short input, so it runs only for
// inputs long enough to pay for it.
#include <cassert>
#include <cstring>

#include "lz77_cpu.h"
#include "lz77_match_kernels.h"

namespace {

#if defined(LZ77_HAVE_X86_KERNELS)
// Below this size, the whole encode of compressible data costs less than
// one probe (four cpuid leaves, about 2 us each under a hypervisor).
constexpr lz77_size LZ77_PROBE_MIN_BYTES = 4096;
#endif

// The kernel that serves where the preferred one is missing from the table:
// one that every processor of this architecture runs.
lz77_match_kernel lz77_baseline_kernel() {
#if defined(LZ77_HAVE_X86_KERNELS)
  return lz77_find_match_sse2;
#elif defined(LZ77_HAVE_NEON_KERNELS)
  return lz77_find_match_neon;
#else
  return lz77_find_match_scalar;
#endif
}

}  // namespace

lz77_kernel_table lz77_match_kernel_table_for(const lz77_cpu_description& cpu) {
#if defined(LZ77_HAVE_X86_KERNELS)
  const bool avx512 = lz77_cpu_runs_avx512_kernels(cpu);
#else
  (void)cpu;
#endif
  // Built in one expression, straight into the caller's frame: the
  // selector builds it on every call.
  return lz77_kernel_table{
      {
          {"scalar", lz77_find_match_scalar, true},
#if defined(LZ77_HAVE_X86_KERNELS)
          {LZ77_KERNEL_SSE2, lz77_find_match_sse2, true},
          {LZ77_KERNEL_AVX2, lz77_find_match_avx2, cpu.avx2},
          {LZ77_KERNEL_AVX512VL, lz77_find_match_avx512vl, avx512},
          {LZ77_KERNEL_AVX512BW, lz77_find_match_avx512bw, avx512},
#endif
#if defined(LZ77_HAVE_NEON_KERNELS)
          {"neon", lz77_find_match_neon, true},
#endif
      },
      LZ77_KERNEL_TABLE_CAPACITY};
}

lz77_kernel_table lz77_match_kernel_table() {
  return lz77_match_kernel_table_for(lz77_cpu_gather());
}

lz77_match_kernel lz77_find_kernel(const lz77_kernel_table& table, const char* name) {
  // By address first: the rule names a kernel by the table's own constant,
  // and the selector runs this on every call.
  for (int i = 0; i < table.count; ++i) {
    if (table.kernels[i].usable && table.kernels[i].name == name) {
      return table.kernels[i].find_match;
    }
  }
  for (int i = 0; i < table.count; ++i) {
    if (table.kernels[i].usable && std::strcmp(table.kernels[i].name, name) == 0) {
      return table.kernels[i].find_match;
    }
  }
  return nullptr;
}

lz77_match_kernel lz77_select_match_kernel(lz77_size n) {
#if defined(LZ77_HAVE_X86_KERNELS)
  lz77_cpu_description cpu{};
  if (!lz77_cpu_from_loader(&cpu)) {
    if (n < LZ77_PROBE_MIN_BYTES) {
      return lz77_find_match_sse2;
    }
    cpu = lz77_cpu_probe();
  }
  const lz77_match_kernel chosen =
      lz77_find_kernel(lz77_match_kernel_table_for(cpu), lz77_choose_match_kernel(cpu));
  return chosen != nullptr ? chosen : lz77_baseline_kernel();
#else
  (void)n;
  return lz77_baseline_kernel();
#endif
}

lz77_match lz77_find_match(const std::uint8_t* input, lz77_size n, lz77_size position) {
  assert(0 <= position && position < n);
  return lz77_select_match_kernel(n)(input, n, position);
}
