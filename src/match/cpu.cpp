// The processor's description for the kernel choice: decoding, its traits,
// and the two ways of gathering it (see cpu.h).
#include "match/cpu.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#define LZ77_CPU_X86 1
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>) && !defined(QEL_LZ77_FORCE_CPU_PROBE)
#if defined(__clang__)
// The header declares its probes with C's _Bool, which clang++ lacks.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
// glibc 2.33 added this function with the symbol version GLIBC_2.33. A weak
// reference carries no version, so the module loads on older glibc too,
// where the reference is null and the probe runs instead.
#pragma weak __x86_get_cpuid_feature_leaf
#define LZ77_CPU_LOADER 1
#endif
#endif

namespace {

// Bits of cpuid leaf 1 ECX (Intel SDM vol. 2A, CPUID, table 3-10).
constexpr unsigned LZ77_CPUID1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned LZ77_CPUID1_ECX_AVX = 1u << 28;
// Bits of cpuid leaf 7 subleaf 0 EBX (same table).
constexpr unsigned LZ77_CPUID7_EBX_AVX2 = 1u << 5;
constexpr unsigned LZ77_CPUID7_EBX_AVX512F = 1u << 16;
constexpr unsigned LZ77_CPUID7_EBX_AVX512BW = 1u << 30;
constexpr unsigned LZ77_CPUID7_EBX_AVX512VL = 1u << 31;
// Bits of cpuid leaf 7 subleaf 0 ECX (same table).
constexpr unsigned LZ77_CPUID7_ECX_AVX512VBMI = 1u << 1;
// XCR0 state components (Intel SDM vol. 1, 13.1): SSE (bit 1) and AVX
// (bit 2) for YMM registers; those plus opmask (bit 5), ZMM_Hi256 (bit 6)
// and Hi16_ZMM (bit 7) for AVX-512 (SDM vol. 1, 15.2).
constexpr std::uint64_t LZ77_XCR0_AVX_STATE = 0x06;
constexpr std::uint64_t LZ77_XCR0_AVX512_STATE = 0xE6;

// The display family and model of leaf 1 EAX (SDM vol. 2A, CPUID, figure
// 3-6): bits 4-7 model, 8-11 family, 16-19 extended model, 20-27
// extended family.
void lz77_family_and_model(unsigned eax, lz77_cpu_description* cpu) {
  const unsigned base_family = (eax >> 8) & 0xF;
  const unsigned base_model = (eax >> 4) & 0xF;
  cpu->family = base_family == 0xF ? base_family + ((eax >> 20) & 0xFF) : base_family;
  cpu->model = base_family == 0x6 || base_family == 0xF ? (((eax >> 16) & 0xF) << 4) | base_model
                                                         : base_model;
}

#if defined(LZ77_CPU_LOADER)
// The loader's "active" bit of `feature` (an x86_cpu_* index of its
// header) in the data of its leaf, read as x86_cpu_active() reads it:
// active means the processor has the feature and its registers are saved.
// A loader that predates a feature or a leaf reports it inactive.
bool lz77_loader_active(const cpuid_feature* leaf, unsigned feature) {
  constexpr unsigned bits = 8 * sizeof(unsigned);
  const unsigned in_leaf = feature % (4 * bits);
  return (leaf->active_array[in_leaf / bits] & (1u << (in_leaf % bits))) != 0;
}
#endif

#if defined(LZ77_CPU_X86)
// XCR0. Only where leaf 1 reports OSXSAVE: elsewhere xgetbv faults. The
// asm is volatile so that it stays below that test.
std::uint64_t lz77_read_xcr0() {
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

lz77_cpuid_registers lz77_read_cpuid_registers() {
  lz77_cpuid_registers r{};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  r.max_leaf = eax;
  if (r.max_leaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    r.leaf1_eax = eax;
    r.leaf1_ecx = ecx;
  }
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7_ebx = ebx;
    r.leaf7_ecx = ecx;
  }
  if ((r.leaf1_ecx & LZ77_CPUID1_ECX_OSXSAVE) != 0) {
    r.xcr0 = lz77_read_xcr0();
  }
  return r;
}
#endif

}  // namespace

lz77_cpu_description lz77_cpu_decode(const lz77_cpuid_registers& r) {
  lz77_cpu_description cpu{};
  lz77_family_and_model(r.leaf1_eax, &cpu);
  // Without OSXSAVE, XCR0 cannot be read and nothing beyond SSE is saved.
  const std::uint64_t xcr0 = (r.leaf1_ecx & LZ77_CPUID1_ECX_OSXSAVE) != 0 ? r.xcr0 : 0;
  const bool avx = (r.leaf1_ecx & LZ77_CPUID1_ECX_AVX) != 0 && lz77_all_set(xcr0, LZ77_XCR0_AVX_STATE);
  const bool avx512_state = avx && lz77_all_set(xcr0, LZ77_XCR0_AVX512_STATE);
  cpu.avx2 = avx && (r.leaf7_ebx & LZ77_CPUID7_EBX_AVX2) != 0;
  cpu.avx512f = avx512_state && (r.leaf7_ebx & LZ77_CPUID7_EBX_AVX512F) != 0;
  // BW, VL and VBMI extend AVX512F and mean nothing without it.
  cpu.avx512bw = cpu.avx512f && (r.leaf7_ebx & LZ77_CPUID7_EBX_AVX512BW) != 0;
  cpu.avx512vl = cpu.avx512f && (r.leaf7_ebx & LZ77_CPUID7_EBX_AVX512VL) != 0;
  cpu.avx512vbmi = cpu.avx512f && (r.leaf7_ecx & LZ77_CPUID7_ECX_AVX512VBMI) != 0;
  return cpu;
}

unsigned lz77_cpu_traits(const lz77_cpu_description& cpu) {
  return (cpu.avx2 ? LZ77_CPU_AVX2 : 0u) | (cpu.avx512f ? LZ77_CPU_AVX512F : 0u) |
         (cpu.avx512bw ? LZ77_CPU_AVX512BW : 0u) | (cpu.avx512vl ? LZ77_CPU_AVX512VL : 0u) |
         (cpu.avx512vbmi ? LZ77_CPU_AVX512VBMI : 0u);
}

bool lz77_cpu_from_loader(lz77_cpu_description* cpu) {
#if defined(LZ77_CPU_LOADER)
  if (__x86_get_cpuid_feature_leaf == nullptr) {
    return false;
  }
  *cpu = lz77_cpu_description{};
  // One call per leaf; CPU_FEATURE_ACTIVE would make one per feature.
  const cpuid_feature* leaf1 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_1);
  const cpuid_feature* leaf7 = __x86_get_cpuid_feature_leaf(CPUID_INDEX_7);
  lz77_family_and_model(leaf1->cpuid_array[cpuid_register_index_eax], cpu);
  cpu->avx2 = lz77_loader_active(leaf7, x86_cpu_AVX2);
  cpu->avx512f = lz77_loader_active(leaf7, x86_cpu_AVX512F);
  cpu->avx512bw = lz77_loader_active(leaf7, x86_cpu_AVX512BW);
  cpu->avx512vl = lz77_loader_active(leaf7, x86_cpu_AVX512VL);
  cpu->avx512vbmi = lz77_loader_active(leaf7, x86_cpu_AVX512_VBMI);
  return true;
#else
  (void)cpu;
  return false;
#endif
}

lz77_cpu_description lz77_cpu_probe() {
#if defined(LZ77_CPU_X86)
  return lz77_cpu_decode(lz77_read_cpuid_registers());
#else
  return lz77_cpu_description{};
#endif
}

lz77_cpu_description lz77_cpu_gather() {
  lz77_cpu_description cpu{};
  return lz77_cpu_from_loader(&cpu) ? cpu : lz77_cpu_probe();
}
