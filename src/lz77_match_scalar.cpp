// The portable match search kernel: eight candidates per step in one 64-bit
// word. Correct on every processor and either byte order.
#include <bit>

#include "lz77_match_kernels.h"
#include "lz77_match_scan.h"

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

struct lz77_word_lanes {
  static constexpr lz77_size WIDTH = 8;
  // survivors() reads at[0 .. best + SPAN).
  static constexpr lz77_size SPAN = WIDTH;
  using Splat = std::uint64_t;
  using Filter = lz77_block_filter<lz77_word_lanes>;
  static constexpr std::uint64_t ONES = 0x0101010101010101;
  static constexpr std::uint64_t HIGHS = 0x8080808080808080;
  static Splat splat(std::uint8_t byte) { return byte * ONES; }
  // A byte of `diff` is zero where all three compares agree. The borrow
  // trick sets the high bit of every zero byte, and sometimes of a byte
  // above one: extra survivors, which verification drops. The multiply
  // gathers the eight high bits, shifted down to bit 0 of their bytes,
  // into the top byte, lane i at bit i; no two partial products meet.
  static std::uint64_t survivors(const std::uint8_t* at, const Filter& f) {
    const std::uint64_t diff = (lz77_load_lanes(at) ^ f.first) |
                               (lz77_load_lanes(at + f.best - 1) ^ f.before_decider) |
                               (lz77_load_lanes(at + f.best) ^ f.decider);
    const std::uint64_t zero = (diff - ONES) & ~diff & HIGHS;
    return ((zero >> 7) * 0x0102040810204080) >> 56;
  }
};

}  // namespace

lz77_match lz77_find_match_scalar(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_word_lanes>(input, n, position);
}
