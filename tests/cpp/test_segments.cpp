// Inputs encoded in segments: where the segments lie, and the stream of a
// segmented encode against the reference's, on inputs whose segments take
// different kernels and both ways through the window, with back-references
// and literal runs across every boundary between segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lz77_encode.h"
#include "lz77_reference.h"
#include "match/cpu.h"
#include "match/table.h"
#include "input_placement.h"
#include "match_support.h"

namespace {

using lz77_test::byte_string;

constexpr lz77_size SEG = LZ77_SEGMENT_BYTES;

struct bounds_case {
  lz77_size n;
  std::vector<lz77_size> ends;
};

// The segments of inputs around the segment size and its multiples: none
// below it, then 64 KiB each with the rest in the last one.
TEST(Segments, CountAndEnds) {
  const bounds_case cases[] = {
      {0, {}},
      {SEG - 1, {}},
      {SEG, {SEG}},
      {SEG + 1, {SEG + 1}},
      {2 * SEG - 1, {2 * SEG - 1}},
      {2 * SEG, {SEG, 2 * SEG}},
      {3 * SEG + 7, {SEG, 2 * SEG, 3 * SEG + 7}},
  };
  for (const bounds_case& c : cases) {
    std::vector<lz77_size> ends;
    for (lz77_size k = 0; k < lz77_segment_count(c.n); ++k) {
      ends.push_back(lz77_segment_end(c.n, k));
    }
    EXPECT_EQ(ends, c.ends) << c.n;
  }
}

// One token of a stream, as the input bytes it stands for.
struct token {
  lz77_size start;
  lz77_size length;
  bool literal;
};

// The tokens of a well-formed stream, in order.
std::vector<token> tokens_of(const byte_string& stream) {
  std::vector<token> tokens;
  lz77_size position = 0;
  for (std::size_t i = 0; i < stream.size();) {
    const unsigned code = stream[i];
    if (code & 0x80) {
      const lz77_size length = LZ77_MATCH_LIMIT - static_cast<lz77_size>((code >> 3) & 0x0F);
      tokens.push_back({position, length, false});
      position += length;
      i += 2;
    } else {
      const lz77_size count = code == 0 ? LZ77_MAX_LITERAL_RUN : static_cast<lz77_size>(code);
      tokens.push_back({position, count, true});
      position += count;
      i += 1 + static_cast<std::size_t>(count);
    }
  }
  return tokens;
}

// The token that covers both input bytes b - 1 and b, if any.
const token* token_across(const std::vector<token>& tokens, lz77_size b) {
  for (const token& t : tokens) {
    if (t.start < b && b < t.start + t.length) {
      return &t;
    }
  }
  return nullptr;
}

// What a segment's sample is made of, and so which way (and, by the
// processor, which kernel) it takes.
enum class kind { text, random, base64, zeros };

// What crosses the boundary at the start of a segment: a back-reference
// from `before` bytes ahead of it, or a literal run of `length` bytes of
// which `before` lie ahead of it.
struct crossing {
  bool match;
  lz77_size before;
  lz77_size length;
};

// Copies the 15 bytes at `to - distance` to `to`, with the byte ahead of
// the copy unlike the one ahead of its source, so that the match starts
// at `to` and is 15 bytes long.
void plant_copy(byte_string& bytes, lz77_size to, lz77_size distance) {
  for (lz77_size i = 0; i < LZ77_MATCH_LIMIT - 1; ++i) {
    bytes[static_cast<std::size_t>(to + i)] = bytes[static_cast<std::size_t>(to + i - distance)];
  }
  bytes[static_cast<std::size_t>(to - 1)] =
      static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(to - distance - 1)] ^ 0x01);
}

// Random bytes of n, cut into segments as the encoder cuts them; segment k
// gets the sample kinds[k % size] in its pieces 1 to 15 (piece 0, at the
// segment's start, holds random printable bytes, which leave every kind
// as it is), and the boundary at its start the crossing
// crossings[(k - 1) % size]. Random bytes give the runs of literals that
// the crossings need; the planted copies, the matches.
byte_string segmented_input(std::mt19937_64& rng, lz77_size n, const std::vector<kind>& kinds,
                            const std::vector<crossing>& crossings) {
  byte_string bytes = lz77_test::random_bytes(rng, n);
  byte_string printable;
  for (int v = 0x20; v < 0x7F; ++v) {
    printable.push_back(static_cast<std::uint8_t>(v));
  }
  byte_string letters;
  for (int v = 0; v < 20; ++v) {
    letters.push_back(static_cast<std::uint8_t>('a' + v));
  }
  byte_string sixty_four;
  for (int v = 0; v < 64; ++v) {
    sixty_four.push_back(static_cast<std::uint8_t>(0x30 + v));
  }
  for (lz77_size k = 0; k < lz77_segment_count(n); ++k) {
    const lz77_size start = k * SEG;
    const lz77_size stride = (lz77_segment_end(n, k) - start) / LZ77_SAMPLE_PIECES;
    const kind sample = kinds[static_cast<std::size_t>(k) % kinds.size()];
    for (int piece = 0; piece < LZ77_SAMPLE_PIECES; ++piece) {
      byte_string content;
      if (piece == 0) {
        content = lz77_test::random_over(rng, LZ77_SAMPLE_PIECE_BYTES, printable);
      } else if (sample == kind::text) {
        content = lz77_test::random_over(rng, LZ77_SAMPLE_PIECE_BYTES, letters);
      } else if (sample == kind::base64) {
        content = lz77_test::random_over(rng, LZ77_SAMPLE_PIECE_BYTES, sixty_four);
      } else if (sample == kind::zeros) {
        content = byte_string(LZ77_SAMPLE_PIECE_BYTES, 0);
      } else {
        content = lz77_test::random_bytes(rng, LZ77_SAMPLE_PIECE_BYTES);
      }
      std::copy(content.begin(), content.end(), bytes.begin() + start + piece * stride);
    }
  }
  for (lz77_size k = 1; k < lz77_segment_count(n); ++k) {
    const lz77_size b = k * SEG;
    const crossing& c = crossings[static_cast<std::size_t>(k - 1) % crossings.size()];
    if (c.match) {
      plant_copy(bytes, b - c.before, 900);
    } else {
      // A match that ends where the run starts, and one where it ends.
      plant_copy(bytes, b - c.before - (LZ77_MATCH_LIMIT - 1), 500);
      plant_copy(bytes, b - c.before + c.length, 700);
    }
  }
  return bytes;
}

// Checks that each boundary of the input is crossed as planted.
void expect_crossings(const byte_string& stream, lz77_size n,
                      const std::vector<crossing>& crossings) {
  const std::vector<token> tokens = tokens_of(stream);
  for (lz77_size k = 1; k < lz77_segment_count(n); ++k) {
    const lz77_size b = k * SEG;
    const crossing& c = crossings[static_cast<std::size_t>(k - 1) % crossings.size()];
    const token* t = token_across(tokens, b);
    ASSERT_NE(t, nullptr) << "boundary " << b;
    EXPECT_EQ(t->literal, !c.match) << "boundary " << b;
    EXPECT_EQ(t->start, b - c.before) << "boundary " << b;
    EXPECT_EQ(t->length, c.match ? LZ77_MATCH_LIMIT - 1 : c.length) << "boundary " << b;
  }
}

// Back-references that start from 1 to 14 bytes ahead of a boundary, and
// literal runs of 2 to 128 bytes across one, from one byte of them ahead
// of it to all but one.
const std::vector<crossing> CROSSINGS = {
    {true, 1, 0},      {true, 2, 0},      {true, 7, 0},      {true, 13, 0},
    {true, 14, 0},     {false, 1, 2},     {false, 2, 3},     {false, 1, 64},
    {false, 32, 64},   {false, 63, 64},   {false, 1, 127},   {false, 126, 127},
    {false, 1, 128},   {false, 64, 128},  {false, 127, 128},
};

// The kinds in turn: text goes block by block, the others pass over
// groups (a sample of zeros but for its first piece, which the crossing
// writes into, is not runs); random and base64 are flat, random
// incompressible as well. So on a processor with rows for those, the
// kernels differ from segment to segment too.
const std::vector<kind> MIXED_KINDS = {kind::text, kind::random, kind::base64, kind::text,
                                       kind::zeros, kind::random};

// One segment per crossing and one more, the last 999 bytes longer; and
// its stream as the stepwise reference writes it, made once.
struct mixed_case {
  lz77_size n;
  byte_string input;
  byte_string reference;
};

const mixed_case& mixed() {
  static const mixed_case c = [] {
    std::mt19937_64 rng(0x5E6E0001);
    const auto n = static_cast<lz77_size>(CROSSINGS.size() + 1) * SEG + 999;
    byte_string input = segmented_input(rng, n, MIXED_KINDS, CROSSINGS);
    byte_string reference = lz77_test::compress_with(input.data(), n, lz77_find_match_reference);
    return mixed_case{n, std::move(input), std::move(reference)};
  }();
  return c;
}

// The input holds what it was built for: each segment the way of its kind
// (block by block for text, and for every kind with a kernel whose rule
// says so), and each boundary its crossing, in the reference's stream.
TEST(Segments, InputHoldsItsKindsAndCrossings) {
  const mixed_case& c = mixed();
  const lz77_cpu_description cpu = lz77_cpu_gather();
  std::string kernels;
  for (lz77_size k = 0; k < lz77_segment_count(c.n); ++k) {
    const lz77_segment_choice choice = lz77_choose_segment(
        LZ77_MATCH_KERNEL_TABLE, cpu, c.input.data(), k * SEG, lz77_segment_end(c.n, k));
    const kind sample = MIXED_KINDS[static_cast<std::size_t>(k) % MIXED_KINDS.size()];
    const bool blocks = sample == kind::text || choice.kernel.group_rule == LZ77_BLOCKS_PAY;
    EXPECT_EQ(choice.way, blocks ? LZ77_BLOCKS : LZ77_GROUPS) << "segment " << k;
    kernels += std::string(k == 0 ? "" : " ") + choice.kernel.name + lz77_way_mark(choice.way);
  }
  std::printf("kernels per segment here: %s\n", kernels.c_str());
  expect_crossings(c.reference, c.n, CROSSINGS);
}

// The encoder's stream, segment by segment with the kernels chosen here,
// and each kernel's own loop, the same kernel in every segment and each
// segment's way by its sample: the reference's stream.
TEST(Segments, StreamIsTheReferences) {
  const mixed_case& c = mixed();
  for (const lz77_test::kernel_under_test& k : lz77_test::usable_kernels()) {
    EXPECT_EQ(lz77_test::compress_own(c.input.data(), c.n, k.compress), c.reference) << k.name;
  }
}

// Every kernel that runs here in turn, segment by segment, each way in
// turn too: the stage and the position handed from each kernel and way to
// every other, whatever the processor chooses.
TEST(Segments, KernelsInTurnWriteTheReferenceStream) {
  const mixed_case& c = mixed();
  const lz77_cpu_description cpu = lz77_cpu_gather();
  std::vector<lz77_kernel> kernels;
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    if (lz77_kernel_runs_on(k, cpu)) {
      kernels.push_back(k);
    }
  }
  lz77_test::owned_stream s;
  lz77_loop_state state;
  state.position = 0;
  state.pending_count = 0;
  for (lz77_size k = 0; k < lz77_segment_count(c.n); ++k) {
    const lz77_kernel& kernel = kernels[static_cast<std::size_t>(k) % kernels.size()];
    const auto way = static_cast<lz77_way>(
        (k / static_cast<lz77_size>(kernels.size())) % static_cast<lz77_size>(LZ77_WAYS));
    ASSERT_TRUE(kernel.compress_span(c.input.data(), c.n, lz77_segment_end(c.n, k), way, &state,
                                     &s.out));
  }
  ASSERT_EQ(state.position, c.n);
  ASSERT_TRUE(lz77_flush_literals(&s.out, state.pending_literals, &state.pending_count));
  EXPECT_EQ(s.bytes(), c.reference);
}

// Inputs around the segment size and its multiples, with the same kinds
// and crossings, each flush against a page that cannot be read: each
// kernel's own loop reads nothing past the last segment's end, and
// writes the reference's stream.
TEST(Segments, SizesAroundTheSegmentSize) {
  std::mt19937_64 rng(0x5E6E0002);
  lz77_test::guarded_pages pages(static_cast<std::size_t>(3 * SEG));
  ASSERT_TRUE(pages.mapped()) << "mmap failed";
  const lz77_test::fault_report report;
  for (const lz77_size n : {SEG - 1, SEG, SEG + 1, 2 * SEG - 1, 2 * SEG, 2 * SEG + 1, 3 * SEG}) {
    const byte_string input = segmented_input(rng, n, MIXED_KINDS, CROSSINGS);
    const byte_string want = lz77_test::compress_with(input.data(), n, lz77_find_match_reference);
    const std::uint8_t* const placed =
        pages.place(input.data(), n, lz77_test::placement::end_at_guard);
    ASSERT_NE(placed, nullptr) << "mprotect failed";
    for (const lz77_test::kernel_under_test& k : lz77_test::usable_kernels()) {
      std::snprintf(lz77_test::fault_case, sizeof lz77_test::fault_case,
                    "%s, its own loop, n %td", k.name, static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(lz77_test::compress_own(placed, n, k.compress), want) << k.name << ", " << n;
    }
  }
}

}  // namespace
