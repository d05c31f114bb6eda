// The output buffer seen from inside: the record's count and capacity after
// each append, the bytes it holds, and the failures that leave it untouched.
// Python only ever sees the finished stream, so these live here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "lz77.h"
#include "lz77_owned_output.h"

namespace {

// Every test writes the byte i % 251 at position i. The period is prime to
// the growth step, so content lost or shifted by a growth shows up.
constexpr lz77_size pattern_period = 251;

std::uint8_t pattern(lz77_size i) { return static_cast<std::uint8_t>(i % pattern_period); }

// The pattern bytes for positions from .. from + n.
std::vector<std::uint8_t> pattern_block(lz77_size from, lz77_size n) {
  std::vector<std::uint8_t> block(static_cast<std::size_t>(n));
  for (lz77_size j = 0; j < n; ++j) {
    block[static_cast<std::size_t>(j)] = pattern(from + j);
  }
  return block;
}

lz77_size smallest_step_multiple(lz77_size count) {
  return (count + LZ77_OUTPUT_STEP - 1) / LZ77_OUTPUT_STEP * LZ77_OUTPUT_STEP;
}

// The record's invariants: 0 <= count <= capacity, no storage before the
// first byte, and capacity the smallest step multiple that holds count.
bool invariants_hold(const lz77_output& out) {
  return out.count >= 0 && out.count <= out.capacity &&
         out.capacity == smallest_step_multiple(out.count) &&
         (out.capacity == 0) == (out.storage == nullptr);
}

::testing::AssertionResult holds_invariants(const lz77_output& out) {
  if (invariants_hold(out)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "record {storage " << (out.storage ? "set" : "null")
                                       << ", count " << out.count << ", capacity "
                                       << out.capacity << "}";
}

// storage[0 .. count) holds the pattern.
::testing::AssertionResult holds_pattern(const lz77_output& out) {
  for (lz77_size i = 0; i < out.count; ++i) {
    if (out.storage[i] != pattern(i)) {
      return ::testing::AssertionFailure() << "byte " << i << " is " << int{out.storage[i]}
                                           << ", expected " << int{pattern(i)};
    }
  }
  return ::testing::AssertionSuccess();
}

// Brings an empty record to `count` bytes through real appends, in blocks of
// up to 128 bytes as the encoder writes them.
::testing::AssertionResult fill(lz77_output* out, lz77_size count) {
  while (out->count < count) {
    const lz77_size n = std::min(LZ77_MAX_LITERAL_RUN, count - out->count);
    const std::vector<std::uint8_t> block = pattern_block(out->count, n);
    if (!lz77_output_put_block(out, block.data(), n)) {
      return ::testing::AssertionFailure() << "put_block failed at count " << out->count;
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The growth rules, one append after another.

enum class append_kind { byte, block };

struct growth_step {
  append_kind kind;
  lz77_size n;  // bytes in a block; a byte step appends one
  lz77_size count;
  lz77_size capacity;
};

growth_step byte(lz77_size count, lz77_size capacity) { return {append_kind::byte, 1, count, capacity}; }
growth_step block(lz77_size n, lz77_size count, lz77_size capacity) {
  return {append_kind::block, n, count, capacity};
}

struct growth_case {
  const char* name;
  lz77_size start;  // bytes appended before the first step
  std::vector<growth_step> steps;
};

std::ostream& operator<<(std::ostream& os, const growth_case& c) { return os << c.name; }

class OutputGrowth : public ::testing::TestWithParam<growth_case> {};

TEST_P(OutputGrowth, FollowsTheGrowthRules) {
  const growth_case& c = GetParam();
  lz77_owned_output r;
  ASSERT_TRUE(fill(&r.out, c.start));
  ASSERT_TRUE(holds_invariants(r.out));

  for (const growth_step& step : c.steps) {
    const lz77_size before = r.out.count;
    if (step.kind == append_kind::byte) {
      ASSERT_TRUE(lz77_output_put_byte(&r.out, pattern(before))) << "byte at count " << before;
    } else {
      const std::vector<std::uint8_t> bytes = pattern_block(before, step.n);
      ASSERT_TRUE(lz77_output_put_block(&r.out, bytes.data(), step.n))
          << "block of " << step.n << " at count " << before;
    }
    EXPECT_EQ(r.out.count, step.count) << "after an append at count " << before;
    EXPECT_EQ(r.out.capacity, step.capacity) << "after an append at count " << before;
    // Every byte, the old ones included: growth keeps what was written.
    EXPECT_TRUE(holds_pattern(r.out)) << "after an append at count " << before;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, OutputGrowth,
    ::testing::Values(
        growth_case{"ByteOnEmpty", 0, {byte(1, 65536)}},
        growth_case{"SmallBlockOnEmpty", 0, {block(128, 128, 65536)}},
        // The append that fills the storage exactly does not grow it.
        growth_case{"ByteFillsThenGrows", 65535, {byte(65536, 65536), byte(65537, 131072)}},
        growth_case{"BlockFillsExactly", 65533, {block(3, 65536, 65536)}},
        growth_case{"BlockOneOver", 65533, {block(4, 65537, 131072)}},
        growth_case{"BlockAcrossStep", 65500, {block(100, 65600, 131072)}},
        growth_case{"BlockAfterExactFill", 65533, {block(3, 65536, 65536), block(1, 65537, 131072)}},
        // Growth is linear: one step added at a time, never a doubling.
        growth_case{"ByteAtTwoSteps", 131072, {byte(131073, 196608)}},
        growth_case{"BlockAtTwoSteps", 131000, {block(128, 131128, 196608)}},
        // Blocks longer than a step add as many steps as they need at once.
        growth_case{"BlockOfOneStep", 0, {block(65536, 65536, 65536)}},
        growth_case{"BlockOfOneStepAndOne", 0, {block(65537, 65537, 131072)}},
        growth_case{"BlockOfSeveralSteps", 0, {block(200000, 200000, 262144)}},
        growth_case{"ByteAfterLongBlock", 0, {block(200000, 200000, 262144), byte(200001, 262144)}}),
    [](const ::testing::TestParamInfo<growth_case>& info) { return std::string(info.param.name); });

TEST(OutputPutByte, StoresTheLowEightBits) {
  struct test_case {
    unsigned value;
    std::uint8_t stored;
  };
  const test_case cases[] = {{0x1FF, 0xFF}, {0x100, 0x00}, {0x17F, 0x7F}, {0x80, 0x80}, {0xFFFFFFFFu, 0xFF}};
  lz77_owned_output r;
  for (const test_case& c : cases) {
    ASSERT_TRUE(lz77_output_put_byte(&r.out, c.value));
  }
  ASSERT_EQ(r.out.count, static_cast<lz77_size>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.out.storage[i], cases[i].stored) << "value 0x" << std::hex << cases[i].value;
  }
}

// ---------------------------------------------------------------------------
// Past 2^31: count and capacity are wide enough that nothing wraps where a
// 32-bit count would. Needs about 2.2 GB of memory.

TEST(OutputGrowth, CountPastTwoGibibytes) {
  constexpr lz77_size two_gib = lz77_size{1} << 31;
  constexpr lz77_size long_block = 200000;
  constexpr lz77_size target = two_gib + 3 * LZ77_OUTPUT_STEP + 77;

  // pattern(i) for i = k .. k + 127 is source[k % 251 ..], so a run of the
  // encoder's size needs no fresh buffer.
  std::vector<std::uint8_t> source = pattern_block(0, pattern_period + LZ77_MAX_LITERAL_RUN);
  lz77_owned_output r;
  lz77_output& out = r.out;

  // The encoder's rhythm: a count byte, then a block of 127.
  auto append_runs_until = [&](lz77_size until) -> ::testing::AssertionResult {
    while (out.count < until) {
      if (!lz77_output_put_byte(&out, pattern(out.count)) || !invariants_hold(out)) {
        return ::testing::AssertionFailure() << "byte at count " << out.count << ": "
                                             << holds_invariants(out).message();
      }
      const std::uint8_t* run = source.data() + out.count % pattern_period;
      if (!lz77_output_put_block(&out, run, 127) || !invariants_hold(out)) {
        return ::testing::AssertionFailure() << "block at count " << out.count << ": "
                                             << holds_invariants(out).message();
      }
    }
    return ::testing::AssertionSuccess();
  };

  ASSERT_TRUE(append_runs_until(two_gib - long_block / 2));
  // One long block straddles 2^31 and adds several steps at once.
  const std::vector<std::uint8_t> straddle = pattern_block(out.count, long_block);
  const lz77_size before = out.count;
  ASSERT_TRUE(lz77_output_put_block(&out, straddle.data(), long_block));
  EXPECT_EQ(out.count, before + long_block);
  ASSERT_TRUE(holds_invariants(out));
  ASSERT_TRUE(append_runs_until(target));
  ASSERT_GT(out.count, two_gib);
  EXPECT_EQ(out.capacity, smallest_step_multiple(out.count));

  // The content, compared run by run against the pattern: nothing written
  // before any of the 32771 growths has changed.
  for (lz77_size at = 0; at < out.count; at += LZ77_MAX_LITERAL_RUN) {
    const lz77_size n = std::min(LZ77_MAX_LITERAL_RUN, out.count - at);
    ASSERT_EQ(std::memcmp(out.storage + at, source.data() + at % pattern_period, static_cast<std::size_t>(n)), 0)
        << "content differs in the run at " << at;
  }
}

// ---------------------------------------------------------------------------
// Growth that fails returns false and leaves the record as it was: same
// storage, count, capacity and bytes. No real memory exhaustion is needed.

enum class attempt_kind { grow, block, byte };

struct failing_growth {
  const char* name;
  attempt_kind attempt;
  lz77_size n;  // the extra bytes asked of grow, or the block's length
};

std::ostream& operator<<(std::ostream& os, const failing_growth& c) { return os << c.name; }

// An append that must fail. The source of a block is a one-byte stand-in:
// an append never reads its source when it cannot grow.
bool attempt(lz77_output* out, const failing_growth& c) {
  const std::vector<std::uint8_t> src(1, 0x41);
  switch (c.attempt) {
    case attempt_kind::grow:
      return lz77_output_grow(out, c.n);
    case attempt_kind::block:
      return lz77_output_put_block(out, src.data(), c.n);
    case attempt_kind::byte:
      return lz77_output_put_byte(out, src[0]);
  }
  return true;
}

// A size that passes the overflow check but that no allocator provides.
constexpr lz77_size unallocatable = lz77_size{1} << 62;

class OutputGrowthFailure : public ::testing::TestWithParam<failing_growth> {};

TEST_P(OutputGrowthFailure, LeavesTheRecordUnchanged) {
  lz77_owned_output r;
  ASSERT_TRUE(fill(&r.out, 1000));
  const lz77_output before = r.out;

  EXPECT_FALSE(attempt(&r.out, GetParam()));
  EXPECT_EQ(r.out.storage, before.storage);
  EXPECT_EQ(r.out.count, before.count);
  EXPECT_EQ(r.out.capacity, before.capacity);
  EXPECT_TRUE(holds_pattern(r.out));

  // The record still works afterwards.
  ASSERT_TRUE(lz77_output_put_byte(&r.out, pattern(r.out.count)));
  EXPECT_EQ(r.out.count, 1001);
  EXPECT_TRUE(holds_pattern(r.out));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OutputGrowthFailure,
    ::testing::Values(
        // count + extra would overflow lz77_size.
        failing_growth{"GrowBeyondSizeType", attempt_kind::grow, PTRDIFF_MAX},
        failing_growth{"BlockBeyondSizeType", attempt_kind::block, PTRDIFF_MAX - 10},
        // Fits the size type; realloc returns null.
        failing_growth{"GrowBeyondAllocator", attempt_kind::grow, unallocatable},
        failing_growth{"BlockBeyondAllocator", attempt_kind::block, unallocatable}),
    [](const ::testing::TestParamInfo<failing_growth>& info) { return std::string(info.param.name); });

// A record at the top of the size range, where one more step would overflow.
// Its storage is a stand-in that must never be touched: every append below
// needs growth, and growth refuses before any byte is written.
TEST(OutputGrowthFailure, AtTheTopOfTheSizeRange) {
  constexpr lz77_size top = PTRDIFF_MAX & ~(LZ77_OUTPUT_STEP - 1);
  std::uint8_t stand_in[1] = {0x5A};
  struct test_case {
    lz77_size count;
    failing_growth append;
  };
  const test_case cases[] = {
      {top, {"byte on a full record", attempt_kind::byte, 1}},
      {top - 10, {"block one past the end", attempt_kind::block, 11}},
      {top, {"grow by one", attempt_kind::grow, 1}},
  };
  for (const test_case& c : cases) {
    lz77_output out{stand_in, c.count, top};
    EXPECT_FALSE(attempt(&out, c.append)) << c.append.name;
    EXPECT_EQ(out.storage, stand_in) << c.append.name;
    EXPECT_EQ(out.count, c.count) << c.append.name;
    EXPECT_EQ(out.capacity, top) << c.append.name;
  }
  EXPECT_EQ(stand_in[0], 0x5A);
}

// ---------------------------------------------------------------------------
// The encoder's use of the buffer: the record that lz77_compress leaves.

// The first n bytes of a sequence in which every pair of adjacent bytes
// occurs once (an order-2 de Bruijn sequence over all 256 byte values), so
// no three bytes repeat and the encoder writes literal runs alone.
std::vector<std::uint8_t> literal_only_input(lz77_size n) {
  std::vector<std::uint8_t> s;
  s.reserve(65536);
  for (unsigned a = 0; a < 256; ++a) {
    s.push_back(static_cast<std::uint8_t>(a));
    for (unsigned b = a + 1; b < 256; ++b) {
      s.push_back(static_cast<std::uint8_t>(a));
      s.push_back(static_cast<std::uint8_t>(b));
    }
  }
  s.resize(static_cast<std::size_t>(n));
  return s;
}

TEST(CompressOutput, RecordAtTheFirstStep) {
  struct test_case {
    lz77_size input;
    lz77_size count;
    lz77_size capacity;
  };
  // 65027 bytes give 508 full runs and a run of 3: exactly one step of
  // stream. One byte more makes the last run's block grow the storage.
  const test_case cases[] = {{1, 2, 65536}, {65027, 65536, 65536}, {65028, 65537, 131072}};
  for (const test_case& c : cases) {
    const std::vector<std::uint8_t> input = literal_only_input(c.input);
    lz77_owned_output r;
    ASSERT_TRUE(lz77_compress(input.data(), c.input, &r.out)) << c.input << " bytes";
    EXPECT_EQ(r.out.count, c.count) << c.input << " bytes";
    EXPECT_EQ(r.out.capacity, c.capacity) << c.input << " bytes";
  }
}

}  // namespace
