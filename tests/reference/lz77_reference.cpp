// The reference match search: the stepwise scan that defines the result,
// one length at a time. Every kernel must give the same pair at every
// position; the tests, the fuzzer and the benchmark use this one to check
// and to compare them.
#include <algorithm>
#include <cassert>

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

// 2^12 chains: a window of 2047 positions spread over them leaves few
// positions of other three-byte sequences on any chain, and the chain heads
// of one search take 64 KiB.
constexpr int index_hash_bits = 12;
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

void lz77_index_add(lz77_indexed_search* search, lz77_size c) {
  const std::size_t chain = lz77_index_chain(search->input + c);
  const lz77_size last = search->newest[chain];
  if (last == no_position) {
    search->oldest[chain] = c;
  } else {
    search->next[static_cast<std::size_t>(last)] = c;
  }
  search->newest[chain] = c;
}

// The first position on `chain` at or after window_start. The ones before
// it are dropped for good: the window start only moves forward.
lz77_size lz77_index_first_in_window(lz77_indexed_search* search, std::size_t chain,
                                     lz77_size window_start) {
  lz77_size c = search->oldest[chain];
  while (c != no_position && c < window_start) {
    c = search->next[static_cast<std::size_t>(c)];
  }
  search->oldest[chain] = c;
  if (c == no_position) {
    search->newest[chain] = no_position;
  }
  return c;
}

}  // namespace

lz77_indexed_search lz77_indexed_search_begin(const std::uint8_t* input, lz77_size n) {
  assert(n >= 0);
  return {input,
          n,
          std::vector<lz77_size>(std::size_t{1} << index_hash_bits, no_position),
          std::vector<lz77_size>(std::size_t{1} << index_hash_bits, no_position),
          std::vector<lz77_size>(static_cast<std::size_t>(n), no_position),
          0,
          no_position};
}

// Every source c with c + 3 <= position lies on the chain of its first
// three bytes, so the chain of the three bytes at the position holds every
// source that can match at all. It is walked from the window's start
// upward, and a candidate replaces the best only when it is strictly
// longer, so among the longest the farthest stays. The walk ends when a
// match reaches the length limit (nothing nearer can beat it) or when a
// longer copy would no longer end by the position.
lz77_match lz77_indexed_find_match(lz77_indexed_search* search, lz77_size position) {
  assert(0 <= position && position < search->n && position >= search->last_position);
  search->last_position = position;
  const std::uint8_t* const input = search->input;
  const lz77_size limit = std::min(LZ77_MATCH_LIMIT - 1, search->n - position);
  if (position < LZ77_MIN_MATCH || limit < LZ77_MIN_MATCH) {
    return {0, 0};  // no source yet, or fewer than three bytes left
  }
  for (; search->indexed + LZ77_MIN_MATCH <= position; ++search->indexed) {
    lz77_index_add(search, search->indexed);
  }
  const lz77_size window_start = std::max<lz77_size>(position - LZ77_MAX_DISTANCE, 0);
  lz77_match best{0, 0};
  for (lz77_size c = lz77_index_first_in_window(search, lz77_index_chain(input + position),
                                                window_start);
       c != no_position && c + std::max(best.length + 1, LZ77_MIN_MATCH) <= position;
       c = search->next[static_cast<std::size_t>(c)]) {
    // Only a candidate that agrees one byte past the best can beat it:
    // test that byte first, as most candidates fail there.
    if (best.length > 0 && input[c + best.length] != input[position + best.length]) {
      continue;
    }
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
  return best;
}

std::vector<lz77_match> lz77_find_matches_indexed(const std::uint8_t* input, lz77_size n) {
  std::vector<lz77_match> matches(static_cast<std::size_t>(n), lz77_match{0, 0});
  lz77_indexed_search search = lz77_indexed_search_begin(input, n);
  for (lz77_size position = 0; position < n; ++position) {
    matches[static_cast<std::size_t>(position)] = lz77_indexed_find_match(&search, position);
  }
  return matches;
}
