// The compression core: the output buffer, the encoding loop and the match
// search that together turn a byte string into the compressed stream.
//
// The stream is a sequence of tokens, back to back, with no header, length
// field, checksum or end marker:
//
//   literal run     count byte k (1..127, or 0 for 128), then k input bytes
//   back-reference  1 LLLL DDD, DDDDDDDD: length 16 - LLLL (3..15), and an
//                   11-bit distance (3..2047) to the earlier copy
//
// Bit 7 of a token's first byte tells the two apart. Nothing here includes
// or calls the Python interpreter: the module runs all of it with the
// interpreter lock released, and the C++ tests link it directly.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Signed byte counts: positions, lengths, distances and buffer sizes. It is
// the width of the interpreter's Py_ssize_t, so inputs and streams past
// 2 GiB need no narrowing anywhere.
using lz77_size = std::ptrdiff_t;

// The farthest a back-reference reaches: the 11 distance bits of the token.
inline constexpr lz77_size LZ77_MAX_DISTANCE = 2047;
// The shortest back-reference: two bytes of token never pay for fewer.
inline constexpr lz77_size LZ77_MIN_MATCH = 3;
// One past the longest back-reference. The 4-bit length code is 16 - length
// and the codes 0, 14 and 15 are never written, so lengths run 3..15.
inline constexpr lz77_size LZ77_MATCH_LIMIT = 16;
// The longest literal run: count byte 0 stands for 128, since bit 7 of the
// count byte must stay clear.
inline constexpr lz77_size LZ77_MAX_LITERAL_RUN = 128;
// The granule of output growth: storage grows linearly, never by doubling.
inline constexpr lz77_size LZ77_OUTPUT_STEP = 65536;

// A growable byte buffer that receives one stream. It starts as
// {nullptr, 0, 0} and owns `storage`, which comes from the C allocator
// (realloc) and is released with free() by whoever owns the record.
//
// Invariants before and after every append: 0 <= count <= capacity; while
// nothing has been written storage is null and capacity 0, afterwards
// capacity is the smallest multiple of LZ77_OUTPUT_STEP that holds count.
// Bytes once written never change. Growth may move the storage, so nothing
// may keep a pointer into it across an append.
struct lz77_output {
  std::uint8_t* storage;
  lz77_size count;
  lz77_size capacity;
};

// Grows `out` so that it holds at least `extra` more bytes than `count`: to
// the smallest multiple of LZ77_OUTPUT_STEP that is at least count + extra.
// Returns false, and leaves the record as it was, when that size does not
// fit lz77_size or the allocator cannot provide it. Requires extra >= 1.
[[nodiscard]] bool lz77_output_grow(lz77_output* out, lz77_size extra);

// The appends and their checks have internal linkage: each kernel's
// translation unit compiles the encoding loop, and so these, for its own
// instruction set, and an out-of-line copy built for one set must never be
// picked by the linker for another.
namespace {

// The part of the record's invariants that an append relies on: the count
// lies within the storage, and storage exists exactly when capacity does.
inline bool lz77_output_is_sound(const lz77_output* out) {
  return 0 <= out->count && out->count <= out->capacity &&
         (out->storage == nullptr) == (out->capacity == 0);
}

// True when the n bytes at src share no byte with the record's storage.
// Compared as addresses, since the two need not lie in one array.
inline bool lz77_output_is_apart(const lz77_output* out, const std::uint8_t* src, lz77_size n) {
  const auto from = reinterpret_cast<std::uintptr_t>(src);
  const auto storage = reinterpret_cast<std::uintptr_t>(out->storage);
  return from + static_cast<std::uintptr_t>(n) <= storage ||
         storage + static_cast<std::uintptr_t>(out->capacity) <= from;
}

// Appends the low 8 bits of `value`. Requires a sound record. Returns
// false, having written nothing, when the storage had to grow and could not.
[[nodiscard]] inline bool lz77_output_put_byte(lz77_output* out, unsigned value) {
  assert(lz77_output_is_sound(out));
  if (1 > out->capacity - out->count && !lz77_output_grow(out, 1)) {
    return false;
  }
  out->storage[out->count++] = static_cast<std::uint8_t>(value);
  return true;
}

// Appends the n bytes at src, which lie outside the record's storage.
// Requires a sound record and n >= 1. Returns false, having written
// nothing, when the storage had to grow and could not.
[[nodiscard]] inline bool lz77_output_put_block(lz77_output* out, const std::uint8_t* src,
                                                lz77_size n) {
  assert(lz77_output_is_sound(out));
  assert(n >= 1);
  // Only src itself before the growth: a block too long to fit is refused
  // below without a read, so its claimed end says nothing.
  assert(lz77_output_is_apart(out, src, 1));
  if (n > out->capacity - out->count && !lz77_output_grow(out, n)) {
    return false;
  }
  // The whole block once it fits: memcpy's own precondition.
  assert(lz77_output_is_apart(out, src, n));
  std::memcpy(out->storage + out->count, src, static_cast<std::size_t>(n));
  out->count += n;
  return true;
}

}  // namespace

// What the encoding loop carries from one position to the next, and so
// from one span of positions to the next: the position, and the stage of
// literals not yet written (only its first pending_count bytes mean
// anything; 0 <= pending_count <= 127).
struct lz77_loop_state {
  lz77_size position;
  lz77_size pending_count;
  std::uint8_t pending_literals[LZ77_MAX_LITERAL_RUN];
};

// The result of one match search. length 0 (and distance 0) means that no
// back-reference starts at the position; otherwise 3 <= length <= 15 and
// length <= distance <= 2047.
struct lz77_match {
  lz77_size length;
  lz77_size distance;
};

// The longest run of 3 to 15 bytes starting at `position` that also starts
// at some earlier source position c with position - 2047 <= c and
// c + length <= position; among runs of that length, the one with the
// smallest c (the farthest). Requires 0 <= position < n. Reads
// input[position - 2047 .. n), clipped to the input, never past n; to
// choose its kernel it may also read the sample of the input's first
// segment (lz77_segment_sample).
lz77_match lz77_find_match(const std::uint8_t* input, lz77_size n, lz77_size position);

// Writes the whole stream of input[0 .. n) to `out`, which must be empty
// ({nullptr, 0, 0}). Requires n >= 0.
// Returns false when the output could not grow; `out` then holds a prefix
// of the stream and still owns its storage.
[[nodiscard]] bool lz77_compress(const std::uint8_t* input, lz77_size n, lz77_output* out);
