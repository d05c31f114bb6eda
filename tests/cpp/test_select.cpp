// The kernel choice: the kernel table's answers for described processors
// and inputs, the input rule's decision, the decoding of cpuid and XCR0
// into a description, the two ways of describing the processor at hand,
// the selector's use of the table, and the streams of the inputs at the
// rule's thresholds; the groups rule's decision and its two sides' streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "match/cpu.h"
#include "match/table.h"
#include "match_support.h"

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
  // The kernel that the table chooses for it on a compressible input, and
  // on a large incompressible one.
  const char* kernel;
  const char* incompressible_kernel;
};

void PrintTo(const described_processor& p, std::ostream* os) { *os << p.label; }

constexpr unsigned T_AVX512 = LZ77_CPU_AVX512F | LZ77_CPU_AVX512BW | LZ77_CPU_AVX512VL;
constexpr unsigned T_ALL = LZ77_CPU_AVX2 | T_AVX512;

// Leaf 1 EAX and feature words as these processors report them, the traits
// that they decode to, and the kernels that the evidence in docs/kernels.md
// gives them.
const described_processor described_processors[] = {
    // avx512vl measured 1.04-1.09x avx2 there, and avx512bw 1.15-1.18x on
    // large incompressible inputs.
    {"skylake_sp", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6, 0x55,
     T_ALL, "avx512vl", "avx512bw"},
    // Family 6, as Skylake-SP: the same evidence.
    {"ice_lake_sp", registers(0x000606A6, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6, 0x6A,
     T_ALL, "avx512vl", "avx512bw"},
    {"sapphire_rapids", registers(0x000806F8, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6,
     0x8F, T_ALL, "avx512vl", "avx512bw"},
    // AVX-512 fused off.
    {"alder_lake", registers(0x00090672, OSXSAVE | AVX, AVX2, XCR0_AVX), 6, 0x97, LZ77_CPU_AVX2,
     "avx2", "avx2"},
    // AVX512F without BW and VL.
    {"knights_landing",
     registers(0x00050671, OSXSAVE | AVX, AVX2 | AVX512F | AVX512CD, XCR0_AVX512), 6, 0x57,
     LZ77_CPU_AVX2 | LZ77_CPU_AVX512F, "avx2", "avx2"},
    {"zen3", registers(0x00A00F11, OSXSAVE | AVX, AVX2, XCR0_AVX), 0x19, 0x01, LZ77_CPU_AVX2,
     "avx2", "avx2"},
    // No AVX-512 kernel measured 3% ahead of avx2 there on text; the test of
    // 16-bit words measured 1.2-1.3x avx2 on random data and compressed
    // files.
    {"zen4", registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x19, 0x11,
     T_ALL, "avx2", "avx512bw-words"},
    // Zen 4 with AVX512BW masked: its row needs BW.
    {"zen4_bw_masked",
     registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512 & ~AVX512BW, XCR0_AVX512), 0x19, 0x11,
     LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512VL, "avx2", "avx2"},
    // AVX-512 without its register state: nothing beyond AVX2 runs.
    {"zen4_zmm_state_hidden", registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX), 0x19,
     0x11, LZ77_CPU_AVX2, "avx2", "avx2"},
    // Family 0x1A: nothing measured it.
    {"zen5", registers(0x00B00F20, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x1A, 0x02,
     T_ALL, "avx2", "avx2"},
    {"sandy_bridge_no_avx2", registers(0x000206D7, OSXSAVE | AVX, 0, XCR0_AVX), 6, 0x2D, 0,
     "sse2", "sse2"},
    // A hypervisor that passes the AVX-512 cpuid bits through but leaves
    // their register state out of XCR0: AVX2 is all that runs.
    {"hypervisor_hides_zmm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX),
     6, 0x55, LZ77_CPU_AVX2, "avx2", "avx2"},
    {"hypervisor_hides_ymm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_SSE),
     6, 0x55, 0, "sse2", "sse2"},
    // No OSXSAVE: XCR0 must not be read, and whatever it held counts for
    // nothing.
    {"hypervisor_hides_osxsave", registers(0x00A10F11, AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x19,
     0x11, 0, "sse2", "sse2"},
    // A hypervisor that masks the AVX2 bit but not AVX-512: the AVX-512
    // kernels need AVX2 as well.
    {"hypervisor_masks_avx2",
     registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512 & ~AVX2, XCR0_AVX512), 0x19, 0x11,
     T_AVX512, "sse2", "sse2"},
};

// An input of n bytes whose first LZ77_INPUT_SAMPLE_BYTES hold value v
// counts[v] times, in an order that spreads each value over the sample
// (each of the four byte lanes of a word sees every value), and whose
// bytes after the sample are `rest`.
std::vector<std::uint8_t> sample_input(const std::vector<int>& counts, lz77_size n,
                                       std::uint8_t rest) {
  std::vector<std::uint8_t> values;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    values.insert(values.end(), static_cast<std::size_t>(counts[v]), static_cast<std::uint8_t>(v));
  }
  std::vector<std::uint8_t> input(static_cast<std::size_t>(n), rest);
  const std::size_t sample = values.size();
  for (std::size_t i = 0; i < sample && i < input.size(); ++i) {
    input[i] = values[(i * 2053) % sample];  // 2053 is prime, so coprime to the sample
  }
  return input;
}

// Counts over 4096 bytes: every value 16 times (Σp² = 1/256); the first
// `values` values alike (Σp² = 1/values); one value `big` times and the
// rest spread over the other 255 as evenly as they go.
std::vector<int> uniform_counts() { return std::vector<int>(256, 16); }
std::vector<int> alphabet_counts(int values) {
  std::vector<int> counts(256, 0);
  for (int v = 0; v < values; ++v) {
    counts[static_cast<std::size_t>(v)] = 4096 / values;
  }
  return counts;
}
std::vector<int> one_big_count(int big) {
  std::vector<int> counts(256, (4096 - big) / 255);
  for (int v = 1; v <= (4096 - big) % 255; ++v) {
    ++counts[static_cast<std::size_t>(v)];
  }
  counts[0] = big;
  return counts;
}

constexpr lz77_size KIB64 = 64 * 1024;

struct rule_case {
  const char* label;
  std::vector<std::uint8_t> input;
  bool incompressible;
};

void PrintTo(const rule_case& c, std::ostream* os) { *os << c.label; }

// Inputs on both sides of the rule's two thresholds: 64 KiB, and a Σp² of
// 1/100 (a count of 335 for one value gives Σc² = 167744 of 4096² / 100 =
// 167772.16, one more gives 168386). Only the sample counts: bytes after
// it of a single value leave the answer alone.
std::vector<rule_case> rule_cases() {
  return {
      {"uniform_64k", sample_input(uniform_counts(), KIB64, 0), true},
      {"uniform_64k_less_1", sample_input(uniform_counts(), KIB64 - 1, 0), false},
      {"uniform_64k_and_1", sample_input(uniform_counts(), KIB64 + 1, 0), true},
      {"uniform_1m", sample_input(uniform_counts(), lz77_size{1} << 20, 7), true},
      {"values_128", sample_input(alphabet_counts(128), KIB64, 0), true},
      {"values_64", sample_input(alphabet_counts(64), KIB64, 0), false},
      {"sum_just_below", sample_input(one_big_count(335), KIB64, 0), true},
      {"sum_just_above", sample_input(one_big_count(336), KIB64, 0), false},
      {"zeros", std::vector<std::uint8_t>(KIB64, 0), false},
      {"sample_zeros_then_uniform",
       [] {
         std::vector<std::uint8_t> input = sample_input(uniform_counts(), KIB64 + 4096, 0);
         input.insert(input.begin(), 4096, 0);
         input.resize(KIB64);
         return input;
       }(),
       false},
  };
}

class InputRule : public ::testing::TestWithParam<rule_case> {};

TEST_P(InputRule, DecidesOnTheSampleAndTheSize) {
  const rule_case& c = GetParam();
  EXPECT_EQ(lz77_input_looks_incompressible(c.input.data(), static_cast<lz77_size>(c.input.size())),
            c.incompressible);
}

INSTANTIATE_TEST_SUITE_P(Select, InputRule, ::testing::ValuesIn(rule_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

struct groups_case {
  const char* label;
  std::vector<std::uint8_t> input;
  bool skips_groups;
};

void PrintTo(const groups_case& c, std::ostream* os) { *os << c.label; }

// An input of n bytes whose first LZ77_INPUT_SAMPLE_BYTES are those of
// sample_input(start) and whose last are those of sample_input(end); zeros
// between them.
std::vector<std::uint8_t> two_samples(const std::vector<int>& start, const std::vector<int>& end,
                                      lz77_size n) {
  std::vector<std::uint8_t> input = sample_input(start, n, 0);
  const std::vector<std::uint8_t> last = sample_input(end, LZ77_INPUT_SAMPLE_BYTES, 0);
  std::copy(last.begin(), last.end(), input.end() - LZ77_INPUT_SAMPLE_BYTES);
  return input;
}

// Inputs on both sides of the groups rule's thresholds: 64 KiB, a Σp² of
// 1/30 (a count of 717 for one value gives Σc² = 558912 of 4096² / 30 =
// 559240.5, one more gives 560320) and of 1/4 (2043 gives 4190390 of
// 4194304, 2044 gives 4194460), in the first and in the last sample.
std::vector<groups_case> groups_cases() {
  const std::vector<int> text = one_big_count(1000);  // Σp² 0.066
  return {
      {"text_64k", two_samples(text, text, KIB64), true},
      {"text_64k_less_1", two_samples(text, text, KIB64 - 1), false},
      {"text_1m", two_samples(text, text, lz77_size{1} << 20), true},
      {"sum_just_below_a_30th", two_samples(one_big_count(717), one_big_count(717), KIB64), false},
      {"sum_at_a_30th", two_samples(one_big_count(718), one_big_count(718), KIB64), true},
      {"sum_just_below_a_quarter",
       two_samples(one_big_count(2043), one_big_count(2043), KIB64), true},
      {"sum_at_a_quarter", two_samples(one_big_count(2044), one_big_count(2044), KIB64), false},
      {"text_then_uniform", two_samples(text, uniform_counts(), KIB64), false},
      {"uniform_then_text", two_samples(uniform_counts(), text, KIB64), false},
      {"zeros", std::vector<std::uint8_t>(KIB64, 0), false},
  };
}

class GroupsRule : public ::testing::TestWithParam<groups_case> {};

TEST_P(GroupsRule, DecidesOnBothSamplesAndTheSize) {
  const groups_case& c = GetParam();
  EXPECT_EQ(lz77_input_skips_groups(c.input.data(), static_cast<lz77_size>(c.input.size())),
            c.skips_groups);
}

// Both sides of the rule write the reference's stream with every kernel's
// own encoding loop: copies in random bytes of 27 values (Σp² 1/27, inside
// the rule) and of 40 (1/40, outside), long enough for every window of
// the phase before the first match to be a long one, and the first with
// random bytes of every value after it.
TEST(GroupsRule, BothSidesWriteTheReferenceStream) {
  std::mt19937_64 rng(0x5EED0031);
  const auto values = [](int count) {
    std::vector<std::uint8_t> alphabet;
    for (int v = 0; v < count; ++v) {
      alphabet.push_back(static_cast<std::uint8_t>('A' + v));
    }
    return alphabet;
  };
  std::vector<std::uint8_t> text_then_random = lz77_test::random_with_copies(rng, 70000, values(27));
  const std::vector<std::uint8_t> noise = lz77_test::random_bytes(rng, 8192);
  text_then_random.insert(text_then_random.end(), noise.begin(), noise.end());
  const std::pair<std::vector<std::uint8_t>, bool> inputs[] = {
      {lz77_test::random_with_copies(rng, 70000, values(27)), true},
      {lz77_test::random_with_copies(rng, 70000, values(40)), false},
      {text_then_random, false},
  };
  for (const auto& [input, skips] : inputs) {
    const auto n = static_cast<lz77_size>(input.size());
    ASSERT_EQ(lz77_input_skips_groups(input.data(), n), skips);
    const std::vector<std::uint8_t> want =
        lz77_test::compress_with(input.data(), n, lz77_find_match_reference);
    for (const lz77_test::kernel_under_test& k : lz77_test::usable_kernels()) {
      EXPECT_EQ(lz77_test::compress_own(input.data(), n, k.compress), want)
          << k.name << ", skips groups " << skips;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Select, GroupsRule, ::testing::ValuesIn(groups_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

#if defined(LZ77_HAVE_X86_KERNELS)
const char* chosen(const lz77_cpu_description& cpu, const std::vector<std::uint8_t>& input) {
  return lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, cpu, input.data(),
                            static_cast<lz77_size>(input.size()))
      .name;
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
  const std::vector<std::uint8_t> compressible(std::size_t{1} << 20, 'a');
  const std::vector<std::uint8_t> incompressible =
      sample_input(uniform_counts(), lz77_size{1} << 20, 'a');
  const std::vector<std::uint8_t> short_incompressible =
      sample_input(uniform_counts(), KIB64 - 1, 'a');
  EXPECT_STREQ(chosen(cpu, compressible), p.kernel);
  EXPECT_STREQ(chosen(cpu, incompressible), p.incompressible_kernel);
  EXPECT_STREQ(chosen(cpu, short_incompressible), p.kernel);
#endif
  EXPECT_TRUE(
      lz77_kernel_runs_on(lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, cpu, nullptr, 0), cpu));
}

INSTANTIATE_TEST_SUITE_P(Select, DescribedProcessor, ::testing::ValuesIn(described_processors),
                         [](const auto& info) { return std::string(info.param.label); });

// The last row needs nothing, so that every processor gets a kernel.
TEST(Select, LastRowNeedsNothing) {
  const lz77_kernel last = LZ77_MATCH_KERNEL_TABLE.back();
  EXPECT_EQ(last.needs.runs_on, 0u) << last.name;
  EXPECT_EQ(last.needs.family, LZ77_ANY_FAMILY) << last.name;
  EXPECT_EQ(last.needs.input, LZ77_ANY_INPUT) << last.name;
  const lz77_kernel bare =
      lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, lz77_cpu_description{}, nullptr, 0);
  EXPECT_EQ(bare.needs.runs_on, 0u) << bare.name;
}

// On every input of every case, the stream that lz77_compress writes, with
// whichever kernel the rule picks here, is that of every other kernel that
// runs here; and that of the kernel that the rule picks on Skylake-SP.
TEST_P(InputRule, StreamIsEveryKernelsStream) {
  const rule_case& c = GetParam();
  const auto n = static_cast<lz77_size>(c.input.size());
  lz77_test::owned_stream selected;
  ASSERT_TRUE(lz77_compress(c.input.data(), n, &selected.out));
  for (const lz77_test::kernel_under_test& k : lz77_test::usable_kernels()) {
    EXPECT_EQ(lz77_test::compress_own(c.input.data(), n, k.compress), selected.bytes()) << k.name;
  }
}

#if defined(LZ77_HAVE_X86_KERNELS)

// A processor that meets no row that reads the input is answered without
// a read: the choice for Zen 5, with every AVX-512 feature, takes a null
// input of any size.
TEST(Select, ReadsNoInputWhereNoRowNeedsIt) {
  const auto* described = std::find_if(std::begin(described_processors),
                                        std::end(described_processors),
                                        [](const described_processor& p) {
                                          return std::string(p.label) == "zen5";
                                        });
  ASSERT_NE(described, std::end(described_processors));
  const lz77_cpu_description zen5 = lz77_cpu_decode(described->registers);
  EXPECT_STREQ(
      lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, zen5, nullptr, lz77_size{1} << 30).name,
      "avx2");
}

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
// at hand and the input, on long inputs of both kinds and a short one.
TEST(Select, SelectorRunsTheTablesChoice) {
  const lz77_cpu_description cpu = lz77_cpu_gather();
  const std::vector<std::uint8_t> inputs[] = {
      std::vector<std::uint8_t>(std::size_t{1} << 20, 'a'),
      sample_input(uniform_counts(), lz77_size{1} << 20, 'a'),
      std::vector<std::uint8_t>(100, 'a'),
  };
  for (const std::vector<std::uint8_t>& input : inputs) {
    const auto n = static_cast<lz77_size>(input.size());
    const lz77_kernel expected = lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, cpu, input.data(), n);
    lz77_cpu_description loader{};
    if (n < 4096 && !lz77_cpu_from_loader(&loader)) {
      // Without the loader's data, a short call takes SSE2 unprobed.
      EXPECT_EQ(lz77_select_match_kernel(input.data(), n), lz77_find_match_sse2) << n;
      continue;
    }
    EXPECT_EQ(lz77_select_match_kernel(input.data(), n), expected.find_match)
        << expected.name << ", " << n;
    std::printf("selected kernel here for %td bytes: %s\n", n, expected.name);
  }
}

#endif

#if defined(LZ77_HAVE_NEON_KERNELS)
// Every AArch64 processor runs NEON, so the selector takes it for inputs
// of every size, with no probe.
TEST(Select, AArch64TakesNeonForEveryInput) {
  const std::vector<std::uint8_t> input = sample_input(uniform_counts(), lz77_size{1} << 20, 0);
  for (const lz77_size n : {lz77_size{1}, lz77_size{4096}, lz77_size{1} << 20}) {
    EXPECT_EQ(lz77_select_match_kernel(input.data(), n), lz77_find_match_neon) << n;
  }
}
#endif

}  // namespace
