// Every match search kernel against the stepwise reference search, at every
// position of inputs shaped at the window's edges: a repeat exactly 2045 to
// 2049 bytes back, periods of 1 to 17 bytes, inputs of 0 to 20 bytes,
// matches that lengthen from block to block, decoys that agree on two of
// the first three bytes, and a lone match at the edges of the groups that
// the three-byte phase passes over. Each input is placed at every offset from 0 to
// 63 past a 64-byte boundary, so that a kernel's aligned loads meet it at
// every alignment, between frame bytes that would mislead a kernel whose
// lanes reach past either end (and that the address sanitizer forbids it
// to read); and flush against an unreadable page on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "input_placement.h"
#include "match_support.h"

namespace {

using lz77_test::byte_string;
using lz77_test::framed_bytes;
using lz77_test::kernel_under_test;
using lz77_test::LZ77_TEST_FRAME;
using lz77_test::placement;
using lz77_test::random_bytes;

struct edge_input {
  std::string name;
  framed_bytes framed;
};

// ---------------------------------------------------------------------------
// Frames. A lane below the input's start that a kernel counted as a
// candidate would see `before`; a current byte read past the end would be
// `after`.

// For any input: the frame as if the input's first min(n, 2047) bytes
// repeated before it, and the input itself after it. At a position p below
// 2047 the window starts at 0, and a lane at p - min(n, 2047), below the
// input, would then hold a copy of the current bytes: the longest match,
// and the farthest.
framed_bytes cyclic_frame(byte_string bytes) {
  const auto n = static_cast<lz77_size>(bytes.size());
  const lz77_size repeated = std::min(n, LZ77_MAX_DISTANCE);
  byte_string before(static_cast<std::size_t>(LZ77_TEST_FRAME), 0);
  byte_string after(static_cast<std::size_t>(LZ77_TEST_FRAME), 0);
  for (lz77_size k = 0; k < LZ77_TEST_FRAME && n > 0; ++k) {
    const auto back = static_cast<std::size_t>(repeated - 1 - k % repeated);
    before[static_cast<std::size_t>(LZ77_TEST_FRAME - 1 - k)] = bytes[back];
    after[static_cast<std::size_t>(k)] = bytes[static_cast<std::size_t>(k % n)];
  }
  return {std::move(before), std::move(bytes), std::move(after)};
}

// n bytes of `base` repeated, framed by the same repetition on either side:
// every lane outside the input would agree with the current bytes as far
// as a lane inside does.
framed_bytes periodic_frame(const byte_string& base, lz77_size n) {
  const byte_string whole = lz77_test::periodic(base, LZ77_TEST_FRAME + n + LZ77_TEST_FRAME);
  const auto at = [&](lz77_size i) { return whole.begin() + i; };
  return {byte_string(at(0), at(LZ77_TEST_FRAME)),
          byte_string(at(LZ77_TEST_FRAME), at(LZ77_TEST_FRAME + n)),
          byte_string(at(LZ77_TEST_FRAME + n), whole.end())};
}

// ---------------------------------------------------------------------------
// The inputs, by family. Each builder is deterministic: fixed seeds.

// Random bytes holding two strings, X of 3 bytes at the input's start and S
// of 15 bytes 40 bytes on, and a copy of each exactly `distance` bytes
// later: in reach at 2045, 2046 and 2047, out of it at 2048 and 2049. At
// 2047 the first X is the window's first byte. A partial copy of S, its
// first 8 bytes, lies 700 bytes before its second copy and has to win where
// the full copy is out of reach.
std::vector<edge_input> repeats_at_the_window_edge() {
  std::vector<edge_input> inputs;
  std::mt19937_64 rng(0x5EED0101);
  constexpr lz77_size s_start = 40;
  for (lz77_size distance = LZ77_MAX_DISTANCE - 2; distance <= LZ77_MAX_DISTANCE + 2; ++distance) {
    byte_string bytes = random_bytes(rng, s_start + distance + 15 + 5);
    const auto at = [&](lz77_size i) { return bytes.begin() + i; };
    std::copy(at(0), at(3), at(distance));
    std::copy(at(s_start), at(s_start + 15), at(s_start + distance));
    std::copy(at(s_start), at(s_start + 8), at(s_start + distance - 700));
    inputs.push_back(
        {"repeats-distance" + std::to_string(distance), cyclic_frame(std::move(bytes))});
  }
  return inputs;
}

// Random bases of 1 to 17 bytes repeated over 2100 bytes. From position
// 2048 on the window slides, and a lane one period below its start would
// hold the same bytes as the match at its start.
std::vector<edge_input> periods() {
  std::vector<edge_input> inputs;
  std::mt19937_64 rng(0x5EED0102);
  for (lz77_size period = 1; period <= 17; ++period) {
    inputs.push_back({"period" + std::to_string(period),
                      periodic_frame(random_bytes(rng, period), 2100)});
  }
  return inputs;
}

// Every length from 0 to 20: random bytes, two symbols at random, one byte
// value, and periods of 2 and 3.
std::vector<edge_input> short_inputs() {
  std::vector<edge_input> inputs;
  std::mt19937_64 rng(0x5EED0103);
  for (lz77_size n = 0; n <= 20; ++n) {
    const std::string length = "-n" + std::to_string(n);
    inputs.push_back({"random" + length, cyclic_frame(random_bytes(rng, n))});
    inputs.push_back(
        {"two-symbols" + length, cyclic_frame(lz77_test::random_over(rng, n, {0x00, 0xFF}))});
    for (const lz77_size period : {1, 2, 3}) {
      inputs.push_back({"period" + std::to_string(period) + length,
                        periodic_frame(random_bytes(rng, period), n)});
    }
  }
  return inputs;
}

// A 16-byte string S, then its prefixes of 3 to 15 bytes, each followed by
// a byte that breaks it, `gap` random bytes apart, then S: the search for S
// lengthens its best match at each prefix, in the same block of candidates
// or blocks apart, and has to reach the 15-byte prefix. Then the same with
// every prefix 7 bytes long, where the first has to win.
std::vector<edge_input> ladders() {
  std::vector<edge_input> inputs;
  std::mt19937_64 rng(0x5EED0104);
  for (const bool lengthening : {true, false}) {
    for (const lz77_size gap : {0, 15, 47, 100}) {
      const byte_string s = random_bytes(rng, 16);
      byte_string bytes = random_bytes(rng, 3);
      for (lz77_size length = 3; length <= 15; ++length) {
        const lz77_size planted = lengthening ? length : 7;
        bytes.insert(bytes.end(), s.begin(), s.begin() + planted);
        bytes.push_back(static_cast<std::uint8_t>(s[static_cast<std::size_t>(planted)] ^ 0xFF));
        lz77_test::append(bytes, random_bytes(rng, gap));
      }
      lz77_test::append(bytes, s);
      lz77_test::append(bytes, random_bytes(rng, 4));
      inputs.push_back({std::string(lengthening ? "lengthening" : "same-length") + "-gap" +
                            std::to_string(gap),
                        cyclic_frame(std::move(bytes))});
    }
  }
  return inputs;
}

// Random bytes, where a candidate that agrees with the current string on
// two of its first three bytes is rare, so that a kernel may pass over many
// blocks at a time on two bytes alone, at least in a long window. From
// position 1040 on, every 30 bytes, a current string C has an exact copy of
// its first 3 bytes at some distance, and farther back a decoy: C's first
// three bytes with one of them changed, byte 1, 2 or 0 in turn, so that the
// decoys agree on bytes 0 and 2, on bytes 0 and 1, and on bytes 1 and 2.
// The distances sweep the window, near and far, one block or several from
// the decoy; a decoy must not end the search, and a pass over many blocks
// must not step over the copy.
std::vector<edge_input> decoys() {
  std::mt19937_64 rng(0x5EED0105);
  constexpr lz77_size n = 2100;
  byte_string bytes = random_bytes(rng, n);
  const lz77_size copies[] = {3, 5, 17, 33, 64, 65, 129, 255, 257, 400, 513, 1000, 1500, 2000};
  const lz77_size decoys_beyond[] = {3, 5, 31, 70, 300};
  int planted = 0;
  for (lz77_size position = 1040; position + 20 <= n; position += 30, ++planted) {
    const lz77_size copy = std::min(copies[planted % std::size(copies)], position);
    const lz77_size decoy = std::min(copy + decoys_beyond[planted % std::size(decoys_beyond)],
                                     std::min(position, LZ77_MAX_DISTANCE));
    const auto at = [&](lz77_size i) -> std::uint8_t& {
      return bytes[static_cast<std::size_t>(i)];
    };
    const lz77_size changed = std::array<lz77_size, 3>{1, 2, 0}[planted % 3];
    for (lz77_size i = 0; i < 3; ++i) {
      at(position - decoy + i) = at(position + i);
    }
    at(position - decoy + changed) ^= 0x40;
    for (lz77_size i = 0; i < 3; ++i) {
      at(position - copy + i) = at(position + i);
    }
  }
  return {{"decoys", cyclic_frame(std::move(bytes))}};
}

// A full window whose only candidate that agrees with the current string
// XYZ on any two neighbouring bytes is one copy of XYZ, in random bytes
// that hold no X, Y or Z: a group test that drops a candidate or hands
// over one too late loses the match, and no false hit elsewhere hides it.
// A group of 16-bit words tested from an aligned address A covers
// candidates A - 1 .. A + GROUP * WIDTH - 2, so the copy's distance is one
// that the 64 placements put, for one placement or another, at A - 1 of
// each group (or half group) in turn, at the first candidate after the
// last of them, at the even and odd lanes beside them, and at a group's
// last lanes: 200 + 256 k back where the groups start after the window's
// first block, 8 + 256 k where they start at the multiple of 64 at or
// below its first candidate (groups of 256 and 512 candidates and their
// grid of 32 fix the rest); 512 and 513 back, A - 1 of the one half
// group that follows three whole groups of 512 where the window's start
// leaves no room for a fourth (3 of the 64 placements); or at the first
// block's last candidate and the first candidate after it, which the
// first group has to cover where it starts there: 1984 and 1983 back.
std::vector<edge_input> group_edges() {
  std::vector<edge_input> inputs;
  std::mt19937_64 rng(0x5EED0106);
  const byte_string background = lz77_test::bytes_other_than_xyz();
  constexpr lz77_size position = 2200;
  std::vector<lz77_size> distances = {1983, 1984, 512, 513};
  for (const lz77_size first : {200, 8}) {
    for (lz77_size distance = first; distance <= LZ77_MAX_DISTANCE; distance += 256) {
      distances.push_back(distance);
    }
  }
  for (const lz77_size distance : distances) {
    byte_string bytes = lz77_test::random_over(rng, position + 8, background);
    for (const lz77_size at : {position - distance, position}) {
      std::copy_n("XYZ", 3, bytes.begin() + at);
    }
    inputs.push_back({"xyz-back-" + std::to_string(distance), cyclic_frame(std::move(bytes))});
  }
  return inputs;
}

// ---------------------------------------------------------------------------

// One family of inputs and the function that builds it.
struct edge_family {
  const char* name;
  std::vector<edge_input> (*build)();
};

std::ostream& operator<<(std::ostream& os, const edge_family& family) {
  return os << family.name;
}

// The reference's pairs and stream of each input are worked out once, then
// every kernel that this processor runs is held to them in every placement.
class WindowEdges : public ::testing::TestWithParam<edge_family> {};

TEST_P(WindowEdges, EveryKernelAtEveryOffset) {
  const std::vector<edge_input> inputs = GetParam().build();
  lz77_size longest = 0;
  for (const edge_input& input : inputs) {
    longest = std::max(longest, static_cast<lz77_size>(input.framed.bytes.size()));
  }
  lz77_test::framed_block block(longest);
  lz77_test::guarded_pages pages(static_cast<std::size_t>(longest));
  ASSERT_TRUE(block.allocated() && pages.mapped());
  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  const lz77_test::fault_report report;
  for (const edge_input& input : inputs) {
    const byte_string& bytes = input.framed.bytes;
    const auto n = static_cast<lz77_size>(bytes.size());
    const std::vector<lz77_match> want = lz77_test::reference_matches(bytes.data(), n);
    const byte_string want_stream =
        lz77_test::compress_with(bytes.data(), n, lz77_find_match_reference);
    for (lz77_size offset = 0; offset < lz77_test::framed_block::ALIGNMENT; ++offset) {
      const std::uint8_t* const placed = block.place(input.framed, offset);
      const std::string where = input.name + ", offset " + std::to_string(offset);
      for (const kernel_under_test& kernel : kernels) {
        lz77_test::check_placed_kernel(kernel, where, placed, n, want, want_stream);
      }
    }
    for (const placement side : {placement::end_at_guard, placement::start_after_guard}) {
      const std::uint8_t* const placed = pages.place(bytes.data(), n, side);
      ASSERT_NE(placed, nullptr) << "mprotect failed";
      const std::string where = input.name + ", " + lz77_test::placement_name(side);
      for (const kernel_under_test& kernel : kernels) {
        lz77_test::check_placed_kernel(kernel, where, placed, n, want, want_stream);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, WindowEdges,
    ::testing::Values(edge_family{"RepeatsAtTheWindowEdge", repeats_at_the_window_edge},
                      edge_family{"Periods", periods},
                      edge_family{"ShortInputs", short_inputs},
                      edge_family{"Ladders", ladders},
                      edge_family{"Decoys", decoys},
                      edge_family{"GroupEdges", group_edges}),
    [](const ::testing::TestParamInfo<edge_family>& info) {
      return std::string(info.param.name);
    });

}  // namespace
