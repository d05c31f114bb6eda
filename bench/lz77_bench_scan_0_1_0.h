// The window scan as release 0.1.0 shipped it: one block of candidates per
// branch, where today's scan tests two. The benchmark times today's kernels
// against the AVX2 kernel over this scan, so this file must never be
// edited, not even to follow a change of the library's own scan or of
// lz77.h: a change here moves the baseline of every ratio the benchmark
// has printed.
//
// Provenance: below this comment, the file is src/lz77_match_scan.h as of
// commit 012e6b0 (unchanged there since 217a144), the main line just before
// the AVX-512 kernels were merged; only the comment on lz77_lowest_set_bit
// differs, since the reason it cited was in the header comment replaced
// here. The library's later one-block scan was the same code with the
// asserts and static_asserts of its contracts added; this copy has none.
//
// Included only by lz77_bench_avx2_0_1_0.cpp. Everything here has internal
// linkage, so it cannot clash with the library's own scan, and it uses no
// library template, so no out-of-line copy of one built with -mavx2 can be
// picked by the linker for code built without it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lz77.h"

namespace {

inline lz77_size lz77_smaller(lz77_size a, lz77_size b) { return a < b ? a : b; }

template <class Word>
inline Word lz77_load(const std::uint8_t* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The index of the lowest set bit of a non-zero word. A builtin rather
// than std::countr_zero, which is a library template (see the top of this
// file).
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

// The survivors among the fewer than WIDTH candidates block .. last, with
// bit i for candidate block + i. Reads a block of the input's own bytes
// when one fits: input[last - WIDTH + 1 .. last + best], or else
// input[block .. block + best + WIDTH) when that ends below n (its lanes
// past `last` see current bytes and are dropped). Only an input shorter
// than about two blocks has neither; its bytes input[block .. last + best]
// are copied into a zero-padded block. The copy costs a failed store
// forwarding, so it is the last resort.
template <class Lanes>
std::uint64_t lz77_survivors_of_tail(const std::uint8_t* input, lz77_size n, lz77_size block,
                                     lz77_size last, lz77_size best, typename Lanes::Splat first,
                                     typename Lanes::Splat before_decider,
                                     typename Lanes::Splat decider) {
  constexpr lz77_size width = Lanes::WIDTH;
  const lz77_size tail = last - width + 1;
  if (tail >= 0) {
    // The block that ends at `last`, less its lanes below `block`, which
    // have been tested already.
    return Lanes::survivors(input + tail, best, first, before_decider, decider) >> (block - tail);
  }
  const std::uint64_t lanes = (std::uint64_t{1} << (last - block + 1)) - 1;
  if (block + best + width <= n) {
    return Lanes::survivors(input + block, best, first, before_decider, decider) & lanes;
  }
  std::uint8_t copy[LZ77_MATCH_LIMIT + width] = {};
  std::memcpy(copy, input + block, static_cast<std::size_t>(last + best + 1 - block));
  return Lanes::survivors(copy, best, first, before_decider, decider) & lanes;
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
// `Lanes` provides WIDTH (at most 64), a `Splat` type made by splat(byte),
// and survivors(at, best, f, g, d): a 64-bit mask whose bit i is set when
// at[i] == f, at[best - 1 + i] == g and at[best + i] == d (extra set bits
// are allowed, missing ones are not). It reads at[0 .. best + WIDTH).
//
// Reads: source bytes below `position`, and current bytes below n.
template <class Lanes>
lz77_match lz77_scan_window(const std::uint8_t* input, lz77_size n, lz77_size position) {
  constexpr lz77_size width = Lanes::WIDTH;
  const lz77_size longest = lz77_smaller(LZ77_MATCH_LIMIT - 1, n - position);
  if (longest < LZ77_MIN_MATCH) {
    return {0, 0};
  }
  const std::uint8_t* const current = input + position;
  const lz77_size window_start = position > LZ77_MAX_DISTANCE ? position - LZ77_MAX_DISTANCE : 0;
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
    const auto before_decider = Lanes::splat(current[best - 1]);
    const auto decider = Lanes::splat(current[best]);
    std::uint64_t mask = 0;
    lz77_size block = candidate;
    while (block + width - 1 <= last) {
      mask = Lanes::survivors(input + block, best, first, before_decider, decider);
      if (mask != 0) {
        break;
      }
      block += width;
    }
    if (mask == 0) {
      if (block > last) {
        break;
      }
      mask = lz77_survivors_of_tail<Lanes>(input, n, block, last, best, first, before_decider,
                                           decider);
      if (mask == 0) {
        break;
      }
    }
    // Verify the survivors in ascending order. A win raises `best`, and the
    // rest of the block is verified against the new best as it stands.
    for (; mask != 0; mask &= mask - 1) {
      const lz77_size source = block + lz77_lowest_set_bit(mask);
      const lz77_size cap = lz77_smaller(longest, position - source);
      if (cap <= best) {
        break;
      }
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

}  // namespace
