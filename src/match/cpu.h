// What the match search needs to know about the processor: a plain
// description, and the traits of it that a kernel can need (the kernel
// table in table.h says which).
//
// Everything here is a pure function of the description, so that the
// choice can be tested on processors other than the one at hand. The
// description comes from the dynamic loader where glibc offers its feature
// data (read for the price of a few calls) and from the processor's own
// identification instructions elsewhere (cpuid, which a hypervisor traps:
// about 2 us per leaf on a virtual machine). Nothing is kept; why, in choose.cpp.
#pragma once

#include <cstdint>

// One processor as the kernel choice sees it. A feature is "active" when
// the processor has it and the operating system saves the registers it
// uses, so that a kernel built for it runs correctly.
struct lz77_cpu_description {
  // The display family and model of cpuid leaf 1: the extended family is
  // added where the base family is 15, and the extended model is prefixed
  // where the base family is 6 or 15.
  unsigned family;
  unsigned model;
  bool avx2;
  bool avx512f;
  bool avx512bw;
  bool avx512vl;
  bool avx512vbmi;
};

// The cpuid and XCR0 words that the description is decoded from. A leaf
// beyond the processor's highest is read as zeros, and so is XCR0 when
// the operating system has not enabled xgetbv (OSXSAVE clear).
struct lz77_cpuid_registers {
  unsigned max_leaf;       // leaf 0, EAX
  unsigned leaf1_eax;      // leaf 1, EAX: stepping, model, family
  unsigned leaf1_ecx;      // leaf 1, ECX: OSXSAVE, AVX
  unsigned leaf7_ebx;      // leaf 7 subleaf 0, EBX: AVX2, AVX512F/BW/VL
  unsigned leaf7_ecx;      // leaf 7 subleaf 0, ECX: AVX512_VBMI
  std::uint64_t xcr0;      // the register state the operating system saves
};

// The description that the registers give: each feature bit counts only
// where XCR0 enables its register state. Pure.
lz77_cpu_description lz77_cpu_decode(const lz77_cpuid_registers& registers);

// The traits of a processor that a kernel can need, as bits of
// lz77_cpu_traits(): the features it runs on, each active.
enum lz77_cpu_trait : unsigned {
  LZ77_CPU_AVX2 = 1u << 0,
  LZ77_CPU_AVX512F = 1u << 1,
  LZ77_CPU_AVX512BW = 1u << 2,
  LZ77_CPU_AVX512VL = 1u << 3,
  LZ77_CPU_AVX512VBMI = 1u << 4,
};

// True when every bit of `bits` is set in `word`.
inline bool lz77_all_set(std::uint64_t word, std::uint64_t bits) { return (word & bits) == bits; }

// The traits of the described processor: an OR of lz77_cpu_trait bits.
// Pure.
unsigned lz77_cpu_traits(const lz77_cpu_description& cpu);

// The processor at hand from the loader's feature data, into *cpu.
// Returns false where there is none: off glibc, on a glibc older than 2.33
// (which lacks __x86_get_cpuid_feature_leaf), off x86-64, and in a build
// with QEL_LZ77_FORCE_CPU_PROBE.
bool lz77_cpu_from_loader(lz77_cpu_description* cpu);

// The processor at hand from cpuid and xgetbv. All zero off x86-64.
// Costs several microseconds on a virtual machine.
lz77_cpu_description lz77_cpu_probe();

// The loader's description where there is one, else the probe's.
lz77_cpu_description lz77_cpu_gather();
