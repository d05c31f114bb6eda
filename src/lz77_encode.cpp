// The encoding loop with a kernel called through a pointer, and the encoder
// with the kernel selected for the processor and the input.
#include <cassert>

#include "lz77.h"
#include "lz77_encode.h"
#include "match/table.h"

bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                        lz77_match_kernel find_match) {
  assert(find_match != nullptr);
  return lz77_encoding_loop(input, n, out, find_match);
}

bool lz77_compress(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_select_kernel(input, n).compress(input, n, out);
}
