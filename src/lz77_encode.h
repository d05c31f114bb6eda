// The encoding loop, written once over its match search: one pass over the
// input, staging literals and writing back-references where the search
// finds them.
//
// Included by the generic loop (lz77_encode.cpp, which calls a kernel
// through a pointer) and by each kernel's translation unit, which compiles
// the loop with its own search inlined, for its own instruction set.
// Everything here has internal linkage, so no out-of-line copy built for
// one instruction set can be picked by the linker for another.
#pragma once

#include <cassert>

#include "lz77.h"

namespace {

// Writes pending_literals[0 .. *pending_count) as one literal run, when any
// are staged, and empties the stage. Requires *pending_count <= 127: a full
// stage has already gone out as a run of 128.
inline bool lz77_flush_literals(lz77_output* out, const std::uint8_t* pending_literals,
                                lz77_size* pending_count) {
  assert(0 <= *pending_count && *pending_count < LZ77_MAX_LITERAL_RUN);
  if (*pending_count == 0) {
    return true;
  }
  if (!lz77_output_put_byte(out, static_cast<unsigned>(*pending_count)) ||
      !lz77_output_put_block(out, pending_literals, *pending_count)) {
    return false;
  }
  *pending_count = 0;
  return true;
}

// Stages one literal byte. The moment the stage holds 128 bytes it goes out
// as a full run, whose count byte is 0, so *pending_count never reaches 128.
// Requires 0 <= *pending_count <= 127.
inline bool lz77_stage_literal(lz77_output* out, std::uint8_t byte,
                               std::uint8_t* pending_literals, lz77_size* pending_count) {
  assert(0 <= *pending_count && *pending_count < LZ77_MAX_LITERAL_RUN);
  pending_literals[*pending_count] = byte;
  if (*pending_count + 1 < LZ77_MAX_LITERAL_RUN) {
    ++*pending_count;
    return true;
  }
  if (!lz77_output_put_byte(out, 0) ||
      !lz77_output_put_block(out, pending_literals, LZ77_MAX_LITERAL_RUN)) {
    return false;
  }
  *pending_count = 0;
  return true;
}

// Writes the two bytes of a back-reference: 1, the 4-bit length code
// 16 - length, the distance's bits 10..8; then the distance's bits 7..0.
// Requires 3 <= length <= 15 and length <= distance <= 2047: anything else
// would spill into the kind bit or the length code, or read as a copy that
// overlaps itself.
inline bool lz77_put_back_reference(lz77_output* out, lz77_match match) {
  assert(LZ77_MIN_MATCH <= match.length && match.length < LZ77_MATCH_LIMIT);
  assert(match.length <= match.distance && match.distance <= LZ77_MAX_DISTANCE);
  const auto code = static_cast<unsigned>(0x80 | ((LZ77_MATCH_LIMIT - match.length) << 3) |
                                          (match.distance >> 8));
  return lz77_output_put_byte(out, code) &&
         lz77_output_put_byte(out, static_cast<unsigned>(match.distance & 0xFF));
}

// The loop itself, written once: encodes the positions from *position
// while they are below `end` (end <= n), with find_match(input, n,
// position) as the match search, a callable with lz77_find_match's
// contract, whose result the stream depends on alone. Writes the tokens to
// `out` and leaves in *position where it stopped, from `end` to end + 14
// (a back-reference may run past `end`, never past n), and in
// pending_literals[0 .. *pending_count) the literals staged since the last
// token. Returns false when the output could not grow; the stage and the
// position then mean nothing. Reads input[0 .. n) and what the search
// reads.
//
// Nothing is kept from one position to the next but the stage, its count
// and the position: each search starts afresh. So a stream encoded span
// by span, each with any search of that contract, is the stream of one
// span over the whole input, byte for byte.
//
// Always inline: the count and the position stay in registers, and where
// the caller's stage is an array of its own frame the compiler knows that
// it aliases neither the output record nor its storage.
template <class Search>
[[gnu::always_inline]] inline bool lz77_encode_positions(
    const std::uint8_t* input, lz77_size n, lz77_size end, std::uint8_t* pending_literals,
    lz77_size* pending_count_io, lz77_size* position_io, lz77_output* out, Search find_match) {
  assert(0 <= *position_io && end <= n);
  lz77_size pending_count = *pending_count_io;
  lz77_size position = *position_io;
  while (position < end) {
    const lz77_match match = find_match(input, n, position);
    if (match.length > 0) {
      // The copy ends inside the input and starts inside what came before.
      assert(match.length <= n - position && match.distance <= position);
      if (!lz77_flush_literals(out, pending_literals, &pending_count) ||
          !lz77_put_back_reference(out, match)) {
        return false;
      }
      position += match.length;
    } else {
      assert(match.distance == 0);
      if (!lz77_stage_literal(out, input[position], pending_literals, &pending_count)) {
        return false;
      }
      ++position;
    }
  }
  // No back-reference reaches past the end of the input.
  assert(position <= n);
  *pending_count_io = pending_count;
  *position_io = position;
  return true;
}

// One span of positions, from state->position to `end`, with the stage
// and the position carried in *state from the span before and to the
// next: lz77_encode_positions's contract.
template <class Search>
inline bool lz77_encode_span(const std::uint8_t* input, lz77_size n, lz77_size end,
                             lz77_loop_state* state, lz77_output* out, Search find_match) {
  return lz77_encode_positions(input, n, end, state->pending_literals, &state->pending_count,
                               &state->position, out, find_match);
}

// Writes the whole stream of input[0 .. n) to `out`, which must be empty,
// with find_match as lz77_encode_positions takes it: one span over the
// whole input, its stage in this frame, then the last literal run.
// Returns false when the output could not grow; `out` then holds a prefix
// of the stream.
template <class Search>
inline bool lz77_encoding_loop(const std::uint8_t* input, lz77_size n, lz77_output* out,
                               Search find_match) {
  assert(n >= 0);
  assert(out->storage == nullptr && out->count == 0 && out->capacity == 0);
  // Only the first pending_count bytes of the stage mean anything, so it
  // needs no clearing.
  std::uint8_t pending_literals[LZ77_MAX_LITERAL_RUN];
  lz77_size pending_count = 0;
  lz77_size position = 0;
  if (!lz77_encode_positions(input, n, n, pending_literals, &pending_count, &position, out,
                             find_match)) {
    return false;
  }
  // No back-reference reaches past the end, so the walk ends on it exactly.
  assert(position == n);
  return lz77_flush_literals(out, pending_literals, &pending_count);
}

}  // namespace

