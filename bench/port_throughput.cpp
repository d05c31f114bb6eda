// Throughput of the instructions that the three-byte groups of the x86
// kernels are made of, on the processor at hand, and of each kernel's whole
// group: the figures from which docs/kernels.md works out the bound per 32
// candidates. Run it pinned to one core:
//
//   taskset -c N build/bench/cpp/bench/port_throughput
//
// Each test is a loop of straight-line code in inline assembly: 32
// instances of one instruction on eight or more independent destinations
// (so that no instance waits for another), or one group of a kernel as its
// compiled loop has it (the byte-0 loads from addresses that are
// multiples of their width, the byte-2 loads two bytes on, crossing a
// 64-byte line as often as they do in the window). Every iteration's
// inputs are constants, so iterations overlap as far as the ports allow.
// The loop's own counter and branch are one fused instruction per
// iteration. Cycles come from a chain of dependent adds, one add per cycle,
// timed right after each run of a test (as lz77_bench does: a virtual
// machine may give no access to the cycle counters), so that a clock
// lowered by 512-bit work is the clock the test ran at. A figure is the
// shortest of 15 timed runs at the fastest of their clocks: the others
// lost time to other tenants of the core.
//
// This is a benchmark: it prints figures and never judges them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

using port_clock = std::chrono::steady_clock;

double port_seconds_since(port_clock::time_point start) {
  return std::chrono::duration<double>(port_clock::now() - start).count();
}

// 32 dependent adds per round, one per cycle, written out so that the
// loop's own counter and branch come once per 32.
[[gnu::noinline]] std::uint64_t port_add_chain(std::uint64_t rounds, std::uint64_t x) {
  for (std::uint64_t i = 0; i < rounds; ++i) {
#define PORT_ADD4 "add %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\tadd %[s], %[x]\n\t"
    asm volatile(PORT_ADD4 PORT_ADD4 PORT_ADD4 PORT_ADD4 PORT_ADD4 PORT_ADD4 PORT_ADD4 PORT_ADD4
                 : [x] "+r"(x)
                 : [s] "r"(i | 1)
                 : "cc");
#undef PORT_ADD4
  }
  return x;
}

// The core's clock in Hz over about 0.2 ms from now.
double port_clock_now_hz() {
  constexpr std::uint64_t rounds = 1 << 14;
  const auto start = port_clock::now();
  const std::uint64_t x = port_add_chain(rounds, 1);
  const double seconds = port_seconds_since(start);
  asm volatile("" : : "r"(x));
  return static_cast<double>(rounds * 32) / seconds;
}

// 64-byte aligned bytes that the loads read.
struct alignas(64) port_buffer {
  std::uint8_t bytes[1024];
};

using port_body = void (*)(const std::uint8_t* p, std::uint64_t iterations);

// One iteration of `body` per loop turn; `per_iteration` is how many of
// the counted things (instructions, or groups) one iteration holds.
struct port_test {
  const char* name;
  port_body body;
  int per_iteration;
  bool avx512;  // it runs AVX-512BW and VL instructions
};

#define PORT_CLOBBERS                                                                         \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",     \
      "xmm11", "xmm12", "xmm13", "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "k1", "k2",   \
      "k3", "k4", "k5", "k6", "k7", "memory", "cc"

// A function whose loop runs `code` once per turn.
#define PORT_BODY(fn, code)                                                                  \
  [[gnu::noinline]] void fn(const std::uint8_t* p, std::uint64_t iterations) {               \
    asm volatile("vpxor %%xmm14, %%xmm14, %%xmm14\n\t"                                       \
                 "vpcmpeqb %%ymm15, %%ymm15, %%ymm15\n\tvzeroupper\n\t"                    \
                 ".p2align 6\n"                                                              \
                 "1:\n\t" code "dec %[n]\n\tjnz 1b\n\tvzeroupper"                            \
                 : [n] "+r"(iterations)                                                      \
                 : [p] "r"(p)                                                                \
                 : PORT_CLOBBERS);                                                           \
  }

// Eight instances on destinations 0 to 7, four times.
#define PORT_X8(a, b) a "0" b a "1" b a "2" b a "3" b a "4" b a "5" b a "6" b a "7" b
#define PORT_X32(a, b) PORT_X8(a, b) PORT_X8(a, b) PORT_X8(a, b) PORT_X8(a, b)
#define PORT_GPR8(a)                                                                         \
  a "eax\n\t" a "ecx\n\t" a "edx\n\t" a "r8d\n\t" a "r9d\n\t" a "r10d\n\t" a "r11d\n\t" a    \
    "eax\n\t"
#define PORT_GPR32(a) PORT_GPR8(a) PORT_GPR8(a) PORT_GPR8(a) PORT_GPR8(a)
#define PORT_K8(a) a "1\n\t" a "2\n\t" a "3\n\t" a "4\n\t" a "5\n\t" a "6\n\t" a "7\n\t" a "1\n\t"
#define PORT_K32(a) PORT_K8(a) PORT_K8(a) PORT_K8(a) PORT_K8(a)

// Single instructions, 32 per turn.
PORT_BODY(cmpeqb_xmm, PORT_X32("vpcmpeqb %%xmm14, %%xmm15, %%xmm", "\n\t"))
PORT_BODY(cmpeqb_ymm, PORT_X32("vpcmpeqb %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(pcmpeqb_sse, PORT_X32("pcmpeqb %%xmm14, %%xmm", "\n\t"))
PORT_BODY(and_ymm, PORT_X32("vpand %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(or_ymm, PORT_X32("vpor %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(xor_ymm, PORT_X32("vpxor %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(xor_zmm, PORT_X32("vpxord %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(ternlog_ymm, PORT_X32("vpternlogd $0xFE, %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(ternlog_zmm, PORT_X32("vpternlogd $0xFE, %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(minub_ymm, PORT_X32("vpminub %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(minub_zmm, PORT_X32("vpminub %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(cmpeqb_mask_zmm, PORT_K32("vpcmpeqb %%zmm14, %%zmm15, %%k"))
PORT_BODY(testnmb_zmm, PORT_K32("vptestnmb %%zmm14, %%zmm15, %%k"))
PORT_BODY(kortestq, PORT_K32("kortestq %%k2, %%k"))
PORT_BODY(movmskb_ymm, PORT_GPR32("vpmovmskb %%ymm14, %%"))
PORT_BODY(pmovmskb_sse, PORT_GPR32("pmovmskb %%xmm14, %%"))
PORT_BODY(load_xmm_aligned, PORT_X32("movdqu 64(%[p]), %%xmm", "\n\t"))
PORT_BODY(load_xmm_crossing, PORT_X32("movdqu 114(%[p]), %%xmm", "\n\t"))
PORT_BODY(load_ymm_aligned, PORT_X32("vmovdqu 64(%[p]), %%ymm", "\n\t"))
PORT_BODY(load_ymm_crossing, PORT_X32("vmovdqu 98(%[p]), %%ymm", "\n\t"))
PORT_BODY(load_zmm_aligned, PORT_X32("vmovdqu64 64(%[p]), %%zmm", "\n\t"))
PORT_BODY(load_zmm_crossing, PORT_X32("vmovdqu64 66(%[p]), %%zmm", "\n\t"))

// One group of each kernel per turn, as its compiled loop has it. avx2:
// per block of 32 lanes, compares of byte 0 (aligned) and byte 2 (two on)
// against the current string's bytes, ANDed; the eight blocks ORed, one
// vpmovmskb, and a test of it.
#define AVX2_BLOCK(d, at)                                                                    \
  "vpcmpeqb " #at "(%[p]), %%ymm15, %%ymm" #d "\n\t"                                          \
  "vpcmpeqb " #at "+2(%[p]), %%ymm14, %%ymm8\n\t"                                             \
  "vpand %%ymm8, %%ymm" #d ", %%ymm" #d "\n\t"
PORT_BODY(group_avx2,
          AVX2_BLOCK(0, 0) AVX2_BLOCK(1, 32) AVX2_BLOCK(2, 64) AVX2_BLOCK(3, 96)
          AVX2_BLOCK(4, 128) AVX2_BLOCK(5, 160) AVX2_BLOCK(6, 192) AVX2_BLOCK(7, 224)
          "vpor %%ymm1, %%ymm0, %%ymm0\n\tvpor %%ymm3, %%ymm2, %%ymm2\n\t"
          "vpor %%ymm5, %%ymm4, %%ymm4\n\tvpor %%ymm7, %%ymm6, %%ymm6\n\t"
          "vpor %%ymm2, %%ymm0, %%ymm0\n\tvpor %%ymm6, %%ymm4, %%ymm4\n\t"
          "vpor %%ymm4, %%ymm0, %%ymm0\n\tvpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t")
// avx512vl: per block, XOR of byte 0 and an OR-of-XOR ternary step of
// byte 2; the blocks joined by unsigned minimum, one compare with zero and
// one vpmovmskb.
#define VL_BLOCK(d, at)                                                                      \
  "vpxor " #at "(%[p]), %%ymm15, %%ymm" #d "\n\t"                                             \
  "vpternlogd $0xBE, " #at "+2(%[p]), %%ymm14, %%ymm" #d "\n\t"
PORT_BODY(group_avx512vl,
          VL_BLOCK(0, 0) VL_BLOCK(1, 32) VL_BLOCK(2, 64) VL_BLOCK(3, 96) VL_BLOCK(4, 128)
          VL_BLOCK(5, 160) VL_BLOCK(6, 192) VL_BLOCK(7, 224)
          "vpminub %%ymm1, %%ymm0, %%ymm0\n\tvpminub %%ymm3, %%ymm2, %%ymm2\n\t"
          "vpminub %%ymm5, %%ymm4, %%ymm4\n\tvpminub %%ymm7, %%ymm6, %%ymm6\n\t"
          "vpminub %%ymm2, %%ymm0, %%ymm0\n\tvpminub %%ymm6, %%ymm4, %%ymm4\n\t"
          "vpminub %%ymm4, %%ymm0, %%ymm0\n\tvpcmpeqb %%ymm13, %%ymm0, %%ymm0\n\t"
          "vpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t")
// avx512bw: the same per block of 64 lanes in 512-bit registers, the
// minimum tested for a zero byte into a mask.
#define BW_BLOCK(d, at)                                                                      \
  "vpxord " #at "(%[p]), %%zmm15, %%zmm" #d "\n\t"                                            \
  "vpternlogd $0xBE, " #at "+2(%[p]), %%zmm14, %%zmm" #d "\n\t"
PORT_BODY(group_avx512bw,
          BW_BLOCK(0, 0) BW_BLOCK(1, 64) BW_BLOCK(2, 128) BW_BLOCK(3, 192)
          "vpminub %%zmm1, %%zmm0, %%zmm0\n\tvpminub %%zmm3, %%zmm2, %%zmm2\n\t"
          "vpminub %%zmm2, %%zmm0, %%zmm0\n\tvptestnmb %%zmm0, %%zmm0, %%k1\n\t"
          "kortestq %%k1, %%k1\n\t")
// sse2: per block of 16 lanes, two loads, two compares and an AND; the
// eight blocks ORed, one pmovmskb.
#define SSE2_BLOCK(d, at)                                                                    \
  "movdqu " #at "(%[p]), %%xmm" #d "\n\t"                                                     \
  "movdqu " #at "+2(%[p]), %%xmm8\n\t"                                                        \
  "pcmpeqb %%xmm15, %%xmm" #d "\n\t"                                                          \
  "pcmpeqb %%xmm14, %%xmm8\n\t"                                                               \
  "pand %%xmm8, %%xmm" #d "\n\t"
PORT_BODY(group_sse2,
          SSE2_BLOCK(0, 0) SSE2_BLOCK(1, 16) SSE2_BLOCK(2, 32) SSE2_BLOCK(3, 48)
          SSE2_BLOCK(4, 64) SSE2_BLOCK(5, 80) SSE2_BLOCK(6, 96) SSE2_BLOCK(7, 112)
          "por %%xmm1, %%xmm0\n\tpor %%xmm3, %%xmm2\n\tpor %%xmm5, %%xmm4\n\t"
          "por %%xmm7, %%xmm6\n\tpor %%xmm2, %%xmm0\n\tpor %%xmm6, %%xmm4\n\t"
          "por %%xmm4, %%xmm0\n\tpmovmskb %%xmm0, %%eax\n\ttest %%eax, %%eax\n\t")

// Cycles per iteration: the shortest of 15 runs at the fastest of the
// clocks measured right after each (a run or a chain that another tenant
// interrupted only takes longer).
double port_cycles_per_iteration(port_body body, const std::uint8_t* p) {
  constexpr std::uint64_t iterations = 1 << 16;
  double seconds = 1e30;
  double hz = 0;
  body(p, iterations);  // warm the caches and raise the clock
  for (int i = 0; i < 15; ++i) {
    const auto start = port_clock::now();
    body(p, iterations);
    seconds = std::min(seconds, port_seconds_since(start));
    hz = std::max(hz, port_clock_now_hz());
  }
  return seconds * hz / static_cast<double>(iterations);
}

}  // namespace

int main() {
  static port_buffer buffer;  // zeros: the values do not matter
  const port_test singles[] = {
      {"vpcmpeqb xmm", cmpeqb_xmm, 32, false},         {"vpcmpeqb ymm", cmpeqb_ymm, 32, false},
      {"pcmpeqb xmm (SSE2)", pcmpeqb_sse, 32, false},  {"vpand ymm", and_ymm, 32, false},
      {"vpor ymm", or_ymm, 32, false},                 {"vpxor ymm", xor_ymm, 32, false},
      {"vpxord zmm", xor_zmm, 32, true},              {"vpternlogd ymm", ternlog_ymm, 32, true},
      {"vpternlogd zmm", ternlog_zmm, 32, true},      {"vpminub ymm", minub_ymm, 32, false},
      {"vpminub zmm", minub_zmm, 32, true},           {"vpcmpeqb zmm into k", cmpeqb_mask_zmm, 32, true},
      {"vptestnmb zmm into k", testnmb_zmm, 32, true}, {"kortestq", kortestq, 32, true},
      {"vpmovmskb ymm", movmskb_ymm, 32, false},       {"pmovmskb xmm (SSE2)", pmovmskb_sse, 32, false},
      {"load xmm, aligned", load_xmm_aligned, 32, false},
      {"load xmm, crossing a line", load_xmm_crossing, 32, false},
      {"load ymm, aligned", load_ymm_aligned, 32, false},
      {"load ymm, crossing a line", load_ymm_crossing, 32, false},
      {"load zmm, aligned", load_zmm_aligned, 32, true},
      {"load zmm, crossing a line", load_zmm_crossing, 32, true},
  };
  std::printf("instruction                  per cycle\n");
  // The body of every test needs AVX2; the AVX-512 ones need BW and VL.
  if (!__builtin_cpu_supports("avx2")) {
    std::printf("no AVX2 here: nothing to measure\n");
    return 0;
  }
  const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  for (const port_test& t : singles) {
    if (t.avx512 && !avx512) {
      continue;
    }
    std::printf("%-28s %.2f\n", t.name,
                t.per_iteration / port_cycles_per_iteration(t.body, buffer.bytes));
  }
  // Candidates per group (per_iteration): 256 for the 256- and 512-bit
  // kernels, 128 for sse2.
  const port_test groups[] = {
      {"avx2", group_avx2, 256, false},
      {"avx512vl", group_avx512vl, 256, true},
      {"avx512bw", group_avx512bw, 256, true},
      {"sse2", group_sse2, 128, false},
  };
  std::printf("\ngroup        cycles per group  per 32 candidates\n");
  for (const port_test& g : groups) {
    if (g.avx512 && !avx512) {
      continue;
    }
    const double cycles = port_cycles_per_iteration(g.body, buffer.bytes);
    std::printf("%-12s %16.2f  %17.2f\n", g.name, cycles, cycles * 32 / g.per_iteration);
  }
  return 0;
}
