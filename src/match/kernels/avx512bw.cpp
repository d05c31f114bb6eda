// The AVX-512BW match search kernel: 64 candidates per block in one 512-bit
// register. The build compiles this file alone with -mavx2 -mavx512f
// -mavx512bw -mavx512vl; the selector calls it only where its row of the
// kernel table (match/table.h) says so.
#include "lz77_encode.h"
#include "match/kernels/avx512bw_lanes.h"
#include "match/loops.h"
#include "match/table.h"

lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position) {
  return lz77_scan_window<lz77_avx512bw_lanes>(input, n, position);
}

bool lz77_compress_avx512bw(const std::uint8_t* input, lz77_size n, lz77_output* out) {
  return lz77_compress_over<lz77_avx512bw_lanes>(input, n, out, lz77_compress_span_avx512bw);
}

bool lz77_compress_span_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size end,
                                 lz77_way way, lz77_loop_state* state, lz77_output* out) {
  return lz77_compress_span_over<lz77_avx512bw_lanes>(input, n, end, way, state, out);
}

lz77_size lz77_pass_over_groups_avx512bw(const std::uint8_t* input, lz77_size n,
                                         const std::uint8_t* current) {
  return lz77_pass_over_groups<lz77_avx512bw_lanes>(input, n, current);
}
