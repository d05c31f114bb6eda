// The reference match search: the stepwise scan that defines the result,
// one length at a time. Every kernel must give the same pair at every
// position; the tests, the fuzzer and the benchmark use this one to check
// and to compare them.
#include <algorithm>

#include "lz77_reference.h"

namespace {

// True when the `length` bytes at source and at current agree. Compares
// front to back and stops at the first difference, so a candidate whose
// first byte differs costs one comparison.
bool lz77_bytes_agree(const std::uint8_t* source, const std::uint8_t* current, lz77_size length) {
  for (lz77_size i = 0; i < length; ++i) {
    if (source[i] != current[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Searches one length at a time, from 3 upward. The lengths that occur form
// an unbroken range (an occurrence of L + 1 bytes is one of L bytes), so the
// first length that finds nothing is one past the longest. The lowest
// occurrence of L + 1 bytes lies no lower than the lowest of L bytes, so the
// scan for L + 1 resumes at the match for L, which it tests again.
lz77_match lz77_find_match_reference(const std::uint8_t* input, lz77_size n, lz77_size position) {
  lz77_match best{0, 0};
  const lz77_size window_start = std::max<lz77_size>(position - LZ77_MAX_DISTANCE, 0);
  // One more than the longest length this search may return: the match
  // never reaches past the end of the input.
  const lz77_size length_limit = std::min(LZ77_MATCH_LIMIT, n - position + 1);
  lz77_size scan_start = window_start;
  for (lz77_size length = LZ77_MIN_MATCH; length < length_limit; ++length) {
    // A candidate counts only when its copy ends at or before `position`.
    lz77_size candidate = scan_start;
    while (candidate + length <= position &&
           !lz77_bytes_agree(input + candidate, input + position, length)) {
      ++candidate;
    }
    if (candidate + length > position) {
      break;
    }
    best = {length, position - candidate};
    scan_start = candidate;
  }
  return best;
}

// ---------------------------------------------------------------------------
// The indexed search.

namespace {

// 2^13 chains: a window of 2047 positions spread over them leaves few
// positions of other three-byte sequences on any chain.
constexpr int index_hash_bits = 13;
constexpr lz77_size no_position = -1;

// The chain of the three bytes at p[0 .. 3): a multiplicative hash of
// their 24 bits. Reads p[0], p[1] and p[2].
std::size_t lz77_index_chain(const std::uint8_t* p) {
  const std::uint32_t key = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                            std::uint32_t{p[2]} << 16;
  // 2654435761 is the golden-ratio multiplier of Knuth's multiplicative
  // hashing: the top bits of the product mix all 24 bits of the key.
  return (key * 2654435761u) >> (32 - index_hash_bits);
}

// How many of the first `limit` bytes at a and at b agree.
lz77_size lz77_common_prefix(const std::uint8_t* a, const std::uint8_t* b, lz77_size limit) {
  lz77_size length = 0;
  while (length < limit && a[length] == b[length]) {
    ++length;
  }
  return length;
}

// Every source position c with c + 3 <= p, on the chain of its first three
// bytes, oldest first. Positions are added in ascending order, and those
// that have fallen out of the window are dropped from the front of a chain
// when it is next walked: the window start only moves forward.
struct lz77_chain_index {
  std::vector<lz77_size> oldest;  // per chain: its first position, or none
  std::vector<lz77_size> newest;  // per chain: its last position, or none
  std::vector<lz77_size> next;    // per position: the next one on its chain
};

void lz77_index_add(lz77_chain_index* index, const std::uint8_t* input, lz77_size c) {
  const std::size_t chain = lz77_index_chain(input + c);
  const lz77_size last = index->newest[chain];
  if (last == no_position) {
    index->oldest[chain] = c;
  } else {
    index->next[static_cast<std::size_t>(last)] = c;
  }
  index->newest[chain] = c;
}

// The first position on `chain` at or after window_start; the ones before
// it are dropped for good.
lz77_size lz77_index_first_in_window(lz77_chain_index* index, std::size_t chain,
                                     lz77_size window_start) {
  lz77_size c = index->oldest[chain];
  while (c != no_position && c < window_start) {
    c = index->next[static_cast<std::size_t>(c)];
  }
  index->oldest[chain] = c;
  if (c == no_position) {
    index->newest[chain] = no_position;
  }
  return c;
}

}  // namespace

// At each position the chain of its three bytes holds every source that
// can match at all. It is walked from the window's start upward, and a
// candidate replaces the best only when it is strictly longer, so among the
// longest the farthest stays. The walk ends when a match reaches the length
// limit (nothing nearer can beat it) or when a longer copy would no longer
// end by the position.
std::vector<lz77_match> lz77_find_matches_indexed(const std::uint8_t* input, lz77_size n) {
  std::vector<lz77_match> matches(static_cast<std::size_t>(n), lz77_match{0, 0});
  if (n < 2 * LZ77_MIN_MATCH) {
    return matches;  // no position has both a source and three bytes left
  }
  lz77_chain_index index{
      std::vector<lz77_size>(std::size_t{1} << index_hash_bits, no_position),
      std::vector<lz77_size>(std::size_t{1} << index_hash_bits, no_position),
      std::vector<lz77_size>(static_cast<std::size_t>(n), no_position)};
  lz77_size indexed = 0;  // positions [0, indexed) are on their chains
  for (lz77_size position = LZ77_MIN_MATCH; position + LZ77_MIN_MATCH <= n; ++position) {
    for (; indexed + LZ77_MIN_MATCH <= position; ++indexed) {
      lz77_index_add(&index, input, indexed);
    }
    const lz77_size limit = std::min(LZ77_MATCH_LIMIT - 1, n - position);
    const lz77_size window_start = std::max<lz77_size>(position - LZ77_MAX_DISTANCE, 0);
    lz77_match best{0, 0};
    for (lz77_size c = lz77_index_first_in_window(&index, lz77_index_chain(input + position),
                                                  window_start);
         c != no_position && c + std::max(best.length + 1, LZ77_MIN_MATCH) <= position;
         c = index.next[static_cast<std::size_t>(c)]) {
      // A copy counts only as far as it ends by the position.
      const lz77_size length =
          lz77_common_prefix(input + c, input + position, std::min(limit, position - c));
      if (length >= LZ77_MIN_MATCH && length > best.length) {
        best = {length, position - c};
        if (length == limit) {
          break;
        }
      }
    }
    matches[static_cast<std::size_t>(position)] = best;
  }
  return matches;
}
