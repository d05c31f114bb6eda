// The slow path of the output buffer: growth in LZ77_OUTPUT_STEP granules.
#include <cassert>
#include <cstdlib>

#include "lz77.h"

bool lz77_output_grow(lz77_output* out, lz77_size extra) {
  assert(lz77_output_is_sound(out));
  assert(extra >= 1);
  // The largest capacity that lz77_size holds, rounded down to a step, so
  // that neither count + extra nor the rounding below can overflow.
  constexpr lz77_size max_capacity = PTRDIFF_MAX & ~(LZ77_OUTPUT_STEP - 1);
  if (extra > max_capacity - out->count) {
    return false;
  }
  const lz77_size capacity = (out->count + extra + (LZ77_OUTPUT_STEP - 1)) & ~(LZ77_OUTPUT_STEP - 1);
  // realloc(nullptr, size) allocates, so the first growth needs no case of
  // its own. On failure the old storage stays valid and owned by `out`.
  void* grown = std::realloc(out->storage, static_cast<std::size_t>(capacity));
  if (grown == nullptr) {
    return false;
  }
  out->storage = static_cast<std::uint8_t*>(grown);
  out->capacity = capacity;
  return true;
}
