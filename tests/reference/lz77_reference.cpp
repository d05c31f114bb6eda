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
