// Every match search kernel against the stepwise reference search, at every
// position of inputs built to reach the kernels' edges: few symbols, short
// and long periods, distances around the window's limit, matches cut off by
// the end of the input, runs that cross the vector blocks, random data with
// copies, and real text and machine code. Then the whole stream of the
// encoding loop with each kernel against the stream with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "match_support.h"

namespace {

using lz77_test::Kernel;
using lz77_test::Bytes;
using lz77_test::append;
using lz77_test::periodic;
using lz77_test::random_bytes;
using lz77_test::random_over;
using lz77_test::random_with_copies;

struct Input {
  std::string name;
  Bytes bytes;
  // Compare at positions 0, step, 2 step, ...: 1 for every position.
  lz77_size step = 1;
};

// Symbol sets of one to four bytes. They include 0x00, 0x7F, 0x80 and 0xFF,
// where a signed byte compare or a borrow between lanes would go wrong.
const std::vector<Bytes>& alphabets() {
  static const std::vector<Bytes> sets{
      {0x41}, {0x00, 0xFF}, {0x7F, 0x80, 0x01}, {'a', 'c', 'g', 't'}};
  return sets;
}

// ---------------------------------------------------------------------------
// The inputs, by family. Each builder is deterministic: fixed seeds.

std::vector<Input> small_alphabet_inputs() {
  std::vector<Input> inputs;
  std::mt19937_64 rng(0x5EED0001);
  for (const Bytes& alphabet : alphabets()) {
    // Long enough for the window to slide well past its 2047 bytes.
    for (int round = 0; round < 2; ++round) {
      inputs.push_back({"alphabet" + std::to_string(alphabet.size()) + "-round" +
                            std::to_string(round),
                        random_over(rng, 5000, alphabet)});
    }
  }
  return inputs;
}

std::vector<Input> periodic_inputs() {
  std::vector<Input> inputs;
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
std::vector<Input> distance_inputs() {
  std::vector<Input> inputs;
  std::mt19937_64 rng(0x5EED0003);
  for (lz77_size distance = 2045; distance <= 2049; ++distance) {
    for (lz77_size start : {0, 37}) {
      const lz77_size block = 100;
      Bytes bytes = random_bytes(rng, start + distance + block + 30);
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
std::vector<Input> end_of_input_inputs() {
  std::vector<Input> inputs;
  std::mt19937_64 rng(0x5EED0004);
  for (lz77_size m = 3; m <= 15; ++m) {
    for (lz77_size gap : {0, 5, 500, 2027, 2028}) {
      const Bytes s = random_bytes(rng, 20);
      Bytes bytes = random_bytes(rng, 11);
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
  for (const Bytes& alphabet : alphabets()) {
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
std::vector<Input> vector_boundary_inputs() {
  std::vector<Input> inputs;
  std::mt19937_64 rng(0x5EED0005);
  for (lz77_size run : {15, 16, 17, 31, 32, 33, 63, 64, 65}) {
    const Bytes x(static_cast<std::size_t>(run), 0xA5);
    const auto build = [&](lz77_size lead, lz77_size apart) {
      Bytes bytes = random_bytes(rng, lead);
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

std::vector<Input> random_copy_inputs() {
  std::mt19937_64 rng(0x5EED0006);
  Bytes sixteen;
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

Bytes read_file(const std::string& path, std::size_t from, std::size_t at_most) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return {};
  }
  file.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(file.tellg());
  if (from >= size) {
    from = 0;
  }
  Bytes bytes(std::min(at_most, size - from));
  file.seekg(static_cast<std::streamoff>(from));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file ? bytes : Bytes{};
}

constexpr std::size_t kRealFileBytes = 320 * 1024;

Bytes python_text() {
  Bytes text;
#if defined(LZ77_TEST_PYTHON_STDLIB)
  for (const char* name : {"typing.py", "argparse.py", "inspect.py", "subprocess.py"}) {
    append(text, read_file(std::string(LZ77_TEST_PYTHON_STDLIB) + "/" + name, 0, kRealFileBytes));
    if (text.size() >= kRealFileBytes) {
      break;
    }
  }
#endif
  text.resize(std::min(text.size(), kRealFileBytes));
  return text;
}

Bytes machine_code() {
  std::vector<std::string> candidates;
#if defined(LZ77_TEST_LIBPYTHON)
  candidates.push_back(LZ77_TEST_LIBPYTHON);
#endif
  candidates.push_back("/bin/ls");
  candidates.push_back("/proc/self/exe");
  for (const std::string& path : candidates) {
    // Past the headers, into the code.
    Bytes bytes = read_file(path, 1 << 20, kRealFileBytes);
    if (bytes.size() >= 64 * 1024) {
      return bytes;
    }
  }
  return {};
}

// Each file twice: every position of its first 64 KB, and every 7th
// position of all of it.
std::vector<Input> real_file_inputs() {
  std::vector<Input> inputs;
  const auto add = [&](const std::string& name, const Bytes& bytes) {
    if (bytes.size() < 64 * 1024) {
      return;
    }
    inputs.push_back({name + "-64k", Bytes(bytes.begin(), bytes.begin() + 64 * 1024)});
    inputs.push_back({name + "-sampled", bytes, 7});
  };
  add("python-text", python_text());
  add("machine-code", machine_code());
  return inputs;
}

// ---------------------------------------------------------------------------

// The reference's pairs for an input, worked out once and shared by every
// kernel: the reference search is by far the slowest part of these tests.
const std::vector<lz77_match>& expected_for(const Input& input) {
  static std::map<std::string, std::vector<lz77_match>> cache;
  auto found = cache.find(input.name);
  if (found == cache.end()) {
    found = cache
                .emplace(input.name,
                         lz77_test::reference_matches(input.bytes.data(),
                                                      static_cast<lz77_size>(input.bytes.size()),
                                                      input.step))
                .first;
  }
  return found->second;
}

class KernelMatchesReference : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override { LZ77_SKIP_UNLESS_AVAILABLE(GetParam()); }

  void check(const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
      lz77_test::count_mismatches(GetParam(), input.name, input.bytes.data(),
                                  static_cast<lz77_size>(input.bytes.size()), expected_for(input),
                                  input.step);
    }
  }
};

TEST_P(KernelMatchesReference, SmallAlphabets) { check(small_alphabet_inputs()); }

TEST_P(KernelMatchesReference, Periodic) { check(periodic_inputs()); }

TEST_P(KernelMatchesReference, DistancesAroundTheWindowLimit) { check(distance_inputs()); }

TEST_P(KernelMatchesReference, MatchesThatEndAtTheInputEnd) { check(end_of_input_inputs()); }

TEST_P(KernelMatchesReference, RunsAcrossVectorBlocks) { check(vector_boundary_inputs()); }

TEST_P(KernelMatchesReference, RandomWithCopies) { check(random_copy_inputs()); }

TEST_P(KernelMatchesReference, RealFiles) {
  const std::vector<Input> inputs = real_file_inputs();
  if (inputs.empty()) {
    GTEST_SKIP() << "no real files found to read";
  }
  check(inputs);
}

// The stream of the encoding loop with the kernel equals the stream with the
// reference search, byte for byte.
TEST_P(KernelMatchesReference, SameStream) {
  std::vector<Input> inputs = real_file_inputs();
  std::erase_if(inputs, [](const Input& in) { return in.step == 1; });
  std::mt19937_64 rng(0x5EED0007);
  inputs.push_back({"random-copies", random_with_copies(rng, 100000, {})});
  inputs.push_back({"zeros", Bytes(20000, 0)});
  inputs.push_back({"alphabet2", random_over(rng, 20000, alphabets()[1])});
  inputs.push_back({"period7", periodic(random_bytes(rng, 7), 20000)});
  inputs.push_back({"period2047", periodic(random_bytes(rng, 2047), 10000)});
  inputs.push_back({"period2048", periodic(random_bytes(rng, 2048), 10000)});

  static std::map<std::string, Bytes> reference_streams;
  for (const Input& input : inputs) {
    const auto n = static_cast<lz77_size>(input.bytes.size());
    Bytes& want = reference_streams[input.name];
    if (want.empty()) {
      want = lz77_test::compress_with(input.bytes.data(), n, lz77_find_match_reference);
    }
    const Bytes got = lz77_test::compress_with(input.bytes.data(), n, GetParam().find);
    if (got != want) {
      const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
      ADD_FAILURE() << GetParam().name << " on " << input.name << ": stream of " << got.size()
                    << " bytes, the reference's " << want.size() << "; first difference at byte "
                    << (differ.first - got.begin());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelMatchesReference,
                         ::testing::ValuesIn(lz77_test::all_kernels()), lz77_test::kernel_name);

// The encoder's own entry point, with the kernel it selects for the size.
TEST(Compress, SameStreamAsTheReference) {
  std::mt19937_64 rng(0x5EED0008);
  for (const lz77_size n : {100, 4095, 4096, 50000}) {
    const Bytes input = random_with_copies(rng, n, {});
    lz77_test::Stream s;
    ASSERT_TRUE(lz77_compress(input.data(), n, &s.out));
    EXPECT_EQ(s.bytes(), lz77_test::compress_with(input.data(), n, lz77_find_match_reference))
        << "n " << n;
  }
}

}  // namespace
