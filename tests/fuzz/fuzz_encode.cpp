// libFuzzer target for the compression core.
//
// For every input:
//   - an exact oracle gives the pair (length, distance) at every position:
//     the stepwise reference search on short inputs, and on long ones the
//     indexed reference, which is held to the stepwise search wherever both
//     run (on every short input here, and in the C++ tests);
//   - every kernel built into the library that this processor runs returns
//     the oracle's pair at every position;
//   - the stream of lz77_compress (the kernel selected for this processor)
//     keeps the rules of the format, reads back to the input, and holds at
//     every position exactly the token that the oracle's pairs call for: a
//     back-reference with the oracle's pair where its length is not 0, a
//     literal where it is. The stream is a fixed function of the pairs, so
//     this settles it byte for byte; the encoding loop is the same code for
//     every kernel, so the kernels' own streams would add nothing;
//   - the kernels' loops over spans, in turn, with the stage and the
//     position handed on at boundaries that a hash of the input draws,
//     write that stream too.
//
// The input is copied to the end of a heap block, at an offset of 0 to 63
// bytes from a 64-byte boundary that a hash of the input chooses, with the
// bytes before it poisoned: the address sanitizer then reports any read
// past its end, and any read before its start that leaves the 8-byte
// granule of its first byte, at every alignment that a kernel's aligned
// loads can meet. Any difference prints what differed and aborts, and
// libFuzzer keeps the input that caused it.
//
// The custom mutator below plants the format's edges into inputs: copies at
// distances 2045 to 2049 and of lengths around 15, literal runs of 127, 128
// and 129 bytes, and runs of one byte value of those lengths.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "lz77.h"
#include "lz77_encode.h"
#include "match/table.h"
#include "lz77_owned_output.h"
#include "lz77_reference.h"

namespace {

// Inputs up to this size take the stepwise search as their oracle, which
// scans the window once per length, and every kernel is compared with it
// at every position. Longer ones take the indexed search.
constexpr lz77_size stepwise_limit = 1024;
// On longer inputs every kernel is compared at the positions this close to
// the end, besides those that its stream covers.
constexpr lz77_size checked_tail = 64;

[[noreturn]] __attribute__((format(printf, 1, 2))) void fuzz_fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("fuzz_encode: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// The kernels built into the library that can run on the processor at
// hand.
int usable_kernels(lz77_kernel* kernels) {
  const lz77_cpu_description cpu = lz77_cpu_gather();
  int count = 0;
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    if (lz77_kernel_runs_on(k, cpu)) {
      kernels[count++] = k;
    }
  }
  return count;
}
constexpr int max_kernels = static_cast<int>(LZ77_MATCH_KERNELS_BUILT.size());

void same_match_or_fail(const char* name, lz77_size n, lz77_size position, lz77_match expected,
                        lz77_match got) {
  if (got.length != expected.length || got.distance != expected.distance) {
    fuzz_fail("%s: position %td of %td: (%td, %td), the oracle gives (%td, %td)", name,
              position, n, got.length, got.distance, expected.length, expected.distance);
  }
}

// The exact pair at any position of the input, asked in non-decreasing
// order: on short inputs the stepwise search's pairs, worked out for every
// position after the indexed search has been held to them; on long ones
// the indexed search, asked only where the stream needs it.
struct fuzz_oracle {
  std::vector<lz77_match> stepwise;  // every position, or empty
  lz77_indexed_search indexed;
};

void fuzz_oracle_begin(fuzz_oracle* oracle, const std::uint8_t* input, lz77_size n) {
  if (n > stepwise_limit) {
    return;
  }
  for (lz77_size position = 0; position < n; ++position) {
    const lz77_match stepwise = lz77_find_match_reference(input, n, position);
    same_match_or_fail("indexed reference", n, position, stepwise,
                       lz77_indexed_find_match(&oracle->indexed, position));
    oracle->stepwise.push_back(stepwise);
  }
}

lz77_match fuzz_oracle_pair(fuzz_oracle* oracle, lz77_size position) {
  return oracle->stepwise.empty() ? lz77_indexed_find_match(&oracle->indexed, position)
                                  : oracle->stepwise[static_cast<std::size_t>(position)];
}

// Reads the stream back by the rules of the format, into `decoded`, which
// has room for n bytes, and checks on the way what every stream that the
// encoder writes must satisfy, and that each token is the one that the
// oracle's pairs call for at its position. Then compares the result with
// the input.
void read_back_or_fail(const std::uint8_t* stream, lz77_size size, const std::uint8_t* input,
                       lz77_size n, fuzz_oracle* oracle, std::uint8_t* decoded) {
  if (size > n + (n + LZ77_MAX_LITERAL_RUN - 1) / LZ77_MAX_LITERAL_RUN) {
    fuzz_fail("stream of %td bytes is longer than the bound for %td input bytes", size, n);
  }
  lz77_size at = 0;     // in the stream
  lz77_size done = 0;   // bytes read back
  bool after_short_run = false;
  while (at < size) {
    const std::uint8_t lead = stream[at++];
    if ((lead & 0x80) == 0) {
      const lz77_size k = lead == 0 ? LZ77_MAX_LITERAL_RUN : lead;
      if (after_short_run) {
        fuzz_fail("stream byte %td: a literal run follows a run of fewer than 128 bytes", at - 1);
      }
      if (done == 0 && k < (n < LZ77_MIN_MATCH ? n : LZ77_MIN_MATCH)) {
        fuzz_fail("the first literal run holds %td bytes", k);
      }
      if (k > size - at || k > n - done) {
        fuzz_fail("stream byte %td: a literal run of %td bytes runs past the end", at - 1, k);
      }
      for (lz77_size i = done; i < done + k; ++i) {
        const lz77_match want = fuzz_oracle_pair(oracle, i);
        if (want.length != 0) {
          fuzz_fail("input byte %td went out as a literal; the oracle has (%td, %td) there", i,
                    want.length, want.distance);
        }
      }
      std::memcpy(decoded + done, stream + at, static_cast<std::size_t>(k));
      at += k;
      done += k;
      after_short_run = k < LZ77_MAX_LITERAL_RUN;
      continue;
    }
    if (done == 0) {
      fuzz_fail("the stream begins with a back-reference");
    }
    if (at == size) {
      fuzz_fail("the stream ends in the middle of a back-reference");
    }
    const lz77_size code = (lead >> 3) & 0x0F;
    const lz77_size length = LZ77_MATCH_LIMIT - code;
    const lz77_size distance = ((lead & 0x07) << 8) | stream[at++];
    if (code < 1 || code > 13) {
      fuzz_fail("stream byte %td: length code %td", at - 2, code);
    }
    if (distance < LZ77_MIN_MATCH || distance < length || distance > LZ77_MAX_DISTANCE ||
        distance > done) {
      fuzz_fail("stream byte %td: length %td at distance %td after %td bytes", at - 2, length,
                distance, done);
    }
    if (length > n - done) {
      fuzz_fail("stream byte %td: a back-reference of %td bytes runs past the end", at - 2,
                length);
    }
    const lz77_match want = fuzz_oracle_pair(oracle, done);
    if (want.length != length || want.distance != distance) {
      fuzz_fail("input byte %td went out as (%td, %td); the oracle has (%td, %td) there", done,
                length, distance, want.length, want.distance);
    }
    // distance >= length: the copy never overlaps its own bytes.
    std::memcpy(decoded + done, decoded + done - distance, static_cast<std::size_t>(length));
    done += length;
    after_short_run = false;
  }
  if (done != n) {
    fuzz_fail("the stream reads back to %td bytes, not %td", done, n);
  }
  if (n != 0 && std::memcmp(decoded, input, static_cast<std::size_t>(n)) != 0) {
    fuzz_fail("the stream reads back wrongly");
  }
}

// ---------------------------------------------------------------------------
// The mutator: half the time libFuzzer's own mutations, otherwise one edge
// of the format planted into the input.

// splitmix64: a small generator whose whole state is one word, seeded by
// libFuzzer, so that a mutation can be repeated from its seed.
struct fuzz_random {
  std::uint64_t state;

  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A value in [0, bound); bound >= 1.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  template <std::size_t count>
  std::size_t pick(const std::size_t (&choices)[count]) {
    return choices[below(count)];
  }
};

// Distances around the window's reach and the shortest ones; lengths around
// the shortest and the longest back-reference; literal runs around a full
// run.
constexpr std::size_t edge_distances[] = {2045, 2046, 2047, 2048, 2049, 3, 4, 15, 16};
constexpr std::size_t edge_lengths[] = {2, 3, 4, 14, 15, 16, 17};
constexpr std::size_t edge_runs[] = {127, 128, 129, 255, 256, 257};

// Makes data hold at least `size` bytes, up to max_size, by appending
// bytes that count up: no three of them repeat within 256. Returns the new
// size.
std::size_t extend_to(std::uint8_t* data, std::size_t size, std::size_t wanted,
                      std::size_t max_size, fuzz_random* random) {
  const std::size_t target = wanted < max_size ? wanted : max_size;
  const auto base = static_cast<std::uint8_t>(random->next());
  for (std::size_t i = size; i < target; ++i) {
    data[i] = static_cast<std::uint8_t>(base + i);
  }
  return target > size ? target : size;
}

// Copies `length` earlier bytes from `distance` back to a random place, or
// to the very end, growing the input where the copy needs room.
std::size_t plant_copy(std::uint8_t* data, std::size_t size, std::size_t max_size,
                       fuzz_random* random) {
  const std::size_t distance =
      random->below(3) == 0 ? 3 + random->below(2045) : random->pick(edge_distances);
  const std::size_t length = random->pick(edge_lengths);
  if (distance + length > max_size) {
    return size;
  }
  size = extend_to(data, size, distance + length, max_size, random);
  // The copy's first byte: anywhere from `distance` on, or so that the copy
  // ends exactly at the end of the input.
  std::size_t to = distance + random->below(size - distance - length + 1);
  if (random->below(3) == 0) {
    to = size - length;
  }
  for (std::size_t i = 0; i < length; ++i) {
    data[to + i] = data[to + i - distance];
  }
  return size;
}

// Writes a literal run of 127 to 257 bytes that never repeat three bytes,
// or a run of one byte value of that length, at a random place.
std::size_t plant_run(std::uint8_t* data, std::size_t size, std::size_t max_size,
                      fuzz_random* random) {
  const std::size_t run = random->pick(edge_runs);
  if (run > max_size) {
    return size;
  }
  const std::size_t to = random->below((size < max_size - run ? size : max_size - run) + 1);
  const bool one_value = random->below(2) == 0;
  const auto base = static_cast<std::uint8_t>(random->next());
  for (std::size_t i = 0; i < run; ++i) {
    data[to + i] = one_value ? base : static_cast<std::uint8_t>(base + i);
  }
  return to + run > size ? to + run : size;
}

// ---------------------------------------------------------------------------

// FNV-1a of the input's bytes, from which its offset and its spans are
// drawn, so that libFuzzer's mutations move them and a kept input repeats
// them.
std::uint32_t input_hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  return hash;
}

// The input's offset from a 64-byte boundary.
std::size_t placement_offset(const std::uint8_t* data, std::size_t size) {
  return input_hash(data, size) % 64;
}

// A copy of data[0 .. size) that ends where its heap block ends, `offset`
// bytes past a 64-byte boundary, the bytes before it poisoned.
class placed_copy {
 public:
  placed_copy(const std::uint8_t* data, std::size_t size, std::size_t offset) : offset_(offset) {
    void* block = nullptr;
    if (posix_memalign(&block, 64, offset + size + (offset + size == 0 ? 1 : 0)) != 0) {
      fuzz_fail("no memory for a copy of %zu bytes", size);
    }
    block_ = static_cast<std::uint8_t*>(block);
    if (size > 0) {
      std::memcpy(block_ + offset, data, size);
    }
    ASAN_POISON_MEMORY_REGION(block_, offset);
  }
  placed_copy(const placed_copy&) = delete;
  placed_copy& operator=(const placed_copy&) = delete;
  ~placed_copy() {
    ASAN_UNPOISON_MEMORY_REGION(block_, offset_);
    std::free(block_);
  }

  const std::uint8_t* data() const { return block_ + offset_; }

 private:
  std::size_t offset_;
  std::uint8_t* block_;
};

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  fuzz_random random{seed};
  switch (random.below(4)) {
    case 0:
      return plant_copy(data, size, max_size, &random);
    case 1:
      return plant_run(data, size, max_size, &random);
    default:
      return LLVMFuzzerMutate(data, size, max_size);
  }
}

// The stream of input[0 .. n) from a kernel's own encoding loop, or from
// lz77_compress when `compress` is null.
void compress_or_fail(const char* name, const std::uint8_t* input, lz77_size n,
                      lz77_compress_kernel compress, lz77_owned_output* stream) {
  const bool done = compress == nullptr ? lz77_compress(input, n, &stream->out)
                                        : compress(input, n, &stream->out);
  if (!done) {
    fuzz_fail("%s: encoding %td bytes failed", name, n);
  }
}

void same_stream_or_fail(const char* name, const lz77_output& expected, const lz77_output& got) {
  const lz77_size common = expected.count < got.count ? expected.count : got.count;
  lz77_size at = 0;
  while (at < common && expected.storage[at] == got.storage[at]) {
    ++at;
  }
  if (at < common || expected.count != got.count) {
    fuzz_fail("%s: stream of %td bytes differs from lz77_compress's %td bytes at byte %td", name,
              got.count, expected.count, at);
  }
}

// Every kernel's loop over a span, the kernels and both ways through the
// window in turn, over spans of 1 to 4096 positions whose lengths `seed`
// draws: the stage and the position handed from span to span, at any
// position and not only at a segment's start, must give lz77_compress's
// stream. Inputs of a segment or more are encoded span by span in this way.
void spans_or_fail(const std::uint8_t* input, lz77_size n, const lz77_kernel* kernels,
                   int kernel_count, std::uint32_t seed, const lz77_output& expected) {
  lz77_owned_output spans;
  lz77_loop_state state;
  state.position = 0;
  state.pending_count = 0;
  std::uint32_t draw = seed | 1u;
  for (int turn = 0; state.position < n; ++turn) {
    draw ^= draw << 13;
    draw ^= draw >> 17;
    draw ^= draw << 5;
    const lz77_size length = 1 + static_cast<lz77_size>(draw % 4096);
    const lz77_size end = n - state.position < length ? n : state.position + length;
    const lz77_kernel& kernel = kernels[turn % kernel_count];
    const auto way = static_cast<lz77_way>(static_cast<unsigned>(turn / kernel_count) % LZ77_WAYS);
    if (!kernel.compress_span(input, n, end, way, &state, &spans.out)) {
      fuzz_fail("%s: encoding the span to %td of %td bytes failed", kernel.name, end, n);
    }
  }
  if (state.position != n ||
      !lz77_flush_literals(&spans.out, state.pending_literals, &state.pending_count)) {
    fuzz_fail("spans: stopped at %td of %td bytes", state.position, n);
  }
  same_stream_or_fail("spans of every kernel in turn", expected, spans.out);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<lz77_size>(size);
  const placed_copy copy(data, size, placement_offset(data, size));
  const std::uint8_t* const input = copy.data();

  fuzz_oracle oracle{{}, lz77_indexed_search_begin(input, n)};
  fuzz_oracle_begin(&oracle, input, n);

  // The selected kernel's stream, token by token against the oracle.
  lz77_owned_output stream;
  compress_or_fail("lz77_compress", input, n, nullptr, &stream);
  std::vector<std::uint8_t> decoded(size);
  read_back_or_fail(stream.out.storage, stream.out.count, input, n, &oracle, decoded.data());

  // Every kernel: the stream of its own encoding loop, then its pair at every position of a short
  // input and at the last positions of a long one, where matches are cut
  // short by the end and the kernels take their tail paths. Elsewhere the
  // stream covers the positions that the encoder asks about.
  lz77_kernel kernels[max_kernels];
  const int kernel_count = usable_kernels(kernels);
  const lz77_size first_checked = n <= stepwise_limit ? 0 : n - checked_tail;
  const lz77_match_kernel selected = lz77_select_match_kernel(input, n);
  for (int k = 0; k < kernel_count; ++k) {
    if (kernels[k].find_match == selected) {
      continue;  // its stream is lz77_compress's, checked above
    }
    lz77_owned_output kernel_stream;
    compress_or_fail(kernels[k].name, input, n, kernels[k].compress, &kernel_stream);
    same_stream_or_fail(kernels[k].name, stream.out, kernel_stream.out);
  }
  spans_or_fail(input, n, kernels, kernel_count, input_hash(data, size), stream.out);
  if (n <= stepwise_limit) {
    for (int k = 0; k < kernel_count; ++k) {
      for (lz77_size position = 0; position < n; ++position) {
        same_match_or_fail(kernels[k].name, n, position,
                           oracle.stepwise[static_cast<std::size_t>(position)],
                           kernels[k].find_match(input, n, position));
      }
    }
  } else {
    // The stepwise search: the indexed one has been asked past these
    // positions, and a second one would index the whole input again.
    for (lz77_size position = first_checked; position < n; ++position) {
      const lz77_match want = lz77_find_match_reference(input, n, position);
      for (int k = 0; k < kernel_count; ++k) {
        same_match_or_fail(kernels[k].name, n, position, want,
                           kernels[k].find_match(input, n, position));
      }
    }
  }
  return 0;
}
