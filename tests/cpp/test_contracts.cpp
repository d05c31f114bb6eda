// The contracts that the core's comments state, seen to hold: in a build
// with assertions (QEL_LZ77_ASSERTIONS, as the sanitizer and fuzz builds
// are made), breaking one stops the process at the assert that states it.
// In a build with NDEBUG the asserts are compiled out and these tests skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "lz77.h"
#include "match/table.h"
#include "lz77_owned_output.h"

namespace {

const std::uint8_t abcabc[] = {'a', 'b', 'c', 'a', 'b', 'c'};

// Stand-ins for a faulty kernel: no match anywhere but at one position
// past the window's reach, where each returns one pair that breaks the
// contract of lz77_match.
constexpr lz77_size faulty_input_length = 3000;
constexpr lz77_size faulty_position = 2500;

template <lz77_match (*pair_at)(lz77_size n, lz77_size position)>
lz77_match faulty_kernel(const std::uint8_t*, lz77_size n, lz77_size position) {
  return position == faulty_position ? pair_at(n, position) : lz77_match{0, 0};
}

lz77_match length_sixteen(lz77_size, lz77_size) { return {16, 20}; }
lz77_match distance_below_length(lz77_size, lz77_size) { return {4, 3}; }
lz77_match distance_past_window(lz77_size, lz77_size) { return {3, 2048}; }
lz77_match past_the_end(lz77_size n, lz77_size position) { return {n - position + 1, 3}; }
lz77_match before_the_start(lz77_size, lz77_size position) { return {3, position + 3}; }
lz77_match distance_without_length(lz77_size, lz77_size) { return {0, 5}; }

// Encodes faulty_input_length zero bytes with `find_match`.
void encode_with(lz77_match_kernel find_match) {
  const std::vector<std::uint8_t> zeros(faulty_input_length, 0);
  lz77_owned_output r;
  (void)lz77_compress_with(zeros.data(), faulty_input_length, &r.out, find_match);
}

struct broken_contract {
  const char* name;
  void (*run)();
  // What the failed assert prints: a piece of its condition.
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const broken_contract& c) { return os << c.name; }

const broken_contract broken_contracts[] = {
    {"BlockOfNoBytes",
     [] {
       lz77_owned_output r;
       (void)lz77_output_put_block(&r.out, abcabc, 0);
     },
     "n >= 1"},
    {"BlockFromTheStorageItself",
     [] {
       lz77_owned_output r;
       (void)lz77_output_put_block(&r.out, abcabc, 6);
       (void)lz77_output_put_block(&r.out, r.out.storage, 3);
     },
     "lz77_output_is_apart"},
    {"ByteOnACountPastTheCapacity",
     [] {
       lz77_output out{nullptr, 5, 0};
       (void)lz77_output_put_byte(&out, 1);
     },
     "lz77_output_is_sound"},
    {"BlockOnANegativeCount",
     [] {
       lz77_output out{nullptr, -1, 0};
       (void)lz77_output_put_block(&out, abcabc, 1);
     },
     "lz77_output_is_sound"},
    {"GrowByNothing",
     [] {
       lz77_owned_output r;
       (void)lz77_output_grow(&r.out, 0);
     },
     "extra >= 1"},
    {"SearchAtTheEnd", [] { (void)lz77_find_match(abcabc, 6, 6); }, "position < n"},
    {"SearchBeforeTheStart", [] { (void)lz77_find_match(abcabc, 6, -1); }, "0 <= position"},
    {"CompressIntoAUsedRecord",
     [] {
       lz77_owned_output r;
       (void)lz77_output_put_byte(&r.out, 1);
       (void)lz77_compress(abcabc, 6, &r.out);
     },
     "out->count == 0"},
    {"KernelGivesLengthSixteen", [] { encode_with(faulty_kernel<length_sixteen>); },
     "match.length < LZ77_MATCH_LIMIT"},
    {"KernelGivesDistanceBelowLength", [] { encode_with(faulty_kernel<distance_below_length>); },
     "match.length <= match.distance"},
    {"KernelGivesDistancePastTheWindow", [] { encode_with(faulty_kernel<distance_past_window>); },
     "LZ77_MAX_DISTANCE"},
    {"KernelReachesPastTheEnd", [] { encode_with(faulty_kernel<past_the_end>); }, "n - position"},
    {"KernelReachesBeforeTheStart", [] { encode_with(faulty_kernel<before_the_start>); },
     "match.distance <= position"},
    {"KernelGivesADistanceWithoutALength", [] { encode_with(faulty_kernel<distance_without_length>); },
     "match.distance == 0"},
};

class ContractsDeathTest : public ::testing::TestWithParam<broken_contract> {};

TEST_P(ContractsDeathTest, BreakingOneStopsAtItsAssert) {
#if defined(NDEBUG)
  GTEST_SKIP() << "assertions are compiled out of this build (NDEBUG)";
#else
  EXPECT_DEATH(GetParam().run(), GetParam().message);
#endif
}

INSTANTIATE_TEST_SUITE_P(Broken, ContractsDeathTest, ::testing::ValuesIn(broken_contracts),
                         [](const ::testing::TestParamInfo<broken_contract>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
