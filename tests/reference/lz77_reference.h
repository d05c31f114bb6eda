// The two reference match searches that every kernel is held to. Neither is
// part of the module; the tests, the fuzzer and the benchmark link them.
#pragma once

#include <cstdint>
#include <vector>

#include "lz77.h"

// The stepwise search that defines the result, one length at a time. Same
// contract as lz77_find_match (lz77.h). Slow: it scans the whole window
// once per length, so it serves short inputs and sampled positions.
lz77_match lz77_find_match_reference(const std::uint8_t* input, lz77_size n, lz77_size position);

// The same search worked out another way: an index of the window by a hash
// of three bytes, with chains of positions in ascending order, walked from
// the window's start. It gives exactly what the stepwise search gives, and
// on most data costs little more than a pass over the input, so it is the
// oracle for long inputs.
//
// One search of input[0 .. n) answers positions in non-decreasing order,
// adding each source position to the index once the position reaches it.
// It reads only input[0 .. n), which must stay in place and unchanged while
// the search is used.
struct lz77_indexed_search {
  const std::uint8_t* input;
  lz77_size n;
  std::vector<lz77_size> oldest;  // per chain: its first position, or -1
  std::vector<lz77_size> newest;  // per chain: its last position, or -1
  std::vector<lz77_size> next;    // per position: the next one on its chain, or -1
  lz77_size indexed;              // positions [0, indexed) are on their chains
  lz77_size last_position;        // the last position asked, or -1
};

// A search of input[0 .. n) with nothing asked yet. Requires n >= 0.
lz77_indexed_search lz77_indexed_search_begin(const std::uint8_t* input, lz77_size n);

// The pair of lz77_find_match at `position`. Requires 0 <= position < n,
// and position not below any position asked before of this search.
lz77_match lz77_indexed_find_match(lz77_indexed_search* search, lz77_size position);

// The pair at every position of input[0 .. n): element p is the pair at p.
std::vector<lz77_match> lz77_find_matches_indexed(const std::uint8_t* input, lz77_size n);
