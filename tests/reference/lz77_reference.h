// The two reference match searches that every kernel is held to. Neither is
// part of the module; the tests, the fuzzer and the benchmark link them.
#pragma once

#include <vector>

#include "lz77.h"

// The stepwise search that defines the result, one length at a time. Same
// contract as lz77_find_match (lz77.h). Slow: it scans the whole window
// once per length, so it serves short inputs and sampled positions.
lz77_match lz77_find_match_reference(const std::uint8_t* input, lz77_size n, lz77_size position);

// The pair of lz77_find_match at every position of input[0 .. n), worked
// out another way: an index of the window by a hash of three bytes, with
// chains of positions in ascending order, walked from the window's start.
// It gives exactly what the stepwise search gives, and costs little more
// than a pass over the input on most data, so it is the oracle for long
// inputs. Requires n >= 0; reads only input[0 .. n). Element p of the
// result is the pair at position p.
std::vector<lz77_match> lz77_find_matches_indexed(const std::uint8_t* input, lz77_size n);
