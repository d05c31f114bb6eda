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
// afresh: what it learns holds for that input alone.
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

}  // namespace

bool lz77_input_looks_incompressible(const std::uint8_t* input, lz77_size n) {
  static_assert(LZ77_INPUT_SAMPLE_BYTES % 4 == 0 &&
                    LZ77_INPUT_SAMPLE_BYTES <= LZ77_INCOMPRESSIBLE_MIN_BYTES &&
                    LZ77_INPUT_SAMPLE_BYTES / 4 <= 0xFFFF,
                "the sample lies inside every input that is counted, in whole steps of four, "
                "and each table's counts fit 16 bits");
  if (n < LZ77_INCOMPRESSIBLE_MIN_BYTES) {
    return false;
  }
  // Four tables in turn, so that a run of one byte value does not wait on
  // the store of its own count. Each count stays at most 1024.
  std::uint16_t counts[4][256] = {};
  for (lz77_size i = 0; i < LZ77_INPUT_SAMPLE_BYTES; i += 4) {
    ++counts[0][input[i]];
    ++counts[1][input[i + 1]];
    ++counts[2][input[i + 2]];
    ++counts[3][input[i + 3]];
  }
  std::uint64_t squares = 0;
  for (int value = 0; value < 256; ++value) {
    const std::uint64_t count =
        std::uint64_t{counts[0][value]} + counts[1][value] + counts[2][value] + counts[3][value];
    squares += count * count;
  }
  // Σ(count / sample)² < 1/100, in integers and exactly.
  constexpr auto sample = static_cast<std::uint64_t>(LZ77_INPUT_SAMPLE_BYTES);
  return squares * 100 < sample * sample;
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
