// Every match search kernel against the stepwise reference search, at every
// position of inputs built to reach the kernels' edges: few symbols, short
// and long periods, distances around the window's limit, matches cut off by
// the end of the input, runs that cross the vector blocks, random data with
// copies, and real text and machine code. Then the whole stream of the
// encoding loop with each kernel against the stream with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lz77_encode.h"
#include "match_support.h"

namespace {

using lz77_test::byte_string;
using lz77_test::kernel_under_test;
using lz77_test::append;
using lz77_test::bytes_other_than_xyz;
using lz77_test::periodic;
using lz77_test::random_bytes;
using lz77_test::random_over;
using lz77_test::random_with_copies;

struct test_input {
  std::string name;
  byte_string bytes;
  // Compare at positions 0, step, 2 step, ...: 1 for every position.
  lz77_size step = 1;
};

// Symbol sets of one to four bytes. They include 0x00, 0x7F, 0x80 and 0xFF,
// where a signed byte compare or a borrow between lanes would go wrong.
const std::vector<byte_string>& alphabets() {
  static const std::vector<byte_string> sets{
      {0x41}, {0x00, 0xFF}, {0x7F, 0x80, 0x01}, {'a', 'c', 'g', 't'}};
  return sets;
}

// ---------------------------------------------------------------------------
// The inputs, by family. Each builder is deterministic: fixed seeds.

std::vector<test_input> small_alphabet_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED0001);
  for (const byte_string& alphabet : alphabets()) {
    // Long enough for the window to slide well past its 2047 bytes.
    for (int round = 0; round < 2; ++round) {
      inputs.push_back({"alphabet" + std::to_string(alphabet.size()) + "-round" +
                            std::to_string(round),
                        random_over(rng, 5000, alphabet)});
    }
  }
  return inputs;
}

std::vector<test_input> periodic_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED0002);
  for (lz77_size period = 1; period <= 40; ++period) {
    inputs.push_back({"period" + std::to_string(period),
                      periodic(random_bytes(rng, period), 2600)});
  }
  // Periods around the farthest distance: the copy one period back is in
  // reach up to 2047 and out of it from 2048. With a random base nothing
  // else matches; with a two-symbol base shorter matches abound and the
  // farthest of the longest has to be picked among them.
  for (lz77_size period = 2044; period <= 2050; ++period) {
    inputs.push_back({"period" + std::to_string(period),
                      periodic(random_bytes(rng, period), 3 * period + 40)});
    inputs.push_back({"period" + std::to_string(period) + "-alphabet2",
                      periodic(random_over(rng, period, alphabets()[1]), 2 * period + 40), 3});
  }
  return inputs;
}

// A block of random bytes and its copy `distance` bytes later, and a
// damaged partial copy nearer by, which wins only where the full copy is out
// of reach.
std::vector<test_input> distance_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED0003);
  for (lz77_size distance = 2045; distance <= 2049; ++distance) {
    for (lz77_size start : {0, 37}) {
      const lz77_size block = 100;
      byte_string bytes = random_bytes(rng, start + distance + block + 30);
      const auto at = [&](lz77_size i) { return bytes.begin() + i; };
      std::copy(at(start), at(start + block), at(start + distance));
      const lz77_size partial = start + distance - 700;
      std::copy(at(start), at(start + 60), at(partial));
      for (lz77_size i = 9; i < 60; i += 10) {
        bytes[static_cast<std::size_t>(partial + i)] ^= 0x5A;
      }
      inputs.push_back({"distance" + std::to_string(distance) + "-start" + std::to_string(start),
                        std::move(bytes)});
    }
  }
  return inputs;
}

// Inputs whose last match runs to the last byte: a random block S, and the
// input ends with S[0 .. m) for m from 3 to 15, at distances up to and past
// the window's reach. A nearer copy of S[0 .. m) followed by another byte
// ties on length, so the farther one has to win. Then every length from 1
// to 100 with few symbols, where matches of every length meet the end.
std::vector<test_input> end_of_input_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED0004);
  for (lz77_size m = 3; m <= 15; ++m) {
    for (lz77_size gap : {0, 5, 500, 2027, 2028}) {
      const byte_string s = random_bytes(rng, 20);
      byte_string bytes = random_bytes(rng, 11);
      append(bytes, s);
      append(bytes, random_bytes(rng, gap));
      if (gap >= 500) {
        const lz77_size near = static_cast<lz77_size>(bytes.size()) - 200;
        std::copy(s.begin(), s.begin() + m, bytes.begin() + near);
      }
      bytes.insert(bytes.end(), s.begin(), s.begin() + m);
      inputs.push_back(
          {"last" + std::to_string(m) + "-gap" + std::to_string(gap), std::move(bytes)});
    }
  }
  for (const byte_string& alphabet : alphabets()) {
    for (lz77_size n = 1; n <= 100; ++n) {
      inputs.push_back({"alphabet" + std::to_string(alphabet.size()) + "-n" + std::to_string(n),
                        random_over(rng, n, alphabet)});
    }
  }
  return inputs;
}

// Runs of one byte whose lengths straddle the 8-, 16-, 32- and 64-byte
// blocks, each followed by a different byte, then the same run again. The
// kernels test blocks of candidates from the window's start, so where the
// first run falls in a block depends on its offset from that start: the
// offset from the input's start while the window does not slide yet, and
// 2047 minus the runs' distance once it does. Both go through a whole block
// and one more.
std::vector<test_input> vector_boundary_inputs(std::initializer_list<lz77_size> runs,
                                              std::uint64_t seed) {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(seed);
  for (lz77_size run : runs) {
    const byte_string x(static_cast<std::size_t>(run), 0xA5);
    const auto build = [&](lz77_size lead, lz77_size apart) {
      byte_string bytes = random_bytes(rng, lead);
      append(bytes, x);
      bytes.push_back(0x5A);
      append(bytes, random_bytes(rng, apart - run - 1));
      append(bytes, x);
      bytes.push_back(0xC3);
      append(bytes, random_bytes(rng, 10));
      return bytes;
    };
    for (lz77_size shift = 0; shift <= 64; ++shift) {
      const std::string name = "run" + std::to_string(run) + "-shift" + std::to_string(shift);
      inputs.push_back({name + "-near", build(shift, run + 13)});
      inputs.push_back({name + "-far", build(100, 1980 + shift)});
    }
  }
  return inputs;
}

// The runs in three groups, one per test, since each group takes seconds.
std::vector<test_input> runs_across_16_byte_blocks() {
  return vector_boundary_inputs({15, 16, 17}, 0x5EED0005);
}
std::vector<test_input> runs_across_32_byte_blocks() {
  return vector_boundary_inputs({31, 32, 33}, 0x5EED0015);
}
std::vector<test_input> runs_across_64_byte_blocks() {
  return vector_boundary_inputs({63, 64, 65}, 0x5EED0025);
}

// Where the search finds its first three-byte match while it passes over
// groups of blocks on bytes 0 and 2: random bytes that hold none of X, Y,
// Z, and at the end, with a full window, the string XYZ. Earlier, XYZ at
// one distance (in the first block, at a group's edges, in the group flush
// with the window's end, the last candidate) and, farther or nearer, a
// decoy X?Z that passes bytes 0 and 2 alone, or none.
std::vector<test_input> three_byte_phase_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED000A);
  const byte_string background = bytes_other_than_xyz();
  constexpr lz77_size position = 2600;
  for (const lz77_size distance :
       {3, 4, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 700, 1983, 1984, 1985,
        2046, 2047, 2048}) {
    for (const lz77_size decoy : {0, 3, 4, 100, 1000, 2000, 2047}) {
      byte_string bytes = random_over(rng, position + 10, background);
      const auto put = [&](lz77_size at, const char* text) {
        for (lz77_size i = 0; text[i] != '\0'; ++i) {
          bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(text[i]);
        }
      };
      if (decoy != 0 && decoy != distance) {
        put(position - decoy, "XAZ");
      }
      put(position - distance, "XYZ");
      put(position, "XYZ");
      inputs.push_back({"xyz-at-" + std::to_string(distance) + "-decoy-" + std::to_string(decoy),
                        std::move(bytes)});
    }
  }
  return inputs;
}

std::vector<test_input> random_copy_inputs() {
  std::mt19937_64 rng(0x5EED0006);
  byte_string sixteen;
  for (int i = 0; i < 16; ++i) {
    sixteen.push_back(static_cast<std::uint8_t>(i * 17));
  }
  return {{"random-copies-a", random_with_copies(rng, 40000, {})},
          {"random-copies-b", random_with_copies(rng, 40000, {})},
          {"sixteen-symbols-copies", random_with_copies(rng, 40000, sixteen)}};
}

// ---------------------------------------------------------------------------
// Real files: Python's own sources as text, and the interpreter's library
// (or, without it, a system program) as machine code.

byte_string read_file(const std::string& path, std::size_t from, std::size_t at_most) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(file.tellg());
  if (from >= size) {
    from = 0;
  }
  byte_string bytes(std::min(at_most, size - from));
  file.seekg(static_cast<std::streamoff>(from));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file ? bytes : byte_string{};
}

constexpr std::size_t real_file_bytes = 320 * 1024;

byte_string python_text() {
  byte_string text;
#if defined(LZ77_TEST_PYTHON_STDLIB)
  for (const char* name : {"typing.py", "argparse.py", "inspect.py", "subprocess.py"}) {
    append(text, read_file(std::string(LZ77_TEST_PYTHON_STDLIB) + "/" + name, 0, real_file_bytes));
    if (text.size() >= real_file_bytes) {
      break;
    }
  }
#endif
  text.resize(std::min(text.size(), real_file_bytes));
  return text;
}

byte_string machine_code() {
  std::vector<std::string> candidates;
#if defined(LZ77_TEST_LIBPYTHON)
  candidates.push_back(LZ77_TEST_LIBPYTHON);
#endif
  candidates.push_back("/bin/ls");
  candidates.push_back("/proc/self/exe");
  for (const std::string& path : candidates) {
    // Past the headers, into the code.
    byte_string bytes = read_file(path, 1 << 20, real_file_bytes);
    if (bytes.size() >= 64 * 1024) {
      return bytes;
    }
  }
  return {};
}

// Each file twice: every position of its first 64 KB, and every 7th
// position of all of it.
std::vector<test_input> real_file_inputs() {
  std::vector<test_input> inputs;
  const auto add = [&](const std::string& name, const byte_string& bytes) {
    if (bytes.size() < 64 * 1024) {
      return;
    }
    inputs.push_back({name + "-64k", byte_string(bytes.begin(), bytes.begin() + 64 * 1024)});
    inputs.push_back({name + "-sampled", bytes, 7});
  };
  add("python-text", python_text());
  add("machine-code", machine_code());
  return inputs;
}

// ---------------------------------------------------------------------------

// One family of inputs and the function that builds it.
struct input_family {
  const char* name;
  std::vector<test_input> (*build)();
};

std::ostream& operator<<(std::ostream& os, const input_family& family) {
  return os << family.name;
}

// The indexed reference against the stepwise one, at the positions of
// `expected`: the indexed search is the fuzzer's oracle for long inputs,
// so it has to agree everywhere the stepwise search is known.
void check_indexed_reference(const test_input& input, const std::vector<lz77_match>& expected) {
  constexpr int reported = 5;
  const auto n = static_cast<lz77_size>(input.bytes.size());
  const std::vector<lz77_match> indexed = lz77_find_matches_indexed(input.bytes.data(), n);
  ASSERT_EQ(indexed.size(), input.bytes.size()) << "indexed reference on " << input.name;
  int mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const lz77_size position = static_cast<lz77_size>(i) * input.step;
    const lz77_match got = indexed[static_cast<std::size_t>(position)];
    const lz77_match want = expected[i];
    if ((got.length != want.length || got.distance != want.distance) &&
        ++mismatches <= reported) {
      ADD_FAILURE() << lz77_test::describe_mismatch("indexed reference", input.name,
                                                    input.bytes.data(), n, position, got, want);
    }
  }
  if (mismatches > reported) {
    ADD_FAILURE() << "indexed reference on " << input.name << ": " << mismatches
                  << " mismatches in all";
  }
}

// An input of 1 to 6000 bytes made to trip the indexed reference: few
// symbols or all 256, copies of 2 to 17 bytes at distances around 2047,
// short ones and anywhere in reach, and often a copy cut off by the end of
// the input.
test_input biased_input(std::mt19937_64& rng, int number) {
  const auto below = [&](lz77_size bound) {
    return static_cast<lz77_size>(rng() % static_cast<std::uint64_t>(bound));
  };
  const lz77_size n = 1 + below(rng() % 2 == 0 ? 300 : 6000);
  const std::size_t alphabet = static_cast<std::size_t>(below(5));
  byte_string bytes = alphabet == alphabets().size() ? random_bytes(rng, n)
                                                     : random_over(rng, n, alphabets()[alphabet]);
  const auto copy = [&](lz77_size to, lz77_size distance, lz77_size length) {
    for (lz77_size i = 0; i < length && to + i < n; ++i) {
      bytes[static_cast<std::size_t>(to + i)] = bytes[static_cast<std::size_t>(to + i - distance)];
    }
  };
  const auto distance_in_reach = [&](lz77_size to) {
    switch (below(3)) {
      case 0:
        return std::min(to, 2044 + below(6));  // 2044 .. 2049
      case 1:
        return std::min(to, 1 + below(20));
      default:
        return 1 + below(std::min<lz77_size>(to, 2100));
    }
  };
  for (lz77_size copies = below(n / 20 + 2); copies > 0; --copies) {
    const lz77_size to = 1 + below(n);
    copy(to, distance_in_reach(to), 2 + below(16));
  }
  if (n > 1 && below(2) == 0) {
    const lz77_size length = 2 + below(16);
    const lz77_size to = std::max<lz77_size>(1, n - length);
    copy(to, distance_in_reach(to), length);
  }
  return {"biased-" + std::to_string(number), std::move(bytes)};
}

// 400 inputs in four tests of 100, each with a seed of its own, so that
// they run side by side.
class IndexedReference : public ::testing::TestWithParam<int> {};

TEST_P(IndexedReference, MatchesTheStepwiseSearch) {
  std::mt19937_64 rng(0x5EED0009 + static_cast<std::uint64_t>(GetParam()));
  for (int number = 100 * GetParam(); number < 100 * (GetParam() + 1); ++number) {
    const test_input input = biased_input(rng, number);
    check_indexed_reference(
        input, lz77_test::reference_matches(input.bytes.data(),
                                            static_cast<lz77_size>(input.bytes.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, IndexedReference, ::testing::Range(0, 4));

// Each input's pairs from the stepwise reference are worked out once, then
// compared with the indexed reference and with every kernel that this
// processor runs: the stepwise search is by far the slowest part, so one
// test per family of inputs, not per kernel and family.
class KernelsMatchReference : public ::testing::TestWithParam<input_family> {};

TEST_P(KernelsMatchReference, AtEveryPosition) {
  const std::vector<test_input> inputs = GetParam().build();
  if (inputs.empty()) {
    GTEST_SKIP() << "no inputs of this family here";
  }
  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  for (const test_input& input : inputs) {
    const auto n = static_cast<lz77_size>(input.bytes.size());
    const std::vector<lz77_match> expected =
        lz77_test::reference_matches(input.bytes.data(), n, input.step);
    check_indexed_reference(input, expected);
    for (const kernel_under_test& kernel : kernels) {
      lz77_test::count_mismatches(kernel, input.name, input.bytes.data(), n, expected,
                                  input.step);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, KernelsMatchReference,
    ::testing::Values(input_family{"SmallAlphabets", small_alphabet_inputs},
                      input_family{"Periodic", periodic_inputs},
                      input_family{"DistancesAroundTheWindowLimit", distance_inputs},
                      input_family{"MatchesThatEndAtTheInputEnd", end_of_input_inputs},
                      input_family{"RunsAcross16ByteBlocks", runs_across_16_byte_blocks},
                      input_family{"RunsAcross32ByteBlocks", runs_across_32_byte_blocks},
                      input_family{"RunsAcross64ByteBlocks", runs_across_64_byte_blocks},
                      input_family{"RandomWithCopies", random_copy_inputs},
                      input_family{"ThreeBytePhase", three_byte_phase_inputs},
                      input_family{"RealFiles", real_file_inputs}),
    [](const ::testing::TestParamInfo<input_family>& info) {
      return std::string(info.param.name);
    });

// A kernel that this processor cannot run is left out of every comparison
// above; this names them, as a skipped test, so that a run on a processor
// without them says what it did not check.
TEST(KernelTable, EveryKernelRunsHere) {
  std::string left_out;
  for (const kernel_under_test& kernel : lz77_test::all_kernels()) {
    if (!kernel.usable) {
      left_out += std::string(left_out.empty() ? "" : ", ") + kernel.name;
    }
  }
  if (!left_out.empty()) {
    GTEST_SKIP() << "not supported by this processor, so not tested: " << left_out;
  }
}

// Where the three-byte phase leaves the groups and where it goes back to
// them: in a full window of random bytes without X, Y or Z, the first
// candidate that agrees on bytes 0 and 2 lies at every distance in turn,
// and so in the first, a middle and the last block of a group, among the
// lanes below the first group's start that the window's first block has
// tested, and after the last whole group. It is the match XYZ itself, or a
// decoy XAZ followed by the match in the same or the next block, by a
// second decoy and the match at the window's end, or by nothing. The input
// lies at four offsets from a 64-byte line, so that the first group starts
// from 0 to 63 lanes below the candidate after the first block.
TEST(ThreeBytePhase, HandOverFromEveryCandidate) {
  constexpr lz77_size position = 2600;
  constexpr lz77_size n = position + 8;
  struct layout {
    const char* name;
    lz77_size decoy;   // the decoy's distance from `distance`, or -1: none
    lz77_size second;  // a second decoy's distance from `distance`, or -1
    lz77_size match;   // the match's distance from `distance`, or below 0 for 3
  };
  static constexpr layout layouts[] = {
      {"match", -1, -1, 0},
      {"decoy, match just after it", 0, -1, 3},
      {"decoy, match a block on", 0, -1, 64},
      {"two decoys, match at the end", 0, 300, -1},
      {"decoy alone", 0, -1, -2},
  };
  std::mt19937_64 rng(0x5EED000B);
  const byte_string background = bytes_other_than_xyz();
  const byte_string random = random_over(rng, n, background);
  alignas(64) std::uint8_t storage[n + 128];
  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  for (const lz77_size offset : {0, 1, 33, 63}) {
    std::uint8_t* const input = storage + offset;
    for (const layout& l : layouts) {
      for (lz77_size distance = LZ77_MIN_MATCH; distance <= LZ77_MAX_DISTANCE; ++distance) {
        std::copy(random.begin(), random.end(), input);
        const auto put = [&](lz77_size d, const char* text) {
          if (d >= LZ77_MIN_MATCH && d <= LZ77_MAX_DISTANCE) {
            std::memcpy(input + position - d, text, 3);
          }
        };
        if (l.decoy >= 0) {
          put(distance - l.decoy, "XAZ");
        }
        if (l.second >= 0) {
          put(distance - l.second, "XBZ");
        }
        if (l.match >= 0) {
          put(distance - l.match, "XYZ");
        } else if (l.match == -1) {
          put(LZ77_MIN_MATCH, "XYZ");
        }
        std::memcpy(input + position, "XYZ", 3);
        const lz77_match want = lz77_find_match_reference(input, n, position);
        for (const kernel_under_test& kernel : kernels) {
          const lz77_match got = kernel.find(input, n, position);
          if (got.length != want.length || got.distance != want.distance) {
            ADD_FAILURE() << lz77_test::describe_mismatch(
                kernel.name,
                std::string(l.name) + ", offset " + std::to_string(offset) + ", distance " +
                    std::to_string(distance),
                input, n, position, got, want);
            return;
          }
        }
      }
    }
  }
}

// The stream of each kernel's own encoding loop, and of the loop that calls
// the kernel through a pointer, equals the stream with the reference
// search, byte for byte. The reference's stream of each input is made once.
TEST(KernelStreams, SameAsTheReference) {
  std::vector<test_input> inputs = real_file_inputs();
  std::erase_if(inputs, [](const test_input& in) { return in.step == 1; });
  std::mt19937_64 rng(0x5EED0007);
  inputs.push_back({"random-copies", random_with_copies(rng, 100000, {})});
  inputs.push_back({"zeros", byte_string(20000, 0)});
  inputs.push_back({"alphabet2", random_over(rng, 20000, alphabets()[1])});
  inputs.push_back({"period7", periodic(random_bytes(rng, 7), 20000)});
  inputs.push_back({"period2047", periodic(random_bytes(rng, 2047), 10000)});
  inputs.push_back({"period2048", periodic(random_bytes(rng, 2048), 10000)});

  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  for (const test_input& input : inputs) {
    const auto n = static_cast<lz77_size>(input.bytes.size());
    const byte_string want =
        lz77_test::compress_with(input.bytes.data(), n, lz77_find_match_reference);
    for (const kernel_under_test& kernel : kernels) {
      const std::pair<const char*, byte_string> streams[] = {
          {"its own loop", lz77_test::compress_own(input.bytes.data(), n, kernel.compress)},
          {"the loop over its pointer",
           lz77_test::compress_with(input.bytes.data(), n, kernel.find)},
      };
      for (const auto& [loop, got] : streams) {
        if (got != want) {
          const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
          ADD_FAILURE() << kernel.name << ", " << loop << ", on " << input.name << ": stream of "
                        << got.size() << " bytes, the reference's " << want.size()
                        << "; first difference at byte " << (differ.first - got.begin());
        }
      }
    }
  }
}

// Where the window's first candidate ends the search on its own, as the
// way for runs tests it: the string at `position` agrees with the one at
// the window's first candidate (byte 0, or 2047 back) on `agreed` leading
// bytes, then differs, with `longest` bytes left to the end of the input
// or 15 and more. A whole copy 100 back wins wherever the first candidate
// falls short. `agreed` runs over none, one, the edges of the two words
// that test it and all but the last. Then short periodic inputs, where
// the first candidate's copy is cut short by the position (below 15) and
// by the end of the input at once.
std::vector<test_input> first_candidate_inputs() {
  std::vector<test_input> inputs;
  std::mt19937_64 rng(0x5EED000B);
  constexpr lz77_size nearer = 100;
  for (const lz77_size position : {1000, 2047, 2100}) {
    for (const lz77_size longest : {3, 4, 7, 8, 9, 14, 15}) {
      for (const lz77_size agreed : {lz77_size{0}, lz77_size{1}, lz77_size{7}, lz77_size{8},
                                     longest - 1, longest}) {
        if (agreed > longest) {
          continue;
        }
        const lz77_size n = position + (longest < LZ77_MATCH_LIMIT - 1 ? longest : 40);
        byte_string bytes = random_bytes(rng, n);
        const auto at = [&](lz77_size i) { return bytes.begin() + i; };
        const lz77_size first = std::max<lz77_size>(0, position - LZ77_MAX_DISTANCE);
        std::copy(at(first), at(first + longest), at(position));
        if (agreed < longest) {
          bytes[static_cast<std::size_t>(position + agreed)] ^= 0x5A;
        }
        std::copy(at(position), at(position + longest), at(position - nearer));
        inputs.push_back({"at" + std::to_string(position) + "-longest" + std::to_string(longest) +
                              "-agreed" + std::to_string(agreed),
                          std::move(bytes)});
      }
    }
  }
  for (const lz77_size period : {1, 3, 7}) {
    inputs.push_back({"period" + std::to_string(period) + "-n20",
                      periodic(random_bytes(rng, period), 20)});
  }
  return inputs;
}

// Each kernel's loop in each way over the whole of every such input, as
// one span: the stepwise reference's stream.
TEST(Ways, EveryWayWritesTheReferenceStream) {
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const test_input& t : first_candidate_inputs()) {
    const auto n = static_cast<lz77_size>(t.bytes.size());
    const byte_string want = lz77_test::compress_with(t.bytes.data(), n, lz77_find_match_reference);
    for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
      if (!lz77_kernel_runs_on(k, cpu)) {
        continue;
      }
      for (unsigned way = 0; way < LZ77_WAYS; ++way) {
        lz77_test::owned_stream s;
        ASSERT_TRUE(lz77_compress_in_one_span(t.bytes.data(), n, &s.out, k.compress_span,
                                              static_cast<lz77_way>(way)));
        EXPECT_EQ(s.bytes(), want) << k.name << ", way " << way << ", " << t.name;
      }
    }
  }
}

// The encoder's own entry point, with the kernel it selects for the size.
TEST(Compress, SameStreamAsTheReference) {
  std::mt19937_64 rng(0x5EED0008);
  for (const lz77_size n : {100, 4095, 4096, 50000}) {
    const byte_string input = random_with_copies(rng, n, {});
    lz77_test::owned_stream s;
    ASSERT_TRUE(lz77_compress(input.data(), n, &s.out));
    EXPECT_EQ(s.bytes(), lz77_test::compress_with(input.data(), n, lz77_find_match_reference))
        << "n " << n;
  }
}

}  // namespace
