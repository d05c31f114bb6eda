// The kernel choice: the kernel table's answers for described processors
// and inputs, the segment rule's traits at their thresholds, the decoding
// of cpuid and XCR0 into a description, the two ways of describing the
// processor at hand, the selector's use of the table, and the streams of
// the inputs at the rule's thresholds.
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

// Bits of cpuid leaf 1 ECX, leaf 7 EBX and leaf 7 ECX.
constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr unsigned AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512DQ = 1u << 17,
                   AVX512CD = 1u << 28, AVX512BW = 1u << 30, AVX512VL = 1u << 31;
constexpr unsigned AVX512VBMI = 1u << 1;
constexpr unsigned SKYLAKE_AVX512 = AVX2 | AVX512F | AVX512DQ | AVX512CD | AVX512BW | AVX512VL;
// XCR0 with x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM (and PKRU); with
// AVX but no AVX-512 state; with SSE alone.
constexpr std::uint64_t XCR0_AVX512 = 0x2E7, XCR0_AVX = 0x07, XCR0_SSE = 0x03;

lz77_cpuid_registers registers(unsigned leaf1_eax, unsigned leaf1_ecx, unsigned leaf7_ebx,
                               std::uint64_t xcr0, unsigned leaf7_ecx = 0) {
  lz77_cpuid_registers r{};
  r.max_leaf = 0x1B;
  r.leaf1_eax = leaf1_eax;
  r.leaf1_ecx = leaf1_ecx;
  r.leaf7_ebx = leaf7_ebx;
  r.leaf7_ecx = leaf7_ecx;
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
  // The kernel that the table chooses for it on a compressible input, on
  // a large incompressible one, on a large one that is flat but not
  // scattered (as base64 is), and on a large one of one value repeated.
  const char* kernel;
  const char* incompressible_kernel;
  const char* flat_kernel;
  const char* repeated_kernel;
};

void PrintTo(const described_processor& p, std::ostream* os) { *os << p.label; }

constexpr unsigned T_AVX512 = LZ77_CPU_AVX512F | LZ77_CPU_AVX512BW | LZ77_CPU_AVX512VL;
constexpr unsigned T_ALL = LZ77_CPU_AVX2 | T_AVX512;
constexpr unsigned T_VBMI = T_ALL | LZ77_CPU_AVX512VBMI;

// Leaf 1 EAX and feature words as these processors report them, the traits
// that they decode to, and the kernels that the evidence in docs/kernels.md
// gives them.
const described_processor described_processors[] = {
    // avx512vl measured 1.04-1.09x avx2 there, and avx512bw 1.15-1.18x on
    // large incompressible inputs.
    {"skylake_sp", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 6, 0x55,
     T_ALL, "avx512vl", "avx512bw", "avx512vl", "avx512vl"},
    // Family 6, as Skylake-SP: the same evidence. VBMI, which they add,
    // was measured on family 0x1A alone.
    {"ice_lake_sp",
     registers(0x000606A6, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512, AVX512VBMI), 6, 0x6A,
     T_VBMI, "avx512vl", "avx512bw", "avx512vl", "avx512vl"},
    {"sapphire_rapids",
     registers(0x000806F8, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512, AVX512VBMI), 6, 0x8F,
     T_VBMI, "avx512vl", "avx512bw", "avx512vl", "avx512vl"},
    // AVX-512 fused off.
    {"alder_lake", registers(0x00090672, OSXSAVE | AVX, AVX2, XCR0_AVX), 6, 0x97, LZ77_CPU_AVX2,
     "avx2", "avx2", "avx2", "avx2"},
    // AVX512F without BW and VL.
    {"knights_landing",
     registers(0x00050671, OSXSAVE | AVX, AVX2 | AVX512F | AVX512CD, XCR0_AVX512), 6, 0x57,
     LZ77_CPU_AVX2 | LZ77_CPU_AVX512F, "avx2", "avx2", "avx2", "avx2"},
    {"zen3", registers(0x00A00F11, OSXSAVE | AVX, AVX2, XCR0_AVX), 0x19, 0x01, LZ77_CPU_AVX2,
     "avx2", "avx2", "avx2", "avx2"},
    // No AVX-512 kernel measured 3% ahead of avx2 there on text; the test of
    // 16-bit words measured 1.2-1.3x avx2 on random data and compressed
    // files.
    {"zen4", registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512, AVX512VBMI), 0x19,
     0x11, T_VBMI, "avx2", "avx512bw-words", "avx512bw-words", "avx2"},
    // Zen 4 with AVX512BW masked: its row needs BW.
    {"zen4_bw_masked",
     registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512 & ~AVX512BW, XCR0_AVX512), 0x19, 0x11,
     LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512VL, "avx2", "avx2", "avx2", "avx2"},
    // AVX-512 without its register state: nothing beyond AVX2 runs.
    {"zen4_zmm_state_hidden", registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX), 0x19,
     0x11, LZ77_CPU_AVX2, "avx2", "avx2", "avx2", "avx2"},
    // avx512bw-vbmi measured 1.10-1.26x avx512bw there on text and machine
    // code, and avx512bw 1.14-1.24x avx2; the test of 16-bit words 1.9-2.1x
    // avx2 on random data and compressed files, but not on base64.
    {"zen5", registers(0x00B00F20, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512, AVX512VBMI), 0x1A,
     0x02, T_VBMI, "avx512bw-vbmi", "avx512bw-words", "avx512bw-vbmi", "avx512bw-vbmi"},
    // Zen 5 with VBMI masked: the AVX-512BW kernel in its place.
    {"zen5_vbmi_masked", registers(0x00B00F20, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x1A,
     0x02, T_ALL, "avx512bw", "avx512bw-words", "avx512bw", "avx512bw"},
    // VBMI extends AVX512F: without the register state it counts for
    // nothing.
    {"zen5_zmm_state_hidden",
     registers(0x00B00F20, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX, AVX512VBMI), 0x1A, 0x02,
     LZ77_CPU_AVX2, "avx2", "avx2", "avx2", "avx2"},
    {"sandy_bridge_no_avx2", registers(0x000206D7, OSXSAVE | AVX, 0, XCR0_AVX), 6, 0x2D, 0,
     "sse2", "sse2", "sse2", "sse2"},
    // A hypervisor that passes the AVX-512 cpuid bits through but leaves
    // their register state out of XCR0: AVX2 is all that runs.
    {"hypervisor_hides_zmm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_AVX),
     6, 0x55, LZ77_CPU_AVX2, "avx2", "avx2", "avx2", "avx2"},
    {"hypervisor_hides_ymm_state", registers(0x00050654, OSXSAVE | AVX, SKYLAKE_AVX512, XCR0_SSE),
     6, 0x55, 0, "sse2", "sse2", "sse2", "sse2"},
    // No OSXSAVE: XCR0 must not be read, and whatever it held counts for
    // nothing.
    {"hypervisor_hides_osxsave", registers(0x00A10F11, AVX, SKYLAKE_AVX512, XCR0_AVX512), 0x19,
     0x11, 0, "sse2", "sse2", "sse2", "sse2"},
    // A hypervisor that masks the AVX2 bit but not AVX-512: the AVX-512
    // kernels need AVX2 as well.
    {"hypervisor_masks_avx2",
     registers(0x00A10F11, OSXSAVE | AVX, SKYLAKE_AVX512 & ~AVX2, XCR0_AVX512), 0x19, 0x11,
     T_AVX512, "sse2", "sse2", "sse2", "sse2"},
};

using byte_string = std::vector<std::uint8_t>;

constexpr lz77_size KIB64 = 64 * 1024;

// A sample of LZ77_SAMPLE_BYTES in which value v appears counts[v] times,
// in an order that spreads each value over the pieces (consecutive bytes
// take values 5 apart in the sorted list, and 5 is coprime to the sample).
byte_string spread_sample(const std::vector<int>& counts) {
  byte_string values;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    values.insert(values.end(), static_cast<std::size_t>(counts[v]), static_cast<std::uint8_t>(v));
  }
  byte_string sample(static_cast<std::size_t>(LZ77_SAMPLE_BYTES));
  for (std::size_t i = 0; i < sample.size(); ++i) {
    sample[i] = values[(i * 5) % values.size()];
  }
  return sample;
}

// Counts over a sample of 1024: every value 4 times (Σp² = 1/256); the
// first `values` values alike; one value `big` times and the rest spread
// as evenly as they go over the `others` values from `first`.
std::vector<int> uniform_counts() { return std::vector<int>(256, 4); }
std::vector<int> alphabet_counts(int values) {
  std::vector<int> counts(256, 0);
  for (int v = 0; v < values; ++v) {
    counts[static_cast<std::size_t>(v)] = 1024 / values;
  }
  return counts;
}
std::vector<int> one_big_count(int big, int big_value, int first, int others) {
  std::vector<int> counts(256, 0);
  for (int v = 0; v < others; ++v) {
    counts[static_cast<std::size_t>(first + v)] = (1024 - big) / others + (v < (1024 - big) % others ? 1 : 0);
  }
  counts[static_cast<std::size_t>(big_value)] = big;
  return counts;
}

// `background` with the pieces of `sample` laid over it where the
// segment rule reads them: piece i at i * (background.size() / 16).
byte_string sample_over(const byte_string& sample, byte_string background) {
  const auto stride = static_cast<lz77_size>(background.size()) / LZ77_SAMPLE_PIECES;
  for (int i = 0; i < LZ77_SAMPLE_PIECES; ++i) {
    std::copy_n(sample.begin() + i * LZ77_SAMPLE_PIECE_BYTES, LZ77_SAMPLE_PIECE_BYTES,
                background.begin() + i * stride);
  }
  return background;
}

// A segment of `length` bytes of `filler` whose sample is `sample`.
byte_string segment_with_sample(const byte_string& sample, lz77_size length, std::uint8_t filler) {
  return sample_over(sample, byte_string(static_cast<std::size_t>(length), filler));
}

// An input of n bytes of `filler` whose first segment's sample is
// `sample` (below the segment size, where nothing is sampled, laid out as
// in a segment of 64 KiB).
byte_string input_with_sample(const byte_string& sample, lz77_size n, std::uint8_t filler) {
  const lz77_size first = lz77_segment_count(n) == 0 ? KIB64 : lz77_segment_end(n, 0);
  byte_string input = segment_with_sample(sample, first, filler);
  input.resize(static_cast<std::size_t>(n), filler);
  return input;
}

enum class trait { incompressible, flat, scattered, text, repeated };

struct rule_case {
  const char* label;
  trait which;
  byte_string sample;
  bool expected;
};

void PrintTo(const rule_case& c, std::ostream* os) { *os << c.label; }

// A piece of 64 bytes: value 0 `repeats` times, then 64 - repeats values
// that appear once: Σc² = repeats² + 64 - repeats, flat (below 64² / 25 =
// 163.84) up to 10 repeats (154), not from 11 (174); scattered (below
// 64² / 36 = 113.78) up to 7 (106), not from 8 (120).
byte_string piece_with_repeats(int repeats) {
  byte_string piece(static_cast<std::size_t>(repeats), 0);
  for (int v = 1; static_cast<lz77_size>(piece.size()) < LZ77_SAMPLE_PIECE_BYTES; ++v) {
    piece.push_back(static_cast<std::uint8_t>(v));
  }
  return piece;
}

// A sample of `flat` pieces with `below` repeats and the others with
// `above`, in turn as long as both last.
byte_string pieces_sample(int flat, int below = 10, int above = 11) {
  byte_string sample;
  int flat_left = flat, lumpy_left = LZ77_SAMPLE_PIECES - flat;
  for (int i = 0; i < LZ77_SAMPLE_PIECES; ++i) {
    const bool take_flat = flat_left > 0 && (i % 2 == 0 || lumpy_left == 0);
    const byte_string piece = piece_with_repeats(take_flat ? below : above);
    sample.insert(sample.end(), piece.begin(), piece.end());
    (take_flat ? flat_left : lumpy_left) -= 1;
  }
  return sample;
}

// A sample whose piece i is the value 0x41 + i 64 times, but for the
// pieces from `repeated` on, whose last byte is 0x00.
byte_string pieces_of_one_value(int repeated) {
  byte_string sample;
  for (int i = 0; i < LZ77_SAMPLE_PIECES; ++i) {
    byte_string piece(static_cast<std::size_t>(LZ77_SAMPLE_PIECE_BYTES),
                      static_cast<std::uint8_t>(0x41 + i));
    if (i >= repeated) {
      piece.back() = 0x00;
    }
    sample.insert(sample.end(), piece.begin(), piece.end());
  }
  return sample;
}

// A text sample (Σp² 0.094: ' ' 300 times, the rest over 60 letters) with
// its last `others` bytes 0x80, 0x00 and 0xFF in turn.
byte_string text_with_other_bytes(int others) {
  byte_string sample = spread_sample(one_big_count(300, ' ', 'A', 60));
  const std::uint8_t other[] = {0x80, 0x00, 0xFF};
  for (int i = 0; i < others; ++i) {
    sample[sample.size() - 1 - static_cast<std::size_t>(i)] = other[i % 3];
  }
  return sample;
}

// Samples on both sides of each trait's thresholds. Incompressible: Σp²
// below 1/100, Σc² below 10485.76 (one value 83 times over the other 255
// gives 10416, 84 times 10576). Flat: half the pieces or more below Σp²
// 1/25; scattered: below 1/36. Text: Σp² from 1/30 (Σc² 34952.5: ' ' 148 times over 60 letters
// gives 34708, 149 times 34976) to below 1/4 (262144: 507 times 261518,
// 508 times 262516), and at most 32 bytes other than text's. Repeated:
// every piece one value.
std::vector<rule_case> rule_cases() {
  const byte_string zeros(static_cast<std::size_t>(LZ77_SAMPLE_BYTES), 0);
  const byte_string uniform = spread_sample(uniform_counts());
  return {
      {"uniform_is_incompressible", trait::incompressible, uniform, true},
      {"values_128_is_incompressible", trait::incompressible, spread_sample(alphabet_counts(128)), true},
      {"values_64_is_not", trait::incompressible, spread_sample(alphabet_counts(64)), false},
      {"sum_just_below_a_hundredth", trait::incompressible, spread_sample(one_big_count(83, 0, 1, 255)), true},
      {"sum_just_above_a_hundredth", trait::incompressible, spread_sample(one_big_count(84, 0, 1, 255)), false},
      {"zeros_are_not_incompressible", trait::incompressible, zeros, false},
      {"uniform_is_flat", trait::flat, uniform, true},
      {"all_pieces_flat", trait::flat, pieces_sample(16), true},
      {"half_the_pieces_flat", trait::flat, pieces_sample(8), true},
      {"one_piece_short_of_half", trait::flat, pieces_sample(7), false},
      {"no_piece_flat", trait::flat, pieces_sample(0), false},
      {"zeros_are_not_flat", trait::flat, zeros, false},
      {"uniform_is_scattered", trait::scattered, uniform, true},
      {"half_the_pieces_scattered", trait::scattered, pieces_sample(8, 7, 8), true},
      {"one_piece_short_of_half_scattered", trait::scattered, pieces_sample(7, 7, 8), false},
      {"flat_pieces_are_not_scattered", trait::scattered, pieces_sample(16), false},
      {"sum_just_below_a_30th", trait::text, spread_sample(one_big_count(148, ' ', 'A', 60)), false},
      {"sum_at_a_30th", trait::text, spread_sample(one_big_count(149, ' ', 'A', 60)), true},
      {"sum_just_below_a_quarter", trait::text, spread_sample(one_big_count(507, ' ', 'A', 60)), true},
      {"sum_at_a_quarter", trait::text, spread_sample(one_big_count(508, ' ', 'A', 60)), false},
      {"text_with_32_other_bytes", trait::text, text_with_other_bytes(32), true},
      {"text_with_33_other_bytes", trait::text, text_with_other_bytes(33), false},
      {"uniform_is_not_text", trait::text, uniform, false},
      {"zeros_are_not_text", trait::text, zeros, false},
      {"zeros_are_repeated", trait::repeated, zeros, true},
      {"each_piece_its_own_value", trait::repeated, pieces_of_one_value(LZ77_SAMPLE_PIECES), true},
      {"one_piece_two_values", trait::repeated, pieces_of_one_value(LZ77_SAMPLE_PIECES - 1), false},
      {"uniform_is_not_repeated", trait::repeated, uniform, false},
  };
}

bool trait_of(const lz77_segment_traits& traits, trait which) {
  switch (which) {
    case trait::incompressible:
      return traits.incompressible;
    case trait::flat:
      return traits.flat;
    case trait::scattered:
      return traits.scattered;
    case trait::text:
      return traits.text;
    case trait::repeated:
      return traits.repeated;
  }
  return false;
}

class SegmentRule : public ::testing::TestWithParam<rule_case> {};

// Each trait from the sample alone, in the shortest segment and the
// longest, where the pieces lie further apart: bytes between the pieces
// of the opposite kind (zeros where the trait holds, random bytes where
// it does not) leave the answer alone.
TEST_P(SegmentRule, DecidesOnTheSampleAlone) {
  const rule_case& c = GetParam();
  std::mt19937_64 rng(0x5E6E0003);
  for (const lz77_size length : {KIB64, 2 * KIB64 - 1}) {
    const byte_string segment =
        c.expected ? segment_with_sample(c.sample, length, 0)
                   : sample_over(c.sample, lz77_test::random_bytes(rng, length));
    EXPECT_EQ(trait_of(lz77_segment_sample(segment.data(), length), c.which), c.expected)
        << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Select, SegmentRule, ::testing::ValuesIn(rule_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// The way through the window that each kind of sample gives: runs of one
// value test the window's first candidate first even where the values
// are text's, text goes block by block, the rest passes over groups, or
// goes block by block too with a kernel whose rule says so. The choice
// for a segment takes the rule of the kernel it chooses.
TEST(SegmentRule, WayOfEachSample) {
  const struct {
    const char* label;
    byte_string sample;
    lz77_way way;
    lz77_way way_where_blocks_pay;
  } cases[] = {
      {"zeros", byte_string(static_cast<std::size_t>(LZ77_SAMPLE_BYTES), 0), LZ77_RUNS,
       LZ77_RUNS},
      {"letters_each_repeated", pieces_of_one_value(LZ77_SAMPLE_PIECES), LZ77_RUNS, LZ77_RUNS},
      {"text", text_with_other_bytes(0), LZ77_BLOCKS, LZ77_BLOCKS},
      {"uniform", spread_sample(uniform_counts()), LZ77_GROUPS, LZ77_BLOCKS},
  };
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const auto& c : cases) {
    const byte_string segment = segment_with_sample(c.sample, KIB64, 0);
    const lz77_segment_traits traits = lz77_segment_sample(segment.data(), KIB64);
    EXPECT_EQ(lz77_way_for(traits, LZ77_GROUPS_PAY), c.way) << c.label;
    EXPECT_EQ(lz77_way_for(traits, LZ77_BLOCKS_PAY), c.way_where_blocks_pay) << c.label;
    const lz77_segment_choice choice =
        lz77_choose_segment(LZ77_MATCH_KERNEL_TABLE, cpu, segment.data(), 0, KIB64);
    EXPECT_EQ(choice.way, choice.kernel.group_rule == LZ77_BLOCKS_PAY ? c.way_where_blocks_pay
                                                                      : c.way)
        << c.label;
  }
}

// The first segment's traits, and none below the segment size, where
// nothing is read.
TEST(SegmentRule, FirstSegmentOnlyFromTheSegmentSize) {
  const byte_string uniform = spread_sample(uniform_counts());
  for (const lz77_size n : {KIB64 - 1, KIB64, 2 * KIB64 - 1, 2 * KIB64, lz77_size{1} << 20}) {
    const byte_string input = input_with_sample(uniform, n, 0);
    EXPECT_EQ(lz77_first_segment_traits(input.data(), n).incompressible, n >= KIB64) << n;
  }
  EXPECT_FALSE(lz77_first_segment_traits(nullptr, KIB64 - 1).flat);
}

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
  std::vector<std::uint8_t> compressible(std::size_t{1} << 20);
  for (std::size_t i = 0; i < compressible.size(); ++i) {
    compressible[i] = static_cast<std::uint8_t>("abcd"[i % 4]);
  }
  const std::vector<std::uint8_t> repeated(std::size_t{1} << 20, 'a');
  const byte_string uniform = spread_sample(uniform_counts());
  const byte_string incompressible = input_with_sample(uniform, lz77_size{1} << 20, 'a');
  const byte_string short_incompressible = input_with_sample(uniform, KIB64 - 1, 'a');
  EXPECT_STREQ(chosen(cpu, compressible), p.kernel);
  EXPECT_STREQ(chosen(cpu, incompressible), p.incompressible_kernel);
  EXPECT_STREQ(chosen(cpu, short_incompressible), p.kernel);
  EXPECT_STREQ(chosen(cpu, repeated), p.repeated_kernel);
  EXPECT_STREQ(chosen(cpu, input_with_sample(pieces_sample(LZ77_SAMPLE_PIECES), lz77_size{1} << 20,
                                             'a')),
               p.flat_kernel);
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
  ASSERT_EQ(last.needs.place_count, 1) << last.name;
  EXPECT_EQ(last.needs.places[0].family, LZ77_ANY_FAMILY) << last.name;
  EXPECT_EQ(last.needs.places[0].input, LZ77_ANY_INPUT) << last.name;
  const lz77_kernel bare =
      lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, lz77_cpu_description{}, nullptr, 0);
  EXPECT_EQ(bare.needs.runs_on, 0u) << bare.name;
}

// On an input of one segment with each case's sample, the stream that
// lz77_compress writes, with whichever kernel and way the rule picks here,
// is that of every other kernel that runs here.
TEST_P(SegmentRule, StreamIsEveryKernelsStream) {
  const rule_case& c = GetParam();
  const byte_string input = input_with_sample(c.sample, KIB64, 'a');
  const auto n = static_cast<lz77_size>(input.size());
  lz77_test::owned_stream selected;
  ASSERT_TRUE(lz77_compress(input.data(), n, &selected.out));
  for (const lz77_test::kernel_under_test& k : lz77_test::usable_kernels()) {
    EXPECT_EQ(lz77_test::compress_own(input.data(), n, k.compress), selected.bytes()) << k.name;
  }
}

#if defined(LZ77_HAVE_X86_KERNELS)

// A processor that meets no row that reads the input is answered without
// a read: the choice for Zen 3, of the family whose words row needs
// AVX-512, takes a null input of any size.
TEST(Select, ReadsNoInputWhereNoRowNeedsIt) {
  const auto* described = std::find_if(std::begin(described_processors),
                                        std::end(described_processors),
                                        [](const described_processor& p) {
                                          return std::string(p.label) == "zen3";
                                        });
  ASSERT_NE(described, std::end(described_processors));
  const lz77_cpu_description zen3 = lz77_cpu_decode(described->registers);
  EXPECT_STREQ(
      lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, zen3, nullptr, lz77_size{1} << 30).name,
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
      input_with_sample(spread_sample(uniform_counts()), lz77_size{1} << 20, 'a'),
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
  const byte_string input = input_with_sample(spread_sample(uniform_counts()), lz77_size{1} << 20, 0);
  for (const lz77_size n : {lz77_size{1}, lz77_size{4096}, lz77_size{1} << 20}) {
    EXPECT_EQ(lz77_select_match_kernel(input.data(), n), lz77_find_match_neon) << n;
  }
}
#endif

}  // namespace
