// The window scan that every match search kernel shares, written once over
// a "lanes" type that tests a block of consecutive candidates at a time.
//
// Included by one translation unit per kernel, each compiled for its own
// instruction set. Everything here has internal linkage and uses no library
// code (its one concept makes none), so no out-of-line copy built for one instruction set can be
// picked by the linker for another.
#pragma once

#include <bit>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <cstring>

#include "lz77.h"
#include "lz77_encode.h"
#include "match/table.h"

namespace {

inline lz77_size lz77_smaller(lz77_size a, lz77_size b) { return a < b ? a : b; }

template <class Word>
inline Word lz77_load(const std::uint8_t* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The index of the lowest set bit of a non-zero word. A builtin rather
// than std::countr_zero, for the reason given at the top of this file.
inline lz77_size lz77_lowest_set_bit(std::uint64_t word) { return __builtin_ctzll(word); }

// The number of leading bytes, 0 to `cap`, in which a and b agree, for
// sizeof(Word) <= cap <= 2 * sizeof(Word), on a little-endian processor.
// Reads a[0 .. cap) and b[0 .. cap), nothing else.
//
// The first byte in memory is the lowest byte of a loaded word, so the
// lowest set bit of a XOR of two words marks the first difference. A second
// load, flush with the end of the range, overlaps the first and covers the
// rest without reading past `cap`.
template <class Word>
inline lz77_size lz77_common_prefix_in_words(const std::uint8_t* a, const std::uint8_t* b,
                                             lz77_size cap) {
  constexpr lz77_size size = sizeof(Word);
  const Word head = lz77_load<Word>(a) ^ lz77_load<Word>(b);
  if (head != 0) {
    return lz77_lowest_set_bit(head) >> 3;
  }
  const Word tail = lz77_load<Word>(a + cap - size) ^ lz77_load<Word>(b + cap - size);
  return tail == 0 ? cap : cap - size + (lz77_lowest_set_bit(tail) >> 3);
}

// The number of leading bytes, 0 to `cap`, in which a and b agree, for
// 1 <= cap <= 15. Reads a[0 .. cap) and b[0 .. cap), nothing else.
inline lz77_size lz77_common_prefix(const std::uint8_t* a, const std::uint8_t* b, lz77_size cap) {
  if constexpr (std::endian::native == std::endian::little) {
    if (cap >= 8) {
      return lz77_common_prefix_in_words<std::uint64_t>(a, b, cap);
    }
    if (cap >= 4) {
      return lz77_common_prefix_in_words<std::uint32_t>(a, b, cap);
    }
  }
  lz77_size agreed = 0;
  while (agreed < cap && a[agreed] == b[agreed]) {
    ++agreed;
  }
  return agreed;
}

// True when a and b agree on all `count` bytes, for 1 <= count <= 15.
// Reads a[0 .. count) and b[0 .. count), nothing else.
//
// From 8 bytes on, two words, the second flush with the end of the range;
// the second is loaded only where the first agrees. Whether two words are
// equal does not depend on the byte order.
inline bool lz77_agrees_on(const std::uint8_t* a, const std::uint8_t* b, lz77_size count) {
  if (count >= 8) {
    return lz77_load<std::uint64_t>(a) == lz77_load<std::uint64_t>(b) &&
           lz77_load<std::uint64_t>(a + count - 8) == lz77_load<std::uint64_t>(b + count - 8);
  }
  return lz77_common_prefix(a, b, count) == count;
}

// What every block of candidates is tested against while the best usable
// length is `best`: byte 0 of the current string and the two bytes that
// end a longer match, best - 1 and best, each splat across the lanes. The
// scan makes a new one whenever `best` grows.
//
// Named by the lanes type, not by its Splat: a vector type loses its
// attributes as a template argument.
template <class Lanes>
struct lz77_block_filter {
  typename Lanes::Splat first;           // current[0]
  typename Lanes::Splat before_decider;  // current[best - 1]
  typename Lanes::Splat decider;         // current[best]
  lz77_size best;
};

// The tuning that every lanes type takes unless it declares its own,
// which it does only where the benchmark measured its own value faster
// (the figures: docs/kernels.md, "The lanes contract"): avx512bw-words
// declares GROUP 8, no kernel another PAIR_LIMIT.
struct lz77_lanes_defaults {
  // Blocks per branch while the three-byte phase passes over groups.
  static constexpr int GROUP = 4;
  // The count of the first block's bytes 0 and 2 from which they are
  // frequent (lz77_pairs_are_frequent).
  static constexpr int PAIR_LIMIT = 8;
  // Where the candidates that a group test at `at` covers begin, from
  // `at`: 0 for a test of bytes 0 and 2 (pair_hits).
  static constexpr lz77_size GROUP_OFFSET = 0;
  // Whether a long window goes to the groups at once, from its first
  // candidate, without the first block's three-byte test and the count.
  static constexpr bool GROUPS_FIRST = false;
  // How many bytes past at[best + WIDTH) survivors(at, filter) may read.
  static constexpr lz77_size READ_AHEAD = 0;
};

// What a lanes type gives the scan, with `filter` a Filter. Every kernel
// is one such type over lz77_scan_window, and its exactness rests on these
// guarantees alone:
// each test may let through candidates that fail (verification or the
// block-by-block test drops them), never drop one that passes.
//
// - Filter: lz77_block_filter of the lanes type itself, or of the lanes
//   type it derives from to change one of its tests, so that the tests it
//   keeps take the filter that the scan makes.
// - WIDTH, the candidates of a block: 1 to 64, the bits of one mask.
// - ALIGN, a power of two that divides WIDTH, at which a block's load of
//   byte 0 crosses no cache line. At most WIDTH, so that the first aligned
//   group, at most ALIGN - 1 below the candidate after the first block,
//   still starts above that block's first candidate.
// - GROUP (at least 1), the blocks tested per branch while passing over
//   groups, and PAIR_LIMIT (at least 1): from lz77_lanes_defaults unless
//   measured otherwise.
// - splat(byte): a `Splat` with `byte` in every lane.
// - survivors(at, filter): a 64-bit mask whose bit i is set when at[i] ==
//   first, at[best - 1 + i] == before_decider and at[best + i] == decider;
//   extra set bits are allowed, missing ones are not. Reads at[0 .. best +
//   WIDTH + READ_AHEAD).
// - READ_AHEAD, 0 from lz77_lanes_defaults: where it is not, the block
//   tests read past what the scan's bounds below allow, and the scan may
//   run only at positions below lz77_reads_ahead_end.
// - pair_hits(at, filter), of a type `Hits`: which of the WIDTH candidates
//   from `at` may agree on at[i] == first and at[i + 2] == decider, for
//   merge(hits, hits) to join and any(hits) to tell whether one does. Reads
//   at[0 .. WIDTH + 2).
// - group_has_pairs(at, filter), optional, with GROUP_OFFSET, 0 or -1 (0
//   from lz77_lanes_defaults, and always where the type has none): whether
//   the GROUP * WIDTH candidates from at + GROUP_OFFSET may hold one that
//   agrees with the current string on its three bytes (first,
//   before_decider and decider, best being 2). Reads at[0 .. GROUP * WIDTH
//   + 2). A lanes type declares it where one pass over the whole group
//   costs less than GROUP passes of pair_hits (each byte loaded once, say,
//   at an `at` that is a multiple of ALIGN); it must answer correctly at
//   any `at`.
//   What these two tests must keep and may let through is stated once,
//   with why passing over groups is then exact, at
//   lz77_skip_pairless_groups.
// - half_group_has_pairs(at, filter), optional, beside group_has_pairs
//   and with GROUP even: the same test of the GROUP / 2 * WIDTH
//   candidates from at + GROUP_OFFSET alone, for the candidates after the
//   last whole group. Reads at[0 .. GROUP / 2 * WIDTH + 2).
// - GROUPS_FIRST, false from lz77_lanes_defaults: true where a long
//   window is to pass over groups from its first candidate on, without the
//   first block's test and the count (for a kernel that runs only on
//   segments taken for flat, where that block and the count almost never
//   find anything). The first group then starts at the
//   multiple of ALIGN at or below that candidate, wherever that lies
//   inside the input (lz77_groups_fit_from).
// - count_equal(at, byte): about how many of at[0 .. WIDTH) equal `byte`
//   (it chooses only the faster of two exact passes). Reads at[0 .. WIDTH).
template <class Lanes>
concept lz77_lanes =
    std::same_as<decltype(Lanes::Filter::first), typename Lanes::Splat> && Lanes::WIDTH >= 1 &&
    Lanes::WIDTH <= 64 && Lanes::ALIGN >= 1 &&
    (Lanes::ALIGN & (Lanes::ALIGN - 1)) == 0 && Lanes::ALIGN <= Lanes::WIDTH &&
    Lanes::WIDTH % Lanes::ALIGN == 0 && Lanes::GROUP >= 1 && Lanes::PAIR_LIMIT >= 1 &&
    (Lanes::GROUP_OFFSET == 0 || Lanes::GROUP_OFFSET == -1) &&
    requires(const std::uint8_t* at, std::uint8_t byte, typename Lanes::Splat splat,
             typename Lanes::Hits hits, const typename Lanes::Filter& filter) {
      { Lanes::splat(byte) } -> std::same_as<typename Lanes::Splat>;
      { Lanes::survivors(at, filter) } -> std::same_as<std::uint64_t>;
      { Lanes::pair_hits(at, filter) } -> std::same_as<typename Lanes::Hits>;
      { Lanes::merge(hits, hits) } -> std::same_as<typename Lanes::Hits>;
      { Lanes::any(hits) } -> std::same_as<bool>;
      { Lanes::count_equal(at, splat) } -> std::same_as<int>;
    };

// The filter for `best`, with `first` already splat from current[0].
template <class Lanes>
inline typename Lanes::Filter lz77_filter_for(const std::uint8_t* current,
                                              typename Lanes::Splat first, lz77_size best) {
  return {first, Lanes::splat(current[best - 1]), Lanes::splat(current[best]), best};
}

// The survivors among the fewer than WIDTH candidates block .. last, with
// bit i for candidate block + i. Reads a block of the input's own bytes
// when one fits: input[last - WIDTH + 1 .. last + best], or else
// input[block .. block + best + WIDTH) when that ends below n (its lanes
// past `last` see current bytes and are dropped). Only an input shorter
// than about two blocks has neither; its bytes input[block .. last + best]
// are copied into a zero-padded block. The copy costs a failed store
// forwarding, so it is the last resort.
//
// Always inline: on text many passes end here, and a call would take the
// filter through memory.
template <class Lanes>
[[gnu::always_inline]] inline std::uint64_t lz77_survivors_of_tail(
    const std::uint8_t* input, lz77_size n, lz77_size block, lz77_size last,
    const typename Lanes::Filter& filter) {
  constexpr lz77_size width = Lanes::WIDTH;
  const lz77_size best = filter.best;
  const lz77_size tail = last - width + 1;
  assert(0 <= block && block <= last && last - block < width && best + last < n);
  if (tail >= 0) {
    assert(tail + best + width <= n);
    // The block that ends at `last`, less its lanes below `block`, which
    // have been tested already.
    return Lanes::survivors(input + tail, filter) >> (block - tail);
  }
  const std::uint64_t lanes = (std::uint64_t{1} << (last - block + 1)) - 1;
  if (block + best + width <= n) {
    return Lanes::survivors(input + block, filter) & lanes;
  }
  std::uint8_t copy[LZ77_MATCH_LIMIT + width + Lanes::READ_AHEAD] = {};
  assert(best + width + Lanes::READ_AHEAD <= static_cast<lz77_size>(sizeof copy));
  std::memcpy(copy, input + block, static_cast<std::size_t>(last + best + 1 - block));
  return Lanes::survivors(copy, filter) & lanes;
}

// The survivors of the whole block of WIDTH candidates from `block`, all
// of which leave room for best + 1 bytes before `position`. Reads
// input[block .. block + best + WIDTH), which ends at or below `position`.
template <class Lanes>
inline std::uint64_t lz77_block_survivors(const std::uint8_t* input, lz77_size block,
                                          [[maybe_unused]] lz77_size position,
                                          const typename Lanes::Filter& filter) {
  assert(0 <= block && block + filter.best + Lanes::WIDTH <= position);
  return Lanes::survivors(input + block, filter);
}

// The survivors of the first whole block from *block on, that is of WIDTH
// candidates that all end at or below `last`, that has any: returns them
// with *block at the block's first candidate. Returns 0 with *block past
// the last whole block (and at most `last` + 1) when none has any. Reads
// input[*block .. last + best], all below `position`.
//
// The first block is tested alone: on repetitive data the match is often
// there, and a second block tested beside it would be wasted. Then two
// blocks per branch, so that the loop's counter, compare and branch are
// paid once per 2 * WIDTH candidates. Where only the higher of two has
// survivors, they are the result; where the lower one has any, the higher
// is tested again after them, against the best they leave.
template <class Lanes>
inline std::uint64_t lz77_whole_block_survivors(const std::uint8_t* input, lz77_size* block,
                                                lz77_size last, lz77_size position,
                                                const typename Lanes::Filter& filter) {
  constexpr lz77_size width = Lanes::WIDTH;
  lz77_size at = *block;
  std::uint64_t mask = 0;
  if (at + width - 1 <= last) {
    mask = lz77_block_survivors<Lanes>(input, at, position, filter);
    at += mask != 0 ? 0 : width;
  }
  if (mask == 0) {
    while (at + 2 * width - 1 <= last) {
      const std::uint64_t low = lz77_block_survivors<Lanes>(input, at, position, filter);
      const std::uint64_t high = lz77_block_survivors<Lanes>(input, at + width, position, filter);
      if ((low | high) != 0) {
        mask = low != 0 ? low : high;
        at += low != 0 ? 0 : width;
        break;
      }
      at += 2 * width;
    }
  }
  if (mask == 0 && at + width - 1 <= last) {
    mask = lz77_block_survivors<Lanes>(input, at, position, filter);
    at += mask != 0 ? 0 : width;
  }
  *block = at;
  return mask;
}

// The first survivors from *block to `last`, block by block on the filter's
// three bytes: the whole blocks, then the tail after them. Returns them with
// *block at their block's first candidate, or 0 when none is left. Reads
// what lz77_whole_block_survivors and lz77_survivors_of_tail read.
template <class Lanes>
inline std::uint64_t lz77_block_by_block_survivors(const std::uint8_t* input, lz77_size n,
                                                   lz77_size* block, lz77_size last,
                                                   lz77_size position,
                                                   const typename Lanes::Filter& filter) {
  std::uint64_t mask = lz77_whole_block_survivors<Lanes>(input, block, last, position, filter);
  if (mask == 0 && *block <= last) {
    mask = lz77_survivors_of_tail<Lanes>(input, n, *block, last, filter);
  }
  return mask;
}

// True when some candidate of the GROUP * WIDTH from group + GROUP_OFFSET
// may agree with the current string on its three bytes: one branch for
// the group. The lanes type's own group_has_pairs where it has one, else
// its pair_hits of each block from `group`, merged (GROUP_OFFSET is then
// 0). Reads input[group .. group + GROUP * WIDTH + 2).
template <class Lanes>
inline bool lz77_group_has_pairs(const std::uint8_t* input, lz77_size group,
                                 const typename Lanes::Filter& filter) {
  if constexpr (requires { Lanes::group_has_pairs(input, filter); }) {
    return Lanes::group_has_pairs(input + group, filter);
  } else {
    static_assert(Lanes::GROUP_OFFSET == 0, "pair_hits tests the candidates from `group`");
    auto hits = Lanes::pair_hits(input + group, filter);
    for (int k = 1; k < Lanes::GROUP; ++k) {
      hits = Lanes::merge(hits, Lanes::pair_hits(input + group + k * Lanes::WIDTH, filter));
    }
    return Lanes::any(hits);
  }
}

// The three-byte phase passes over groups only in a window of more than
// this many candidates: last - head >= 1024, so 1025 candidates or more,
// from position 1027 on. The groups pay for their extra branch, and for
// the blocks they test again after a hit, only over a long stretch
// without one; shorter windows, and so every short call, keep to the
// block-by-block test.
inline constexpr lz77_size LZ77_PAIR_FILTER_MIN_WINDOW = 1024;

// True when byte 0 and byte 2 of the current string are frequent enough
// in the WIDTH candidates from `block` for a test on those two bytes alone
// to let through, somewhere in the window, candidates that differ in
// byte 1: when the number of the block's lanes that hold byte 0, times the
// number that hold byte 2, scaled to a block of 64, reaches the lanes
// type's PAIR_LIMIT. At 8, about four candidates of a full window are
// expected to agree on both. The first such candidate costs a mispredicted
// branch and hands the rest of the window to the block-by-block test.
// Either answer leads to an exact pass (lz77_skip_pairless_groups says
// why the groups are), so the count need not be exact: it only chooses the
// faster. Reads input[block .. block + WIDTH + 2).
template <class Lanes>
inline bool lz77_pairs_are_frequent(const std::uint8_t* input, lz77_size block,
                                    const typename Lanes::Filter& filter) {
  assert(filter.best == LZ77_MIN_MATCH - 1);
  // Byte 2 addressed as the block test addresses its deciding byte, so
  // that the compiler shares the first block's loads and compares with
  // this count (GCC 12 loads bytes 2 again when written input + block + 2).
  const std::uint8_t* const at = input + block;
  const int firsts = Lanes::count_equal(at, filter.first);
  const int thirds = Lanes::count_equal(at + filter.best, filter.decider);
  constexpr int lanes = static_cast<int>(Lanes::WIDTH);
  return firsts * thirds * 4096 >= Lanes::PAIR_LIMIT * lanes * lanes;
}

// True when some candidate from `at` to `tail` + WIDTH - 1 may agree on
// byte 0 and byte 2: the blocks from `at` in steps of WIDTH that start
// below `tail`, and the block at `tail`, all joined for one branch. With
// `at` a multiple of ALIGN, only the block at `tail` loads byte 0 across a
// cache line (at one below, after groups whose GROUP_OFFSET is -1, half
// the loads do). Reads at[0 .. tail - at + WIDTH + 2).
template <class Lanes>
inline bool lz77_rest_has_pairs(const std::uint8_t* at, const std::uint8_t* tail,
                                const typename Lanes::Filter& filter) {
  auto hits = Lanes::pair_hits(tail, filter);
  for (; at < tail; at += Lanes::WIDTH) {
    hits = Lanes::merge(hits, Lanes::pair_hits(at, filter));
  }
  return Lanes::any(hits);
}

// The first candidate from `from` on that the three-byte phase has to test
// block by block, or last + 1 when none of from .. last agrees with the
// current string on its three bytes. The window starts at `head`: either
// the block from `head` was tested before, and `from` is the candidate
// after it, or (GROUPS_FIRST) `from` is `head` itself, and the multiple of
// ALIGN at or below it lies inside the input. Reads input[from - ALIGN + 1
// .. last + 2].
//
// Groups of GROUP blocks, one branch each, from an address that is a
// multiple of ALIGN, so that no load of byte 0 crosses a cache line. A
// group tested at `at` covers the GROUP * WIDTH candidates from at +
// GROUP_OFFSET (one below `at` for a test of 16-bit words, whose word at
// `at` holds bytes 1 and 2 of candidate at - 1). The first group starts
// inside the input and covers `from`; its candidates below `from` passed
// already, or lie below the window. Where the lanes type has
// half_group_has_pairs, half groups follow the last whole group as long
// as one fits, one branch each. The fewer than a group (or half a group)
// of candidates after them, from the first that none covered, are tested
// with one more branch: the blocks that follow in steps of WIDTH and
// start below the block flush with `last`, and that block, whose lower
// lanes passed already (lz77_rest_has_pairs). A search that finds nothing
// never leaves the groups. A whole group flush with
// `last` in their place tests again the lanes that the groups passed (in a
// full window of 64-lane blocks, 36 to 67 of its 256) and loads byte 0
// across a line at every other load; it cost a random position about 2
// cycles more on Zen 4 (docs/kernels.md).
//
// Why passing over a group is exact. What a test may let through and must
// never drop: pair_hits keeps every candidate that agrees on byte 0 and
// byte 2, and a lanes type's group_has_pairs every candidate of its group
// that agrees on all three bytes (the word test: an even candidate of the
// group agrees on bytes 0-1, an odd one on bytes 1-2); either may let
// through candidates that fail. A candidate that matches three bytes
// passes both, so a group or block without a hit holds no candidate that
// the block-by-block test would keep. Every candidate of from .. last
// lies in some group or block that is tested: the groups, then the half
// groups, consecutive from the first, cover from .. up to the last one's
// last candidate, the blocks after them from the next candidate up to the
// block flush with `last` at least, and that block the rest up to `last`.
// A hit in a group or half group hands over at its first candidate, or at
// `from` in the first one, and a hit after them at the first candidate
// they left, or at `from`; every candidate from there on is tested on all
// three bytes again: a hit that proves false costs time, never a match.
// Candidates below `from` that a group or block tests again passed the
// head block already, or lie below the window; a hit among them hands
// over at `from`, above them.
template <class Lanes>
inline lz77_size lz77_skip_pairless_groups(const std::uint8_t* input,
                                           [[maybe_unused]] lz77_size head, lz77_size from,
                                           lz77_size last,
                                           const typename Lanes::Filter& filter) {
  constexpr lz77_size span = Lanes::GROUP * Lanes::WIDTH;
  // The groups run only in windows of more than
  // LZ77_PAIR_FILTER_MIN_WINDOW candidates, so `end` below lies above
  // `input`.
  static_assert(span <= LZ77_PAIR_FILTER_MIN_WINDOW);
  assert(last - span + 1 > head);
  const auto misalignment =
      static_cast<lz77_size>(reinterpret_cast<std::uintptr_t>(input + from) % Lanes::ALIGN);
  lz77_size group = from - misalignment;
  assert(0 <= group && group <= from);
  assert(head < group || (Lanes::GROUPS_FIRST && from == head));
  // One pointer for the loop's counter, compare and load addresses; `end`
  // is the last group that ends at or below `last`, and lies above `input`.
  const std::uint8_t* at = input + group;
  const std::uint8_t* const end = input + (last - span + 1);
  for (; at <= end; at += span) {
    if (lz77_group_has_pairs<Lanes>(at, 0, filter)) {
      const lz77_size hit = at - input + Lanes::GROUP_OFFSET;
      return hit > from ? hit : from;
    }
  }
  if constexpr (requires { Lanes::half_group_has_pairs(at, filter); }) {
    static_assert(Lanes::GROUP % 2 == 0);
    constexpr lz77_size half = span / 2;
    // The last half group that ends at or below `last`.
    const std::uint8_t* const half_end = input + (last - half + 1);
    for (; at <= half_end; at += half) {
      if (Lanes::half_group_has_pairs(at, filter)) {
        const lz77_size hit = at - input + Lanes::GROUP_OFFSET;
        return hit > from ? hit : from;
      }
    }
  }
  // The first candidate that no group covered; `rest` is the first of
  // them in the window and at or above `from`.
  group = at - input + Lanes::GROUP_OFFSET;
  const lz77_size rest = group > from ? group : from;
  // The block flush with `last`; above `head`, as the window holds more
  // than a group.
  const lz77_size tail = last - Lanes::WIDTH + 1;
  assert(tail > head);
  if (rest > last || !lz77_rest_has_pairs<Lanes>(input + group, input + tail, filter)) {
    return last + 1;
  }
  return rest;
}

// The group loop alone, for the benchmark: the three-byte phase's pass
// over input[0 .. n) for the three bytes at `current`, from candidate WIDTH
// to candidate n - 3, as a long window without a match passes over it.
// Returns how many candidates it passed over before the one it would hand
// to the block-by-block test: all n - 2 - WIDTH where none agrees on bytes
// 0 and 2 (nor, for a test of words, on bytes 0-1 or 1-2). Requires n >
// GROUP * WIDTH + 2, so that a whole group ending at candidate n - 3 lies
// above candidate 0, as the groups require; reads input[0 .. n) and
// current[0 .. 3).
template <class Lanes>
lz77_size lz77_pass_over_groups(const std::uint8_t* input, lz77_size n,
                                const std::uint8_t* current) {
  constexpr lz77_size from = Lanes::WIDTH;
  assert(n > Lanes::GROUP * Lanes::WIDTH + 2);
  const typename Lanes::Filter filter =
      lz77_filter_for<Lanes>(current, Lanes::splat(current[0]), LZ77_MIN_MATCH - 1);
  return lz77_skip_pairless_groups<Lanes>(input, 0, from, n - 3, filter) - from;
}

// True when the multiple of ALIGN at or below candidate `head` lies inside
// the input, so that groups may start there: everywhere but in the first
// ALIGN - 1 candidates of a misaligned input. Reads nothing.
template <class Lanes>
inline bool lz77_groups_fit_from(const std::uint8_t* input, lz77_size head) {
  const auto misalignment =
      static_cast<lz77_size>(reinterpret_cast<std::uintptr_t>(input + head) % Lanes::ALIGN);
  return misalignment <= head;
}

// The first survivors of the three-byte phase (best 2) from *block to
// `last`, under the same contract as a whole-block search and its tail
// together: returns them with *block at their block's first candidate, or
// 0 when no candidate up to `last` agrees on three bytes. Reads
// input[*block .. last + 2], below `position`, and current bytes below n.
//
// A short window is tested block by block on all three bytes. In a long
// one the first block is tested so, alone: on repetitive data the match is
// there. What it holds then chooses how to go on. Where byte 0 and byte 2
// are frequent in it (as in text), block by block as before. Elsewhere the
// groups that hold no candidate agreeing on both bytes are passed over,
// and the block-by-block test takes the rest of the window from the first
// group that holds one. A lanes type with GROUPS_FIRST passes over groups
// from the window's first candidate, with neither that block's test nor
// the count, wherever the groups fit there (lz77_groups_fit_from). Without
// `Groups` (a segment whose sample looks like text,
// lz77_segment_traits::text), every window goes block by block.
//
// Always inline, as the scan is: a call per position would take the
// filter through memory.
template <class Lanes, bool Groups>
[[gnu::always_inline]] inline std::uint64_t lz77_three_byte_survivors(
    const std::uint8_t* input, lz77_size n, lz77_size* block, lz77_size last, lz77_size position,
    const typename Lanes::Filter& filter) {
  constexpr lz77_size width = Lanes::WIDTH;
  assert(filter.best == LZ77_MIN_MATCH - 1 && last == position - LZ77_MIN_MATCH);
  const lz77_size head = *block;
  if (Groups && last - head >= LZ77_PAIR_FILTER_MIN_WINDOW) {
    if constexpr (Lanes::GROUPS_FIRST) {
      if (lz77_groups_fit_from<Lanes>(input, head)) {
        *block = lz77_skip_pairless_groups<Lanes>(input, head, head, last, filter);
        if (*block > last) {
          return 0;
        }
        return lz77_block_by_block_survivors<Lanes>(input, n, block, last, position, filter);
      }
    }
    const std::uint64_t mask = lz77_block_survivors<Lanes>(input, head, position, filter);
    if (mask != 0) {
      return mask;
    }
    if (lz77_pairs_are_frequent<Lanes>(input, head, filter)) {
      *block = head + width;
    } else {
      *block = lz77_skip_pairless_groups<Lanes>(input, head, head + width, last, filter);
      if (*block > last) {
        return 0;  // the usual end on data without repeats
      }
    }
  }
  return lz77_block_by_block_survivors<Lanes>(input, n, block, last, position, filter);
}

// True when the window's first candidate, `window_start`, is the match:
// its copy fits `longest` bytes before `position` and agrees on all of
// them. No candidate is usable for more than `longest` bytes, and of
// those that are, this one lies lowest, so the pass over the window would
// keep it and stop there. Only this candidate can end the search so: a
// higher one that agrees on `longest` bytes leaves the lower ones to be
// searched for a copy as long. Reads input[window_start .. window_start +
// longest), below `position`, and input[position .. position + longest).
inline bool lz77_first_candidate_is_longest(const std::uint8_t* input, lz77_size window_start,
                                            lz77_size position, lz77_size longest) {
  return position - window_start >= longest &&
         lz77_agrees_on(input + window_start, input + position, longest);
}

// The end of the positions whose scan, with a lanes type whose block tests
// read READ_AHEAD bytes past their bounds, reads only inside input[0 ..
// n): n itself for a lanes type that reads nothing ahead. Every block that
// the scan tests for a position starts at or below last = position - best
// - 1, and its test reads up to at[best + WIDTH + READ_AHEAD); so every
// read ends at or below position - 1 + WIDTH + READ_AHEAD, inside the input
// wherever position + WIDTH + READ_AHEAD <= n.
template <class Lanes>
constexpr lz77_size lz77_reads_ahead_end(lz77_size n) {
  if constexpr (Lanes::READ_AHEAD == 0) {
    return n;
  }
  const lz77_size end = n - Lanes::WIDTH - Lanes::READ_AHEAD + 1;
  return end > 0 ? end : 0;
}

// The search as one ascending pass over the window. A candidate c is
// usable for min(common prefix, longest, position - c) bytes: its copy has
// to end at or before `position`. Keeping the first candidate of each
// longer usable length gives the longest length and, of that length, the
// lowest source position: the same pair as searching one length at a time.
//
// Once the best usable length is `best`, a candidate can only win by
// agreeing on the first best + 1 bytes. The lanes filter on three of them,
// byte 0 and the last two, best - 1 and best (the byte that decides), and
// only the survivors are verified in full. On text the first and the last
// byte alone let through about four times as many losers, each costing a
// verification and a mispredicted branch, as the third compare costs.
//
// Until the first match, while `best` is 2, lz77_three_byte_survivors
// chooses how to pass over the window (see there); with `Groups` false it
// never passes over groups. With `FirstCandidate`, before any of it, the
// window's first candidate alone may end the search
// (lz77_first_candidate_is_longest): on runs of one value a position then
// costs two words of each string and two branches, and elsewhere a word
// and a branch that pays only where such runs are frequent, so only
// segments whose sample is runs take it (LZ77_RUNS).
//
// `Lanes` is what lz77_lanes states; the scan relies on nothing else.
//
// Reads: source bytes below `position`, and current bytes below n.
//
// Always inline: each kernel's encoding loop (lz77_encode.h) takes it in
// whole, so that a position pays no call, no saving of registers and no
// stack frame of its own.
template <lz77_lanes Lanes, bool Groups = true, bool FirstCandidate = false>
[[gnu::always_inline]] inline lz77_match lz77_scan_window(const std::uint8_t* input, lz77_size n,
                                                          lz77_size position) {
  constexpr lz77_size width = Lanes::WIDTH;
  assert(0 <= position && position < n && position < lz77_reads_ahead_end<Lanes>(n));
  const lz77_size longest = lz77_smaller(LZ77_MATCH_LIMIT - 1, n - position);
  if (longest < LZ77_MIN_MATCH) {
    return {0, 0};
  }
  const std::uint8_t* const current = input + position;
  const lz77_size window_start = position > LZ77_MAX_DISTANCE ? position - LZ77_MAX_DISTANCE : 0;
  if (FirstCandidate && lz77_first_candidate_is_longest(input, window_start, position, longest)) {
    return {longest, position - window_start};
  }
  const auto first = Lanes::splat(current[0]);

  lz77_size best = LZ77_MIN_MATCH - 1;
  lz77_size best_source = 0;
  lz77_size candidate = window_start;
  for (;;) {
    // The highest candidate that still leaves room for best + 1 bytes
    // before `position`; every read of a block below stays under it plus
    // `best`, which is below `position`.
    const lz77_size last = position - best - 1;
    if (candidate > last) {
      break;
    }
    const typename Lanes::Filter filter = lz77_filter_for<Lanes>(current, first, best);
    lz77_size block = candidate;
    std::uint64_t mask =
        best == LZ77_MIN_MATCH - 1
            ? lz77_three_byte_survivors<Lanes, Groups>(input, n, &block, last, position, filter)
            : lz77_block_by_block_survivors<Lanes>(input, n, &block, last, position, filter);
    if (mask == 0) {
      break;
    }
    // Verify the survivors in ascending order. A win raises `best`, and the
    // rest of the block is verified against the new best as it stands.
    for (; mask != 0; mask &= mask - 1) {
      const lz77_size source = block + lz77_lowest_set_bit(mask);
      const lz77_size cap = lz77_smaller(longest, position - source);
      if (cap <= best) {
        break;
      }
      assert(best < cap && cap <= longest && longest <= n - position && source + cap <= position);
      const lz77_size agreed = lz77_common_prefix(input + source, current, cap);
      if (agreed > best) {
        best = agreed;
        best_source = source;
        if (best == longest) {
          return {best, position - best_source};
        }
      }
    }
    candidate = block + width;
  }
  if (best < LZ77_MIN_MATCH) {
    return {0, 0};
  }
  return {best, position - best_source};
}

// A kernel's own encoding loop over one span of positions (lz77_span_kernel):
// lz77_encode_span with this scan inlined, in the way given. Every way
// gives the same stream; the choice only picks the faster.
//
// Each way is a function of its own, so that the compiler lays out and
// allocates each loop as if it were the only one.
template <lz77_lanes Lanes, bool Groups, bool FirstCandidate>
[[gnu::noinline]] bool lz77_span_in_way(const std::uint8_t* input, lz77_size n, lz77_size end,
                                        lz77_loop_state* state, lz77_output* out) {
  return lz77_encode_span(input, n, end, state, out,
                          lz77_scan_window<Lanes, Groups, FirstCandidate>);
}

template <lz77_lanes Lanes>
inline bool lz77_compress_span_over(const std::uint8_t* input, lz77_size n, lz77_size end,
                                    lz77_way way, lz77_loop_state* state, lz77_output* out) {
  switch (way) {
    case LZ77_BLOCKS:
      return lz77_span_in_way<Lanes, false, false>(input, n, end, state, out);
    case LZ77_RUNS:
      return lz77_span_in_way<Lanes, true, true>(input, n, end, state, out);
    case LZ77_GROUPS:
      break;
  }
  return lz77_span_in_way<Lanes, true, false>(input, n, end, state, out);
}

// A kernel's own whole encoding loop (lz77_compress_kernel): below
// LZ77_SEGMENT_BYTES, lz77_encoding_loop with this scan inlined, passing
// over groups on long windows; from there on, `span` (this kernel's
// lz77_compress_span_over) segment by segment, each in the way that its
// own sample chooses (lz77_compress_in_segments).
template <lz77_lanes Lanes>
inline bool lz77_compress_over(const std::uint8_t* input, lz77_size n, lz77_output* out,
                               lz77_span_kernel span) {
  static_assert(Lanes::READ_AHEAD == 0, "every position may be scanned");
  if (n < LZ77_SEGMENT_BYTES) {
    return lz77_encoding_loop(input, n, out, lz77_scan_window<Lanes, true>);
  }
  return lz77_compress_in_segments(input, n, out, span, LZ77_GROUPS_PAY);
}

}  // namespace
