// Picks the match search kernel for the processor at hand and the input.
//
// The choice is made once per call of the encoder, never cached: the module
// keeps no global state and runs no code at load time, so there is neither a
// function pointer in a static nor an ifunc or target_clones resolver. On
// glibc the loader has already probed the processor (cpuid and xgetbv) at
// start-up, and its feature data is read for about the price of a few
// function calls. Elsewhere the probe itself costs microseconds on virtual
// machines, several times the work of a short input, so it runs only for
// inputs long enough to pay for it. Where a row of the table needs
// something of the input, the choice reads a few KiB of it, each call
// afresh: what it learns holds for that input alone. The rule by which a
// kernel's own encoding loop leaves out the groups (lz77_input_skips_groups)
// reads the same way, at both ends of the input.
#include <cassert>
#include <cstdint>

#include "match/cpu.h"
#include "match/table.h"

namespace {

#if defined(LZ77_HAVE_X86_KERNELS)
// Below this size, the whole encode of compressible data costs less than
// one probe (four cpuid leaves, about 2 us each under a hypervisor).
constexpr lz77_size LZ77_PROBE_MIN_BYTES = 4096;
#endif

// True when a processor of these traits and this family meets what
// `needs` asks of the processor for the kernel to be chosen.
bool lz77_processor_needs_met(const lz77_kernel_needs& needs, unsigned traits, unsigned family) {
  const bool family_met = needs.family == LZ77_ANY_FAMILY || needs.family == family;
  return lz77_all_set(traits, needs.runs_on) && family_met;
}

// The sum of the squares of the counts of each byte value in
// sample[0 .. LZ77_INPUT_SAMPLE_BYTES), at most LZ77_INPUT_SAMPLE_BYTES²;
// reads those bytes alone.
std::uint64_t lz77_sample_squares(const std::uint8_t* sample) {
  static_assert(LZ77_INPUT_SAMPLE_BYTES % 4 == 0 && LZ77_INPUT_SAMPLE_BYTES / 4 <= 0xFFFF,
                "the sample is counted in whole steps of four, and each table's counts fit 16 "
                "bits");
  // Four tables in turn, so that a run of one byte value does not wait on
  // the store of its own count. Each count stays at most 1024.
  std::uint16_t counts[4][256] = {};
  for (lz77_size i = 0; i < LZ77_INPUT_SAMPLE_BYTES; i += 4) {
    ++counts[0][sample[i]];
    ++counts[1][sample[i + 1]];
    ++counts[2][sample[i + 2]];
    ++counts[3][sample[i + 3]];
  }
  std::uint64_t squares = 0;
  for (int value = 0; value < 256; ++value) {
    const std::uint64_t count =
        std::uint64_t{counts[0][value]} + counts[1][value] + counts[2][value] + counts[3][value];
    squares += count * count;
  }
  return squares;
}

constexpr auto LZ77_SAMPLE_SQUARED = static_cast<std::uint64_t>(LZ77_INPUT_SAMPLE_BYTES) *
                                     static_cast<std::uint64_t>(LZ77_INPUT_SAMPLE_BYTES);

// True when Σp² of the LZ77_INPUT_SAMPLE_BYTES from `sample` is from 1/30
// to below 1/4, in integers and exactly: text, source code, CSV and hex
// (0.039-0.070 in bench/mixed_data.py's sets), and not machine code or
// base64 (0.028, 0.016) nor shared libraries full of zeros (0.75).
bool lz77_sample_looks_like_text(const std::uint8_t* sample) {
  const std::uint64_t squares = lz77_sample_squares(sample);
  return squares * 30 >= LZ77_SAMPLE_SQUARED && squares * 4 < LZ77_SAMPLE_SQUARED;
}

}  // namespace

bool lz77_input_looks_incompressible(const std::uint8_t* input, lz77_size n) {
  static_assert(LZ77_INPUT_SAMPLE_BYTES <= LZ77_INCOMPRESSIBLE_MIN_BYTES,
                "the sample lies inside every input that is counted");
  if (n < LZ77_INCOMPRESSIBLE_MIN_BYTES) {
    return false;
  }
  // Σ(count / sample)² < 1/100, in integers and exactly.
  return lz77_sample_squares(input) * 100 < LZ77_SAMPLE_SQUARED;
}

bool lz77_input_skips_groups(const std::uint8_t* input, lz77_size n) {
  static_assert(2 * LZ77_INPUT_SAMPLE_BYTES <= LZ77_SKIP_GROUPS_MIN_BYTES,
                "the two samples lie inside every input that is counted, apart");
  // The end as well as the start: an input that begins as text and turns
  // random loses far more where it goes block by block (0.62x on 4 KiB of
  // text before random bytes) than text gains (1.06-1.08x).
  return n >= LZ77_SKIP_GROUPS_MIN_BYTES && lz77_sample_looks_like_text(input) &&
         lz77_sample_looks_like_text(input + n - LZ77_INPUT_SAMPLE_BYTES);
}

bool lz77_kernel_runs_on(const lz77_kernel& kernel, const lz77_cpu_description& cpu) {
  return lz77_all_set(lz77_cpu_traits(cpu), kernel.needs.runs_on);
}

lz77_kernel lz77_choose_kernel(const lz77_kernel_table& table, const lz77_cpu_description& cpu,
                               const std::uint8_t* input, lz77_size n) {
  const unsigned traits = lz77_cpu_traits(cpu);
  for (const lz77_kernel& kernel : table) {
    if (!lz77_processor_needs_met(kernel.needs, traits, cpu.family)) {
      continue;
    }
    if (kernel.needs.input == LZ77_ANY_INPUT ||
        (kernel.needs.input == LZ77_INCOMPRESSIBLE_INPUT &&
         lz77_input_looks_incompressible(input, n))) {
      return kernel;
    }
  }
  // The last row needs nothing, so the loop has returned.
  assert(false);
  return table.back();
}

lz77_kernel lz77_select_kernel(const std::uint8_t* input, lz77_size n) {
  lz77_cpu_description cpu{};
#if defined(LZ77_HAVE_X86_KERNELS)
  static_assert(LZ77_MATCH_KERNEL_TABLE.back().find_match == lz77_find_match_sse2,
                "SSE2, which every x86-64 processor runs, is the last row");
  if (!lz77_cpu_from_loader(&cpu)) {
    if (n < LZ77_PROBE_MIN_BYTES) {
      return LZ77_MATCH_KERNEL_TABLE.back();
    }
    cpu = lz77_cpu_probe();
  }
#endif
  return lz77_choose_kernel(LZ77_MATCH_KERNEL_TABLE, cpu, input, n);
}

lz77_match_kernel lz77_select_match_kernel(const std::uint8_t* input, lz77_size n) {
  return lz77_select_kernel(input, n).find_match;
}

lz77_match lz77_find_match(const std::uint8_t* input, lz77_size n, lz77_size position) {
  assert(0 <= position && position < n);
  return lz77_select_match_kernel(input, n)(input, n, position);
}
