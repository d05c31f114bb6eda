// Picks the match search kernel for the processor at hand and the input, or
// for each segment of a long input.
//
// The choice is made afresh in every call of the encoder, never cached: the module
// keeps no global state and runs no code at load time, so there is neither a
// function pointer in a static nor an ifunc or target_clones resolver. On
// glibc the loader has already probed the processor (cpuid and xgetbv) at
// start-up, and its feature data is read for about the price of a few
// function calls. Elsewhere the probe itself costs microseconds on virtual
// machines, several times the work of a short input, so it runs only for
// inputs long enough to pay for it. An input of 64 KiB or more is cut into
// segments, and each segment's kernel, and whether its windows pass over
// groups, are chosen from a sample of 1 KiB spread over that segment alone
// (lz77_segment_sample), read afresh for each segment of each call: what
// it learns holds for that segment alone. A shorter input reads nothing.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "match/cpu.h"
#include "match/table.h"

namespace {

#if defined(LZ77_HAVE_X86_KERNELS)
// Below this size, the whole encode of compressible data costs less than
// one probe (four cpuid leaves, about 2 us each under a hypervisor).
constexpr lz77_size LZ77_PROBE_MIN_BYTES = 4096;
#endif

// True when `place` is for this processor family.
bool lz77_place_is_for(const lz77_kernel_place& place, unsigned family) {
  return place.family == LZ77_ANY_FAMILY || place.family == family;
}

// True when a segment of these traits (none at all for an input below the
// segment size) is among the inputs that `need` names.
bool lz77_input_need_met(unsigned need, const lz77_segment_traits& traits) {
  switch (need) {
    case LZ77_ANY_INPUT:
      return true;
    case LZ77_INCOMPRESSIBLE_INPUT:
      return traits.incompressible;
    case LZ77_FLAT_INPUT:
      return traits.flat;
    case LZ77_SCATTERED_INPUT:
      return traits.scattered;
    default:
      return false;
  }
}

// True when `kernel` runs on a processor of these traits and one of its
// places is for this family and passes `accept`.
template <class Accept>
bool lz77_has_place(const lz77_kernel& kernel, unsigned traits_of_cpu, unsigned family,
                    Accept accept) {
  if (!lz77_all_set(traits_of_cpu, kernel.needs.runs_on)) {
    return false;
  }
  for (int i = 0; i < kernel.needs.place_count; ++i) {
    const lz77_kernel_place& place = kernel.needs.places[i];
    if (lz77_place_is_for(place, family) && accept(place)) {
      return true;
    }
  }
  return false;
}

// True when `kernel` is chosen for a processor of these traits and this
// family on a segment of these traits.
bool lz77_row_met(const lz77_kernel& kernel, unsigned traits_of_cpu, unsigned family,
                  const lz77_segment_traits& traits) {
  return lz77_has_place(kernel, traits_of_cpu, family, [&](const lz77_kernel_place& place) {
    return lz77_input_need_met(place.input, traits);
  });
}

// True when `kernel` runs on a processor of these traits and has a place
// for its family that needs something of the input.
bool lz77_row_reads_input(const lz77_kernel& kernel, unsigned traits_of_cpu, unsigned family) {
  return lz77_has_place(kernel, traits_of_cpu, family, [](const lz77_kernel_place& place) {
    return place.input != LZ77_ANY_INPUT;
  });
}

// Whether a piece's Σp² is below 1/25, in integers and exactly, from the
// sum of the squares of its byte values' counts.
bool lz77_piece_is_flat(std::uint64_t squares) {
  constexpr auto piece = static_cast<std::uint64_t>(LZ77_SAMPLE_PIECE_BYTES);
  return squares * 25 < piece * piece;
}

// Whether a piece's Σp² is below 1/36, in integers and exactly.
bool lz77_piece_is_scattered(std::uint64_t squares) {
  constexpr auto piece = static_cast<std::uint64_t>(LZ77_SAMPLE_PIECE_BYTES);
  return squares * 36 < piece * piece;
}

// Whether a piece is one byte value over and over: the sum of the squares
// of its counts reaches the piece's length squared only then.
bool lz77_piece_is_repeated(std::uint64_t squares) {
  constexpr auto piece = static_cast<std::uint64_t>(LZ77_SAMPLE_PIECE_BYTES);
  return squares == piece * piece;
}

// True for the bytes of text: tab, line feed, carriage return and
// 0x20-0x7E.
constexpr bool lz77_is_text_byte(int value) {
  return value == '\t' || value == '\n' || value == '\r' || (value >= 0x20 && value < 0x7F);
}

// A sample's counts, kept up as its pieces are counted: each byte value's
// count, the sum of the squares of those counts, and the bytes other than
// text's. Kept up byte by byte, so that nothing is summed over the 256
// values afterwards.
struct lz77_sample_counts {
  std::uint16_t totals[256];
  std::uint64_t squares;
  lz77_size other_bytes;
};

// Adds k bytes of `value` to the counts: its square grows by
// (c + k)² - c² = 2ck + k².
void lz77_count_bytes(lz77_sample_counts* counts, std::uint8_t value, unsigned k) {
  const std::uint64_t before = counts->totals[value];
  counts->squares += 2 * before * k + std::uint64_t{k} * k;
  counts->totals[value] = static_cast<std::uint16_t>(before + k);
  counts->other_bytes += lz77_is_text_byte(value) ? 0 : static_cast<lz77_size>(k);
}

// The sum of the squares of the counts of each byte value in
// piece[0 .. LZ77_SAMPLE_PIECE_BYTES), each byte added to `sample` as
// well; reads those bytes alone. Each byte adds 2c + 1 for the c before
// it of its value: (c + 1)² - c². A piece of one value repeated (zeros,
// padding) is counted at once: there every increment would wait on the
// store of the one before, which cost a segment of zeros about 4% of its
// encode on Zen 4.
std::uint64_t lz77_piece_squares(const std::uint8_t* piece, lz77_sample_counts* sample) {
  // The piece against itself one byte on: equal where every byte is.
  if (std::memcmp(piece, piece + 1, LZ77_SAMPLE_PIECE_BYTES - 1) == 0) {
    lz77_count_bytes(sample, piece[0], LZ77_SAMPLE_PIECE_BYTES);
    return static_cast<std::uint64_t>(LZ77_SAMPLE_PIECE_BYTES) * LZ77_SAMPLE_PIECE_BYTES;
  }
  std::uint8_t counts[256] = {};
  std::uint64_t squares = 0;
  for (lz77_size i = 0; i < LZ77_SAMPLE_PIECE_BYTES; ++i) {
    const std::uint8_t value = piece[i];
    squares += 2u * counts[value] + 1u;
    ++counts[value];
    lz77_count_bytes(sample, value, 1);
  }
  return squares;
}

}  // namespace

static_assert(
    [] {
      for (const lz77_kernel& kernel : LZ77_MATCH_KERNEL_TABLE) {
        if (kernel.needs.place_count < 1 || kernel.needs.place_count > LZ77_MAX_KERNEL_PLACES) {
          return false;
        }
      }
      return true;
    }(),
    "every row is chosen in one place at least, and its places fit");

lz77_size lz77_segment_count(lz77_size n) { return n / LZ77_SEGMENT_BYTES; }

lz77_size lz77_segment_end(lz77_size n, lz77_size k) {
  assert(0 <= k && k < lz77_segment_count(n));
  return k + 1 == lz77_segment_count(n) ? n : (k + 1) * LZ77_SEGMENT_BYTES;
}

lz77_segment_traits lz77_segment_sample(const std::uint8_t* segment, lz77_size length) {
  static_assert(LZ77_SAMPLE_PIECE_BYTES <= 255 && LZ77_SAMPLE_BYTES <= 0xFFFF,
                "a piece's counts fit 8 bits, the sample's 16");
  static_assert(LZ77_SAMPLE_PIECES * LZ77_SAMPLE_PIECE_BYTES <= LZ77_SEGMENT_BYTES,
                "the pieces lie apart inside every segment");
  assert(length >= LZ77_SEGMENT_BYTES);
  // Piece i at i * (length / 16): the last one ends at or below `length`.
  const lz77_size stride = length / LZ77_SAMPLE_PIECES;
  lz77_sample_counts sample{};
  int flat_pieces = 0;
  int scattered_pieces = 0;
  int repeated_pieces = 0;
  for (int i = 0; i < LZ77_SAMPLE_PIECES; ++i) {
    const std::uint64_t squares = lz77_piece_squares(segment + i * stride, &sample);
    flat_pieces += lz77_piece_is_flat(squares) ? 1 : 0;
    scattered_pieces += lz77_piece_is_scattered(squares) ? 1 : 0;
    repeated_pieces += lz77_piece_is_repeated(squares) ? 1 : 0;
  }
  const std::uint64_t squares = sample.squares;
  const lz77_size other_bytes = sample.other_bytes;
  constexpr auto sample_squared =
      static_cast<std::uint64_t>(LZ77_SAMPLE_BYTES) * static_cast<std::uint64_t>(LZ77_SAMPLE_BYTES);
  lz77_segment_traits traits{};
  traits.incompressible = squares * 100 < sample_squared;
  traits.flat = 2 * flat_pieces >= LZ77_SAMPLE_PIECES;
  traits.scattered = 2 * scattered_pieces >= LZ77_SAMPLE_PIECES;
  traits.repeated = repeated_pieces == LZ77_SAMPLE_PIECES;
  traits.text = squares * 30 >= sample_squared && squares * 4 < sample_squared &&
                other_bytes * 32 <= LZ77_SAMPLE_BYTES;
  return traits;
}

lz77_segment_traits lz77_first_segment_traits(const std::uint8_t* input, lz77_size n) {
  if (lz77_segment_count(n) == 0) {
    return {};
  }
  return lz77_segment_sample(input, lz77_segment_end(n, 0));
}

bool lz77_kernel_runs_on(const lz77_kernel& kernel, const lz77_cpu_description& cpu) {
  return lz77_all_set(lz77_cpu_traits(cpu), kernel.needs.runs_on);
}

lz77_kernel lz77_choose_kernel_for(const lz77_kernel_table& table, const lz77_cpu_description& cpu,
                                   const lz77_segment_traits& traits) {
  const unsigned traits_of_cpu = lz77_cpu_traits(cpu);
  for (const lz77_kernel& kernel : table) {
    if (lz77_row_met(kernel, traits_of_cpu, cpu.family, traits)) {
      return kernel;
    }
  }
  // The last row needs nothing, so the loop has returned.
  assert(false);
  return table.back();
}

lz77_kernel lz77_choose_kernel(const lz77_kernel_table& table, const lz77_cpu_description& cpu,
                               const std::uint8_t* input, lz77_size n) {
  // The sample is read only where a row that the processor meets needs
  // something of the input, and only from the segment size on.
  if (lz77_segment_count(n) == 0) {
    return lz77_choose_kernel_for(table, cpu, lz77_segment_traits{});
  }
  const unsigned traits_of_cpu = lz77_cpu_traits(cpu);
  for (const lz77_kernel& kernel : table) {
    if (lz77_row_reads_input(kernel, traits_of_cpu, cpu.family)) {
      return lz77_choose_kernel_for(table, cpu, lz77_first_segment_traits(input, n));
    }
  }
  return lz77_choose_kernel_for(table, cpu, lz77_segment_traits{});
}

lz77_way lz77_way_for(const lz77_segment_traits& traits, lz77_group_rule rule) {
  if (traits.repeated) {
    return LZ77_RUNS;
  }
  return traits.text || rule == LZ77_BLOCKS_PAY ? LZ77_BLOCKS : LZ77_GROUPS;
}

lz77_segment_choice lz77_choose_segment(const lz77_kernel_table& table,
                                        const lz77_cpu_description& cpu,
                                        const std::uint8_t* input, lz77_size start,
                                        lz77_size end) {
  const lz77_segment_traits traits = lz77_segment_sample(input + start, end - start);
  const lz77_kernel kernel = lz77_choose_kernel_for(table, cpu, traits);
  return {kernel, lz77_way_for(traits, kernel.group_rule)};
}

lz77_cpu_description lz77_processor_for([[maybe_unused]] lz77_size n, bool* described) {
  lz77_cpu_description cpu{};
  *described = true;
#if defined(LZ77_HAVE_X86_KERNELS)
  if (!lz77_cpu_from_loader(&cpu)) {
    if (n < LZ77_PROBE_MIN_BYTES) {
      *described = false;
      return cpu;
    }
    cpu = lz77_cpu_probe();
  }
#endif
  return cpu;
}

lz77_kernel lz77_select_kernel(const std::uint8_t* input, lz77_size n) {
#if defined(LZ77_HAVE_X86_KERNELS)
  static_assert(LZ77_MATCH_KERNEL_TABLE.back().find_match == lz77_find_match_sse2,
                "SSE2, which every x86-64 processor runs, is the last row");
#endif
  bool described = false;
  const lz77_cpu_description cpu = lz77_processor_for(n, &described);
  if (!described) {
    return LZ77_MATCH_KERNEL_TABLE.back();
  }
  return lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, cpu, input, n);
}

lz77_match_kernel lz77_select_match_kernel(const std::uint8_t* input, lz77_size n) {
  return lz77_select_kernel(input, n).find_match;
}

lz77_match lz77_find_match(const std::uint8_t* input, lz77_size n, lz77_size position) {
  assert(0 <= position && position < n);
  return lz77_select_match_kernel(input, n)(input, n, position);
}
