// Reads stay inside the input: every kernel, and the encoding loop with it,
// on inputs placed flush against a page that cannot be read, either right
// after the input's last byte or right before its first. A read past either
// end faults, and the handler below names the case before the process dies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "input_placement.h"
#include "match_support.h"

namespace {

using lz77_test::byte_string;
using lz77_test::kernel_under_test;

using lz77_test::fault_case;
using lz77_test::fault_report;
using lz77_test::guarded_pages;
using lz77_test::placement;

// Every length up to a few hundred, then lengths around the window's reach
// and past a page.
std::vector<lz77_size> lengths() {
  std::vector<lz77_size> all;
  for (lz77_size n = 0; n <= 300; ++n) {
    all.push_back(n);
  }
  for (lz77_size n : {1000, 2047, 2048, 2049, 4096, 5000}) {
    all.push_back(n);
  }
  return all;
}

constexpr lz77_size longest_input = 5000;

struct content {
  const char* name;
  byte_string bytes;  // longest_input bytes; an input of n bytes is the first n
};

std::ostream& operator<<(std::ostream& os, const content& c) { return os << c.name; }

// Contents where the kernels stop early (zeros, a short period: the longest
// match at once), never (random bytes) and in between.
std::vector<content> contents() {
  std::mt19937_64 rng(0x6A4D0001);
  return {{"zeros", byte_string(longest_input, 0)},
          {"random", lz77_test::random_bytes(rng, longest_input)},
          {"two_symbols", lz77_test::random_over(rng, longest_input, {0x00, 0xFF})},
          {"period3", lz77_test::periodic(lz77_test::random_bytes(rng, 3), longest_input)},
          {"copies", lz77_test::random_with_copies(rng, longest_input, {})}};
}

// One test per content, so that the reference's pairs and stream for each
// length are worked out once and then compared with every kernel in both
// placements.
class GuardPages : public ::testing::TestWithParam<content> {};

// Runs every usable kernel at every position of every length of the
// content, placed against either guard, compares each pair with the
// reference, and then the stream of the encoding loop with the kernel with
// the stream with the reference.
TEST_P(GuardPages, ReadsStayInsideTheInput) {
  const content& source = GetParam();
  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  guarded_pages pages(static_cast<std::size_t>(longest_input));
  ASSERT_TRUE(pages.mapped()) << "mmap failed";
  const fault_report report;
  for (const lz77_size n : lengths()) {
    const std::vector<lz77_match> want = lz77_test::reference_matches(source.bytes.data(), n);
    const byte_string want_stream =
        lz77_test::compress_with(source.bytes.data(), n, lz77_find_match_reference);
    for (const placement where : {placement::end_at_guard, placement::start_after_guard}) {
      const std::uint8_t* const input = pages.place(source.bytes.data(), n, where);
      ASSERT_NE(input, nullptr) << "mprotect failed";
      const std::string placed = std::string(source.name) + ", " +
                                 lz77_test::placement_name(where) + ", n " + std::to_string(n);
      for (const kernel_under_test& kernel : kernels) {
        lz77_test::check_placed_kernel(kernel, placed, input, n, want, want_stream);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, GuardPages, ::testing::ValuesIn(contents()),
                         [](const ::testing::TestParamInfo<content>& info) {
                           return std::string(info.param.name);
                         });
// The guard itself: one byte past either end of a placed input faults, and
// the handler names the case.
TEST(GuardPagesDeathTest, AReadPastEitherEndFaults) {
  guarded_pages pages(100);
  ASSERT_TRUE(pages.mapped());
  const byte_string bytes(100, 7);
  const auto read = [](const std::uint8_t* at) {
    const fault_report report;
    std::snprintf(fault_case, sizeof fault_case, "the guard's own check");
    return *static_cast<const volatile std::uint8_t*>(at);
  };
  const std::uint8_t* input = pages.place(bytes.data(), 100, placement::end_at_guard);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(read(input + 99), 7);
  EXPECT_DEATH(read(input + 100), "a read outside the input: the guard's own check");
  input = pages.place(bytes.data(), 100, placement::start_after_guard);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(read(input), 7);
  EXPECT_DEATH(read(input - 1), "a read outside the input: the guard's own check");
}

}  // namespace
