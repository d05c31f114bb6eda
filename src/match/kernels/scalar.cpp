// The portable match search kernel: eight candidates per step in one 64-bit
// word. Correct on every processor and either byte order.
#include <bit>

#include "lz77_encode.h"
#include "match/table.h"
#include "match/loops.h"
#include "match/scan.h"

namespace {

// Eight bytes with the first byte in memory as the lowest byte, whatever
// the processor's byte order.
std::uint64_t lz77_load_lanes(const std::uint8_t* p) {
  const auto word = lz77_load<std::uint64_t>(p);
  if constexpr (std::endian::native == std::endian::big) {
    return __builtin_bswap64(word);
  }
  return word;
}

struct lz77_word_lanes : lz77_lanes_defaults {
  static constexpr lz77_size WIDTH = 8;
  // Where a load of 8 bytes never crosses a cache line.
  static constexpr lz77_size ALIGN = 8;
  using Splat = std::uint64_t;
  // The high bit of a byte is set where a candidate may have passed.
  using Hits = std::uint64_t;
  using Filter = lz77_block_filter<lz77_word_lanes>;
  static constexpr std::uint64_t ONES = 0x0101010101010101;
  static constexpr std::uint64_t HIGHS = 0x8080808080808080;
  static Splat splat(std::uint8_t byte) { return byte * ONES; }
  // The high bit of every zero byte of `diff`, and sometimes of a byte
  // above one (the borrow): extra survivors, which verification drops.
  static std::uint64_t zero_bytes(std::uint64_t diff) { return (diff - ONES) & ~diff & HIGHS; }
  // A byte of `diff` is zero where all three compares agree. The multiply
  // gathers the eight high bits, shifted down to bit 0 of their bytes,
  // into the top byte, lane i at bit i; no two partial products meet.
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t diff = (lz77_load_lanes(at) ^ f.first) |
                               (lz77_load_lanes(at + f.best - 1) ^ f.before_decider) |
                               (lz77_load_lanes(at + f.best) ^ f.decider);
    return ((zero_bytes(diff) >> 7) * 0x0102040810204080) >> 56;
  }
  // Bytes 0 and 2 of the 8 candidates from `at`. Whether any passed does
  // not depend on the order of the lanes, so the words are taken as they
  // load, on either byte order. Reads at[0 .. 10).
  static Hits pair_hits(const std::uint8_t* at, const Filter& f) {
    return zero_bytes((lz77_load<std::uint64_t>(at) ^ f.first) |
                      (lz77_load<std::uint64_t>(at + 2) ^ f.decider));
  }
  // The number of the 8 lanes from `at` that hold `byte` (or a little
  // more, by the borrow). Each byte of the zero-byte test holds one bit at
  // most, so shifted down it is 0 or 1, and the multiply by ONES sums the
  // eight into the top byte (at most 8, no carry): no popcount, which on
  // x86-64 without the instruction is a library call.
  static int count_equal(const std::uint8_t* at, Splat byte) {
    const std::uint64_t lanes = zero_bytes(lz77_load<std::uint64_t>(at) ^ byte) >> 7;
    return static_cast<int>((lanes * ONES) >> 56);
  }
  static Hits merge(Hits a, Hits b) { return a | b; }
  static bool any(Hits hits) { return hits != 0; }
};

}  // namespace

lz77_match lz77_find_match_scalar(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_word_lanes>(input, n, position);
}

bool lz77_compress_scalar(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_word_lanes>(input, n, out, lz77_compress_span_scalar);
}

bool lz77_compress_span_scalar(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                               lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_word_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_scalar(const std::uint8_t* input, lz77_size n,
                                       const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_word_lanes>(input, n, current);
}
