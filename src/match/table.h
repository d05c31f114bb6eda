// The match search kernels. Every kernel has the signature and the exact
// result of lz77_find_match (lz77.h): the longest usable match of 3 to 15
// bytes, and of that length the lowest source position. They differ only in
// how many candidates one instruction tests.
#pragma once

#include <array>

#include "lz77.h"
#include "match/cpu.h"

using lz77_match_kernel = lz77_match (*)(const std::uint8_t* input, lz77_size n,
                                         lz77_size position);
// A kernel's own encoding loop: lz77_compress's contract, with that kernel
// as the search, inlined into the loop. Its stream is the one that
// lz77_compress_with gives with the kernel's find_match.
using lz77_compress_kernel = bool (*)(const std::uint8_t* input, lz77_size n, lz77_output* out);
// How a span's windows are passed over. Every way gives the same stream;
// a segment's sample only picks the faster (lz77_way_for).
enum lz77_way : unsigned {
  // Block by block on all three bytes, from the window's first candidate:
  // text, where byte 0 and byte 2 agree too often for groups to pay.
  LZ77_BLOCKS = 0,
  // The three-byte phase of a long window over groups first.
  LZ77_GROUPS = 1,
  // As LZ77_GROUPS, with the window's first candidate tested on its own
  // before any vector work, which ends the search where its copy is the
  // longest match: runs of one value, where it nearly always is.
  LZ77_RUNS = 2,
};
inline constexpr unsigned LZ77_WAYS = 3;

// What follows a kernel's name where a report names the kernel and the
// way of a segment: "/blocks", "/runs", or nothing for LZ77_GROUPS.
constexpr const char* lz77_way_mark(lz77_way way) {
  return way == LZ77_BLOCKS ? "/blocks" : way == LZ77_RUNS ? "/runs" : "";
}

// Whether a kernel's segments that are neither text nor repeated pass over
// groups (LZ77_GROUPS) or go block by block (LZ77_BLOCKS), as
// lz77_way_for takes it.
enum lz77_group_rule : unsigned {
  LZ77_GROUPS_PAY = 0,
  // Where the kernel's block test costs so little that passing over
  // groups does not pay on such segments.
  LZ77_BLOCKS_PAY = 1,
};

// A kernel's own encoding loop over one span of positions: lz77_encode_span
// (lz77_encode.h) with that kernel as the search, its windows passed over
// in the given way.
using lz77_span_kernel = bool (*)(const std::uint8_t* input, lz77_size n, lz77_size end,
                                  lz77_way way, lz77_loop_state* state, lz77_output* out);

// Portable: eight candidates per step in the lanes of a 64-bit word, with
// the same filtering as the vector kernels. Correct on every processor and
// byte order.
lz77_match lz77_find_match_scalar(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_scalar(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_scalar(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                               lz77_loop_state* state, lz77_output* out);

#if defined(__x86_64__) || defined(_M_X64)
#define LZ77_HAVE_X86_KERNELS 1
// 16 candidates per compare. SSE2 is part of x86-64, so this always runs.
lz77_match lz77_find_match_sse2(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_sse2(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_sse2(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out);
// 32 candidates per compare. Only where AVX2 is active.
lz77_match lz77_find_match_avx2(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_avx2(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_avx2(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out);
// 32 candidates per compare in 256-bit registers, joined by AVX-512VL's
// ternary logic. Only where AVX2, AVX512F and AVX512VL are active.
lz77_match lz77_find_match_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_avx512vl(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_avx512vl(const std::uint8_t* input, lz77_size n, lz77_size end,
                                 lz77_way way, lz77_loop_state* state, lz77_output* out);
// 64 candidates per compare in 512-bit registers. Only where AVX2,
// AVX512F, AVX512BW and AVX512VL are active.
lz77_match lz77_find_match_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_avx512bw(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_avx512bw(const std::uint8_t* input, lz77_size n, lz77_size end,
                                 lz77_way way, lz77_loop_state* state, lz77_output* out);
// The AVX-512VL kernel with a group loop that tests 16-bit words in
// 512-bit registers: one aligned load per 64 candidates. Only where AVX2,
// AVX512F, AVX512BW and AVX512VL are active.
lz77_match lz77_find_match_avx512bw_words(const std::uint8_t* input, lz77_size n,
                                          lz77_size position);
bool lz77_compress_avx512bw_words(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_avx512bw_words(const std::uint8_t* input, lz77_size n, lz77_size end,
                                       lz77_way way, lz77_loop_state* state, lz77_output* out);
// The AVX-512BW kernel with a block test that takes the two deciding
// bytes of each candidate from the block's own two loads, by AVX-512
// VBMI's byte permutes: one new load per block in place of three. Only
// where AVX2, AVX512F, AVX512BW, AVX512VL and AVX512VBMI are active. Its
// segments that are neither text nor repeated go block by block.
lz77_match lz77_find_match_avx512bw_vbmi(const std::uint8_t* input, lz77_size n,
                                         lz77_size position);
bool lz77_compress_avx512bw_vbmi(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_avx512bw_vbmi(const std::uint8_t* input, lz77_size n, lz77_size end,
                                      lz77_way way, lz77_loop_state* state, lz77_output* out);
inline constexpr lz77_group_rule LZ77_AVX512BW_VBMI_GROUP_RULE = LZ77_BLOCKS_PAY;
#endif

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define LZ77_HAVE_NEON_KERNELS 1
// 16 candidates per compare. NEON is part of AArch64, so this always runs.
lz77_match lz77_find_match_neon(const std::uint8_t* input, lz77_size n, lz77_size position);
bool lz77_compress_neon(const std::uint8_t* input, lz77_size n, lz77_output* out);
bool lz77_compress_span_neon(const std::uint8_t* input, lz77_size n, lz77_size end, lz77_way way,
                             lz77_loop_state* state, lz77_output* out);
#endif

// Any processor family, in lz77_kernel_needs::family.
inline constexpr unsigned LZ77_ANY_FAMILY = 0;

// What a kernel needs of the input, in lz77_kernel_needs::input.
enum lz77_input_need : unsigned {
  // Any input.
  LZ77_ANY_INPUT = 0,
  // A segment whose sample lz77_segment_sample takes for incompressible.
  LZ77_INCOMPRESSIBLE_INPUT = 1,
  // A segment whose sample it takes for flat: incompressible in half of
  // its pieces at least.
  LZ77_FLAT_INPUT = 2,
  // A segment whose sample it takes for scattered: flat in half of its
  // pieces at least, as random bytes are, and base64 is not.
  LZ77_SCATTERED_INPUT = 3,
};

// One place where a kernel is chosen: a processor family and the inputs
// there on which it measured faster than every row below it.
struct lz77_kernel_place {
  // lz77_cpu_description::family, or LZ77_ANY_FAMILY where it is the best
  // kernel that its features allow. The x86 families of the vendors that
  // have AVX2 do not overlap: Intel's is 6, AMD's are 0x15 and later.
  unsigned family;
  // An lz77_input_need.
  unsigned input;
};

// The most places that one kernel is chosen in.
inline constexpr int LZ77_MAX_KERNEL_PLACES = 2;

// What a kernel needs of the processor and of the input to be chosen.
struct lz77_kernel_needs {
  // lz77_cpu_trait bits that must all be present for it to run at all.
  unsigned runs_on;
  // Where it is chosen: places[0 .. place_count), each a family and its
  // inputs, at least one.
  int place_count;
  lz77_kernel_place places[LZ77_MAX_KERNEL_PLACES];
};

// Any family, any input: the place of a kernel that is the best its
// features allow.
inline constexpr lz77_kernel_place LZ77_ANYWHERE{LZ77_ANY_FAMILY, LZ77_ANY_INPUT};

#if defined(LZ77_HAVE_X86_KERNELS)
// What the 512-bit kernels run on.
inline constexpr unsigned LZ77_AVX512BW_TRAITS =
    LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512BW | LZ77_CPU_AVX512VL;
#endif

// One kernel built into this library: its function and what it needs.
struct lz77_kernel {
  // Its short name: "scalar", "sse2", "avx2", "neon", ...
  const char* name;
  lz77_match_kernel find_match;
  lz77_compress_kernel compress;
  lz77_span_kernel compress_span;
  lz77_kernel_needs needs;
  // Its way through the windows of segments that are neither text nor
  // repeated.
  lz77_group_rule group_rule = LZ77_GROUPS_PAY;
};

// The portable kernel. It runs on every processor, so it is the table's
// last row where no vector kernel is built; where one is, a vector row that
// needs nothing comes before it, and it is kept out of the table but built,
// tested and timed all the same (LZ77_MATCH_KERNELS_BUILT).
inline constexpr lz77_kernel LZ77_PORTABLE_KERNEL{"scalar", lz77_find_match_scalar,
                                                  lz77_compress_scalar,
                                                  lz77_compress_span_scalar,
                                                  {0, 1, {LZ77_ANYWHERE}}};

// Every kernel that the encoder can choose, best first: it runs the first
// row whose needs the processor and the input meet (lz77_choose_kernel),
// and the last row needs nothing. Every row is the choice of some
// processor or input: none needs all that a row above it needs. The
// evidence for each row's needs is in docs/kernels.md. A constant, so the
// choice keeps nothing between calls (why: choose.cpp).
inline constexpr std::array LZ77_MATCH_KERNEL_TABLE{
#if defined(LZ77_HAVE_X86_KERNELS)
    // The kernel whose groups test 16-bit words, for segments that are
    // flat (incompressible in half of their sample's pieces at least),
    // where nearly all of a position is that loop and neighbouring pairs
    // are as rare as pairs two bytes apart; not for text and machine code,
    // where they are frequent. On AMD family 0x19 (Zen 4) 1.15-1.27x the
    // kernel it replaced on incompressible data, which was 0.97-1.09x avx2
    // in the same rounds; on base64 and on blocks of text and random bytes
    // in turn as well. On family 0x1A (Zen 5) 1.87-2.10x avx2 on
    // incompressible data, 1.46-1.52x on blocks of text and random bytes
    // in turn; only on scattered segments there, as base64's are not
    // (avx512bw-vbmi, below, runs base64 1.11x as fast).
    lz77_kernel{"avx512bw-words", lz77_find_match_avx512bw_words, lz77_compress_avx512bw_words,
                lz77_compress_span_avx512bw_words,
                {LZ77_AVX512BW_TRAITS, 2, {{0x19, LZ77_FLAT_INPUT}, {0x1A, LZ77_SCATTERED_INPUT}}}},
    // On family 0x1A (Zen 5), every input that the words kernel does not
    // take: 1.23-1.26x avx512bw on machine code, 1.10-1.15x on text, CSV
    // and documentation, 1.12x on 4 KiB calls, as fast on shared
    // libraries and zeros; 1.11x the words kernel on base64. Its
    // segments go block by block, which beat the groups on machine code
    // too once the block test was this cheap.
    lz77_kernel{"avx512bw-vbmi",
                lz77_find_match_avx512bw_vbmi,
                lz77_compress_avx512bw_vbmi,
                lz77_compress_span_avx512bw_vbmi,
                {LZ77_AVX512BW_TRAITS | LZ77_CPU_AVX512VBMI, 1, {{0x1A, LZ77_ANY_INPUT}}},
                LZ77_AVX512BW_VBMI_GROUP_RULE},
    // 64 candidates per compare. On Intel family 6 for incompressible
    // segments, where it measured 1.15-1.18x avx2; the clock that its
    // 512-bit work lowers there costs the caller more than it gains on
    // inputs below 64 KiB, which are not cut into segments. On family
    // 0x1A, whose vector units are 512 bits wide, for every other input
    // where VBMI is not active: 1.14-1.24x avx2 on text, machine code and
    // every other compressible set, 1.29x on 4 KiB calls, no loss on
    // 100-byte calls and the mixes, and 1.10x on zeros, whose segments
    // test the window's first candidate first.
    lz77_kernel{"avx512bw", lz77_find_match_avx512bw, lz77_compress_avx512bw,
                lz77_compress_span_avx512bw,
                {LZ77_AVX512BW_TRAITS, 2, {{6, LZ77_INCOMPRESSIBLE_INPUT}, {0x1A, LZ77_ANY_INPUT}}}},
    // On Intel family 6, every other segment, and inputs below 64 KiB:
    // the 256-bit AVX-512VL kernel, 1.04-1.09x avx2.
    lz77_kernel{"avx512vl", lz77_find_match_avx512vl, lz77_compress_avx512vl,
                lz77_compress_span_avx512vl,
                {LZ77_CPU_AVX2 | LZ77_CPU_AVX512F | LZ77_CPU_AVX512VL, 1, {{6, LZ77_ANY_INPUT}}}},
    lz77_kernel{"avx2", lz77_find_match_avx2, lz77_compress_avx2, lz77_compress_span_avx2,
                {LZ77_CPU_AVX2, 1, {LZ77_ANYWHERE}}},
    lz77_kernel{"sse2", lz77_find_match_sse2, lz77_compress_sse2, lz77_compress_span_sse2,
                {0, 1, {LZ77_ANYWHERE}}},
#elif defined(LZ77_HAVE_NEON_KERNELS)
    lz77_kernel{"neon", lz77_find_match_neon, lz77_compress_neon, lz77_compress_span_neon,
                {0, 1, {LZ77_ANYWHERE}}},
#else
    LZ77_PORTABLE_KERNEL,
#endif
};

using lz77_kernel_table = decltype(LZ77_MATCH_KERNEL_TABLE);

// Every kernel built into this library: the table's rows, then the portable
// kernel where the table does not hold it. The tests, the fuzzer and the
// benchmark run each one that the processor runs, so a kernel added to the
// table is tested and timed with no other change; only the benchmark's
// timing of its group loop alone needs a row in match/loops.h too.
inline constexpr auto LZ77_MATCH_KERNELS_BUILT = [] {
#if defined(LZ77_HAVE_X86_KERNELS) || defined(LZ77_HAVE_NEON_KERNELS)
  constexpr bool portable_in_table = false;
#else
  constexpr bool portable_in_table = true;
#endif
  std::array<lz77_kernel, LZ77_MATCH_KERNEL_TABLE.size() + (portable_in_table ? 0 : 1)> all{};
  for (std::size_t i = 0; i < LZ77_MATCH_KERNEL_TABLE.size(); ++i) {
    all[i] = LZ77_MATCH_KERNEL_TABLE[i];
  }
  all.back() = LZ77_PORTABLE_KERNEL;
  return all;
}();

// Inputs of LZ77_SEGMENT_BYTES or more are encoded in segments of that
// many bytes, the last one taking the rest (so 64 to 128 KiB long), each
// with the kernel and the way through the window that its own sample
// chooses; the position and the literal stage run on from one segment to
// the next. Shorter inputs are one call of one kernel, as chosen for an
// input that needs nothing read (the same for every input of that size).
inline constexpr lz77_size LZ77_SEGMENT_BYTES = 64 * 1024;

// A segment's sample: LZ77_SAMPLE_PIECES pieces of LZ77_SAMPLE_PIECE_BYTES,
// spread evenly over it, the first at its start.
inline constexpr int LZ77_SAMPLE_PIECES = 16;
inline constexpr lz77_size LZ77_SAMPLE_PIECE_BYTES = 64;
inline constexpr lz77_size LZ77_SAMPLE_BYTES = LZ77_SAMPLE_PIECES * LZ77_SAMPLE_PIECE_BYTES;

// The number of segments of an input of n bytes (0 below
// LZ77_SEGMENT_BYTES), and the end of segment k of them; segment k starts
// at k * LZ77_SEGMENT_BYTES.
lz77_size lz77_segment_count(lz77_size n);
lz77_size lz77_segment_end(lz77_size n, lz77_size k);

// What a segment's sample says of it. The figures: Σp², the sum of the
// squares of the byte values' shares, of the whole sample or of a piece.
struct lz77_segment_traits {
  // Σp² of the sample below 1/100: compressed files, images and random
  // bytes (uniform bytes give about 1/256 + 1/1024).
  bool incompressible;
  // Σp² below 1/25 in half the pieces or more: a piece of 64 random bytes
  // gives about 0.020, of base64 0.031, of machine code 0.04 or more, of
  // text 0.06 or more.
  bool flat;
  // Σp² below 1/36 in half the pieces or more: random bytes, even over 128
  // values (0.023), and not base64, whose pieces are flat.
  bool scattered;
  // Every piece one byte value, 64 times: zeros, padding, long runs, where
  // nearly every position finds a match of the longest length at the
  // window's first candidate, and a position costs the latency of its
  // search rather than its scan.
  bool repeated;
  // Σp² of the sample from 1/30 to below 1/4, and at most 1/32 of its
  // bytes other than tab, line feed, carriage return and 0x20-0x7E: text,
  // source code, CSV and hex, and not machine code or base64 nor shared
  // libraries full of zeros. There every window goes block by block,
  // without passing over groups.
  bool text;
};

// The traits of the segment segment[0 .. length), length >= LZ77_SEGMENT_BYTES,
// from its sample alone: reads LZ77_SAMPLE_BYTES of it and no other byte.
// Pure.
lz77_segment_traits lz77_segment_sample(const std::uint8_t* segment, lz77_size length);

// The traits of the first segment of input[0 .. n), or no trait at all
// (and nothing read) where n is below LZ77_SEGMENT_BYTES. Pure.
lz77_segment_traits lz77_first_segment_traits(const std::uint8_t* input, lz77_size n);

// True when the described processor and its operating system can run
// `kernel`. Pure.
bool lz77_kernel_runs_on(const lz77_kernel& kernel, const lz77_cpu_description& cpu);

// The first row of `table` whose needs the described processor and a
// segment of these traits meet. Pure.
lz77_kernel lz77_choose_kernel_for(const lz77_kernel_table& table, const lz77_cpu_description& cpu,
                                   const lz77_segment_traits& traits);

// The same for the first segment of input[0 .. n): the kernel of an input
// below LZ77_SEGMENT_BYTES, and reads nothing of such an input, nor of any
// where no row that the processor meets needs something of it. Pure.
lz77_kernel lz77_choose_kernel(const lz77_kernel_table& table, const lz77_cpu_description& cpu,
                               const std::uint8_t* input, lz77_size n);

// The way through the window for a segment of these traits, with a kernel
// of this rule: LZ77_RUNS where repeated, else LZ77_BLOCKS where text or
// where the rule is LZ77_BLOCKS_PAY, else LZ77_GROUPS. Pure.
lz77_way lz77_way_for(const lz77_segment_traits& traits, lz77_group_rule rule);

// The kernel, and the way through the window, chosen for one segment.
struct lz77_segment_choice {
  lz77_kernel kernel;
  lz77_way way;
};

// The choice for the segment input[start .. end) of a segmented input,
// from its sample alone. Pure.
lz77_segment_choice lz77_choose_segment(const lz77_kernel_table& table,
                                        const lz77_cpu_description& cpu,
                                        const std::uint8_t* input, lz77_size start,
                                        lz77_size end);

// The processor at hand as lz77_select_kernel describes it for an input of
// n bytes; `described` false where it is not described at all (off glibc,
// for inputs too short to pay for the probe), which takes SSE2.
lz77_cpu_description lz77_processor_for(lz77_size n, bool* described);

// The kernel that this processor runs best on input[0 .. n), or on its
// first segment where it is cut into segments: the one that
// lz77_choose_kernel picks from the table. Off glibc, where only the
// probe can describe the processor, inputs too short to pay for it take
// SSE2 unprobed.
lz77_match_kernel lz77_select_match_kernel(const std::uint8_t* input, lz77_size n);
// The same choice as its whole row: lz77_compress runs its compress on
// inputs below LZ77_SEGMENT_BYTES.
lz77_kernel lz77_select_kernel(const std::uint8_t* input, lz77_size n);

// The encoding loop with a given kernel in place of the selected one; the
// tests run it with each kernel and with the stepwise reference.
[[nodiscard]] bool lz77_compress_with(const std::uint8_t* input, lz77_size n, lz77_output* out,
                                      lz77_match_kernel find_match);

// A kernel's own whole encode of input[0 .. n) as one span in the given
// way, then the last literal run: lz77_compress's contract.
[[nodiscard]] bool lz77_compress_in_one_span(const std::uint8_t* input, lz77_size n,
                                             lz77_output* out, lz77_span_kernel span,
                                             lz77_way way);

// A kernel's own whole encode of an input of LZ77_SEGMENT_BYTES or more:
// `span` over each segment in turn, each in the way that its own sample
// and the kernel's rule choose (lz77_way_for), then the last literal run.
// lz77_compress's contract; the stream is the one of every other kernel.
[[nodiscard]] bool lz77_compress_in_segments(const std::uint8_t* input, lz77_size n,
                                             lz77_output* out, lz77_span_kernel span,
                                             lz77_group_rule rule);
