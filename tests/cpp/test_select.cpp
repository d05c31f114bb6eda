// The kernel choice: the kernel table's answers for described processors,
// the decoding of cpuid and XCR0 into a description, the two ways of
// describing the processor at hand, and the selector's use of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "match/cpu.h"
#include "match/table.h"

namespace {

// Bits of cpuid leaf 1 ECX and leaf 7 EBX.
constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr unsigned AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512DQ = 1u << 17,
                   AVX512CD = 1u << 28, AVX512BW = 1u << 30, AVX512VL = 1u << 31;
constexpr unsigned SKYLAKE_AVX512 = AVX2 | AVX512F | AVX512DQ | AVX512CD | AVX512BW | AVX512VL;
// XCR0 with x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM (and PKRU); with
// AVX but no AVX-512 state; with SSE alone.
constexpr std::uint64_t XCR0_AVX512 = 0x2E7, XCR0_AVX = 0x07, XCR0_SSE = 0x03;

lz77_cpuid_registers registers(unsigned leaf1_eax, unsigned leaf1_ecx, unsigned leaf7_ebx,
                               std::uint64_t xcr0) {
  lz77_cpuid_registers r{};
  r.max_leaf = 0x1B;
  r.leaf1_eax = leaf1_eax;
  r.leaf1_ecx = leaf1_ecx;
  r.leaf7_ebx = leaf7_ebx;
  r.xcr0 = xcr0;
  return r;
}

struct described_processor {
  const char* label;
  lz77_cpuid_registers registers;
  unsigned family;
  unsigned model;
  // The lz77_cpu_trait bits of its decoded description.
  unsigned traits;
  // The kernel that the table chooses for it.
  const char* kernel;
};

void PrintTo(const described_processor& p, std::ostream* os) { *os << p.label; }

constexpr unsigned T_AVX512 = LZ77_CPU_AVX512F | LZ77_CPU_AVX512BW | LZ77_CPU_AVX512VL;
constexpr unsigned T_ALL = LZ77_CPU_AVX2 | T_AVX512;

// Leaf 1 EAX and feature words as these processors report them, the traits
// that they decode to, and the kernels that the evidence in docs/kernels.md
// gives them. No processor measured takes an AVX-512 kernel, so the traits
// are what shows that the decoding sees AVX-512 where it is active.
const described_processor described_processors[] = {
    // Both AVX-512 kernels measured within 3% of avx2 there on text and
    // binary data, the 512-bit one at its lowered clock.
    {"skylake_sp", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6, 0x55,
     T_ALL, "avx2"},
    // Family 6, as Skylake-SP: the same evidence.
    {"ice_lake_sp", registers(0x000606A6, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6, 0x6A,
     T_ALL, "avx2"},
    {"sapphire_rapids", registers(0x000806F8, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6,
     0x8F, T_ALL, "avx2"},
    // AVX-512 fused off.
    {"alder_lake", registers(0x00090672, OSXSAVE | AVX, AVX2, XCR0_AVX), 6, 0x97, LZ77_CPU_AVX2,
     "avx2"},
    // AVX512F without BW and VL.
    {"knights_landing",
     registers(0x00050671, OSXSAVE | AVX, AVX2 | AVX512F | AVX512CD, XCR0_AVX512), 6, 0x57,
     LZ77_CPU_AVX2 | LZ77_CPU_AVX512F, "avx2"},
    {"zen3", registers(0x00A00F11, OSXSAVE | AVX, AVX2, XCR0_AVX), 0x19, 0x01, LZ77_CPU_AVX2,
     "avx2"},
    // avx2 measured fastest: avx512bw 0.92-0.93x of it.
    {"zen4", registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x19, 0x11, T_ALL,
     "avx2"},
    // Family 0x1A: nothing measured it.
    {"zen5", registers(0x00B00F20, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x1A, 0x02, T_ALL,
     "avx2"},
    {"sandy_bridge_no_avx2", registers(0x000206D7, OSXSAVE | AVX, 0, XCR0_AVX), 6, 0x2D, 0,
     "sse2"},
    // A hypervisor that passes the AVX-512 cpuid bits through but leaves
    // their register state out of XCR0: AVX2 is all that runs.
    {"hypervisor_hides_zmm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX),
     6, 0x55, LZ77_CPU_AVX2, "avx2"},
    {"hypervisor_hides_ymm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_SSE),
     6, 0x55, 0, "sse2"},
    // No OSXSAVE: XCR0 must not be read, and whatever it held counts for
    // nothing.
    {"hypervisor_hides_osxsave", registers(0x00A10F11, AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x19,
     0x11, 0, "sse2"},
    // A hypervisor that masks the AVX2 bit but not AVX-512: the AVX-512
    // kernels need AVX2 as well.
    {"hypervisor_masks_avx2",
     registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512 & ~AVX2, XCR0_AVX512), 0x19, 0x11,
     T_AVX512, "sse2"},
};

#if defined(LZ77_HAVE_X86_KERNELS)
const char* chosen(const lz77_cpu_description& cpu) {
  return lz77_choose_kernel(lz77_match_kernel_table(), cpu).name;
}
#endif

class DescribedProcessor : public ::testing::TestWithParam<described_processor> {};

// The table's answer for each described processor, and a kernel that it
// can run: the choice never asks for a feature that is not active. The
// kernels named are x86's; elsewhere only the decoding is checked.
TEST_P(DescribedProcessor, DecodesItsTraitsAndChoosesItsKernel) {
  const described_processor& p = GetParam();
  const lz77_cpu_description cpu = lz77_cpu_decode(p.registers);
  EXPECT_EQ(cpu.family, p.family);
  EXPECT_EQ(cpu.model, p.model);
  EXPECT_EQ(lz77_cpu_traits(cpu), p.traits);
#if defined(LZ77_HAVE_X86_KERNELS)
  EXPECT_STREQ(chosen(cpu), p.kernel);
#endif
  EXPECT_TRUE(lz77_kernel_runs_on(lz77_choose_kernel(lz77_match_kernel_table(), cpu), cpu));
}

INSTANTIATE_TEST_SUITE_P(Select, DescribedProcessor, ::testing::ValuesIn(described_processors),
                         [](const auto& info) { return std::string(info.param.label); });

// The last row needs nothing, so that every processor gets a kernel.
TEST(Select, LastRowNeedsNothing) {
  const lz77_kernel last = lz77_match_kernel_table().back();
  EXPECT_EQ(last.needs.runs_on, 0u) << last.name;
  EXPECT_EQ(last.needs.family, LZ77_ANY_FAMILY) << last.name;
  const lz77_kernel bare = lz77_choose_kernel(lz77_match_kernel_table(), lz77_cpu_description{});
  EXPECT_EQ(bare.needs.runs_on, 0u) << bare.name;
}

#if defined(LZ77_HAVE_X86_KERNELS)

// Where the loader describes the processor, the probe of cpuid and XCR0
// must describe it the same way.
TEST(Select, ProbeAgreesWithTheLoader) {
  lz77_cpu_description loader{};
  if (!lz77_cpu_from_loader(&loader)) {
    GTEST_SKIP() << "this build has no loader feature data to compare with";
  }
  const lz77_cpu_description probe = lz77_cpu_probe();
  EXPECT_EQ(probe.family, loader.family);
  EXPECT_EQ(probe.model, loader.model);
  EXPECT_EQ(probe.avx2, loader.avx2);
  EXPECT_EQ(probe.avx512f, loader.avx512f);
  EXPECT_EQ(probe.avx512bw, loader.avx512bw);
  EXPECT_EQ(probe.avx512vl, loader.avx512vl);
}

#if defined(QEL_LZ77_FORCE_CPU_PROBE)
// A build that forces the probe must not read the loader's data, so that
// the tests of this build run the selection on the probe's description.
TEST(Select, ForcedProbeBuildReadsNoLoaderData) {
  lz77_cpu_description cpu{};
  EXPECT_FALSE(lz77_cpu_from_loader(&cpu));
}
#endif

// The kernel that the encoder runs is the table's choice for the processor
// at hand, on a long input and a short one.
TEST(Select, SelectorRunsTheTablesChoice) {
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const lz77_size n : {lz77_size{1} << 20, lz77_size{100}}) {
    const lz77_kernel expected = lz77_choose_kernel(lz77_match_kernel_table(), cpu);
    lz77_cpu_description loader{};
    if (n < 4096 && !lz77_cpu_from_loader(&loader)) {
      // Without the loader's data, a short call takes SSE2 unprobed.
      EXPECT_EQ(lz77_select_match_kernel(n), lz77_find_match_sse2) << n;
      continue;
    }
    EXPECT_EQ(lz77_select_match_kernel(n), expected.find_match) << expected.name << ", " << n;
    std::printf("selected kernel here for %td bytes: %s\n", n, expected.name);
  }
}

#endif

#if defined(LZ77_HAVE_NEON_KERNELS)
// Every AArch64 processor runs NEON, so the selector takes it for inputs
// of every size, with no probe.
TEST(Select, AArch64TakesNeonForEveryInput) {
  for (const lz77_size n : {lz77_size{1}, lz77_size{4096}, lz77_size{1} << 20}) {
    EXPECT_EQ(lz77_select_match_kernel(n), lz77_find_match_neon) << n;
  }
}
#endif

}  // namespace
