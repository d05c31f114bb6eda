// libFuzzer target for the compression core.
//
// For every input:
//   - the stream of lz77_compress (the kernel selected for this processor),
//     of the encoding loop run with each compiled kernel, and of the loop
//     run with the stepwise reference search are byte-identical;
//   - that stream keeps the rules of the format and reads back to the input;
//   - each kernel returns the reference's (length, distance) at every
//     position of a short input, and at the last positions of a long one.
//
// The input is copied into a heap block of exactly its size, so the address
// sanitizer reports any read before or past it. Any difference prints what
// differed and aborts, and libFuzzer keeps the input that caused it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lz77.h"
#include "lz77_match_kernels.h"
#include "lz77_owned_output.h"
#include "lz77_reference.h"

namespace {

// Inputs up to this size are checked at every position. The reference
// search scans the whole window once per length, so this bounds the time
// of one input to milliseconds.
constexpr lz77_size every_position_limit = 4096;
// On longer inputs, the positions this close to the end are checked: there
// the match is cut short by the end of the input and the kernels take
// their tail paths.
constexpr lz77_size checked_tail = 300;

[[noreturn]] __attribute__((format(printf, 1, 2))) void fuzz_fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("fuzz_encode: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// The kernels of the library's table that can run on the processor at
// hand.
int usable_kernels(lz77_kernel* kernels) {
  const lz77_kernel_table table = lz77_match_kernel_table();
  int count = 0;
  for (int i = 0; i < table.count; ++i) {
    if (table.kernels[i].usable) {
      kernels[count++] = table.kernels[i];
    }
  }
  return count;
}
constexpr int max_kernels = LZ77_KERNEL_TABLE_CAPACITY;

using owned_stream = lz77_owned_output;

void compress_or_fail(const char* name, const std::uint8_t* input, lz77_size n,
                      owned_stream* stream, lz77_match_kernel find_match) {
  const bool done = find_match == nullptr ? lz77_compress(input, n, &stream->out)
                                          : lz77_compress_with(input, n, &stream->out, find_match);
  if (!done) {
    fuzz_fail("%s: encoding %td bytes failed", name, n);
  }
}

void same_stream_or_fail(const char* name, const owned_stream& expected, const owned_stream& got) {
  const lz77_size common = expected.out.count < got.out.count ? expected.out.count : got.out.count;
  lz77_size at = 0;
  while (at < common && expected.out.storage[at] == got.out.storage[at]) {
    ++at;
  }
  if (at < common || expected.out.count != got.out.count) {
    fuzz_fail("%s: stream of %td bytes differs from the reference's %td bytes at byte %td", name,
              got.out.count, expected.out.count, at);
  }
}

// Reads the stream back by the rules of the format, into `decoded`, which
// has room for n bytes, and checks on the way what every stream that the
// encoder writes must satisfy. Then compares the result with the input.
void read_back_or_fail(const std::uint8_t* stream, lz77_size size, const std::uint8_t* input,
                       lz77_size n, std::uint8_t* decoded) {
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
    // distance >= length: the copy never overlaps its own bytes.
    std::memcpy(decoded + done, decoded + done - distance, static_cast<std::size_t>(length));
    done += length;
    after_short_run = false;
  }
  if (done != n) {
    fuzz_fail("the stream reads back to %td bytes, not %td", done, n);
  }
  for (lz77_size i = 0; i < n; ++i) {
    if (decoded[i] != input[i]) {
      fuzz_fail("the stream reads back wrongly at byte %td", i);
    }
  }
}

void same_match_or_fail(const char* name, lz77_size n, lz77_size position, lz77_match expected,
                        lz77_match got) {
  if (got.length != expected.length || got.distance != expected.distance) {
    fuzz_fail("%s: position %td of %td: (%td, %td), the reference gives (%td, %td)", name,
              position, n, got.length, got.distance, expected.length, expected.distance);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<lz77_size>(size);
  // Exactly n bytes: one byte more read at either end is a heap overflow.
  std::uint8_t* const input = new std::uint8_t[size];
  if (size != 0) {
    std::memcpy(input, data, size);
  }

  lz77_kernel kernels[max_kernels];
  const int kernel_count = usable_kernels(kernels);

  owned_stream expected;
  compress_or_fail("reference", input, n, &expected, lz77_find_match_reference);
  {
    owned_stream selected;
    compress_or_fail("lz77_compress", input, n, &selected, nullptr);
    same_stream_or_fail("lz77_compress", expected, selected);
  }
  for (int k = 0; k < kernel_count; ++k) {
    owned_stream stream;
    compress_or_fail(kernels[k].name, input, n, &stream, kernels[k].find_match);
    same_stream_or_fail(kernels[k].name, expected, stream);
  }

  std::uint8_t* const decoded = new std::uint8_t[size];
  read_back_or_fail(expected.out.storage, expected.out.count, input, n, decoded);
  delete[] decoded;

  const lz77_size first_checked = n <= every_position_limit ? 0 : n - checked_tail;
  for (lz77_size position = first_checked; position < n; ++position) {
    const lz77_match expected_match = lz77_find_match_reference(input, n, position);
    for (int k = 0; k < kernel_count; ++k) {
      same_match_or_fail(kernels[k].name, n, position, expected_match,
                         kernels[k].find_match(input, n, position));
    }
  }

  delete[] input;
  return 0;
}
