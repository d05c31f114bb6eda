// The encoding loop with a kernel called through a pointer, and the encoder
// with the kernels selected for the processor and the input: one for an
// input below LZ77_SEGMENT_BYTES, one per segment for a longer one.
#include <cassert>

#include "lz77.h"
#include "lz77_encode.h"
#include "match/table.h"

namespace {

struct lz77_span_choice {
  lz77_span_kernel span;
  lz77_way way;
};

// Writes the stream of input[0 .. n) to the empty `out`, span by span:
// span k ends at end_of(k), the last of the `count` at n, and choose(start,
// end) gives the span kernel and the way of the span input[start .. end),
// which runs from where the last one stopped (a back-reference may cross
// into it) to its end; the last literal run goes out after the last span.
// Returns false when the output could not grow.
template <class EndOf, class Choose>
bool lz77_encode_spans(const std::uint8_t* input, lz77_size n, lz77_output* out,
                       lz77_size count, EndOf end_of, Choose choose) {
  assert(count >= 1);
  lz77_loop_state state;
  state.position = 0;
  state.pending_count = 0;
  lz77_size start = 0;
  for (lz77_size k = 0; k < count; ++k) {
    const lz77_size end = end_of(k);
    const lz77_span_choice choice = choose(start, end);
    if (!choice.span(input, n, end, choice.way, &state, out)) {
      return false;
    }
    start = end;
  }
  assert(state.position == n);
  return lz77_flush_literals(out, state.pending_literals, &state.pending_count);
}

// The same over the segments of an input of LZ77_SEGMENT_BYTES or more.
template <class Choose>
bool lz77_encode_segments(const std::uint8_t* input, lz77_size n, lz77_output* out,
                          Choose choose) {
  return lz77_encode_spans(
      input, n, out, lz77_segment_count(n), [n](lz77_size k) { return lz77_segment_end(n, k); },
      choose);
}

}  // namespace

bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                        lz77_match_kernel find_match) {
  assert(find_match != nullptr);
  return lz77_encoding_loop(input, n, out, find_match);
}

bool lz77_compress_in_one_span(const std::uint8_t* input, lz77_size n, lz77_output* out,
                               lz77_span_kernel span, lz77_way way) {
  return lz77_encode_spans(
      input, n, out, 1, [n](lz77_size) { return n; },
      [&](lz77_size, lz77_size) { return lz77_span_choice{span, way}; });
}

bool lz77_compress_in_segments(const std::uint8_t* input, lz77_size n, lz77_output* out,
                               lz77_span_kernel span, lz77_group_rule rule) {
  return lz77_encode_segments(input, n, out, [&](lz77_size start, lz77_size end) {
    const lz77_segment_traits traits = lz77_segment_sample(input + start, end - start);
    return lz77_span_choice{span, lz77_way_for(traits, rule)};
  });
}

bool lz77_compress(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  if (lz77_segment_count(n) == 0) {
    return lz77_select_kernel(input, n).compress(input, n, out);
  }
  // Described once for the call; every segment is chosen afresh from its
  // own sample.
  bool described = false;
  const lz77_cpu_description cpu = lz77_processor_for(n, &described);
  assert(described);
  return lz77_encode_segments(input, n, out, [&](lz77_size start, lz77_size end) {
    const lz77_segment_choice choice =
        lz77_choose_segment(LZ77_MATCH_KERNEL_TABLE, cpu, input, start, end);
    return lz77_span_choice{choice.kernel.compress_span, choice.way};
  });
}
