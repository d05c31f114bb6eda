// The stepwise match search that defines what every kernel must return.
#pragma once

#include "lz77.h"

// Same contract as lz77_find_match (lz77.h).
lz77_match lz77_find_match_reference(const std::uint8_t* input, lz77_size n, lz77_size position);
