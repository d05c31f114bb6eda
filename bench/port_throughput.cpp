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
  bool vbmi;    // and AVX-512 VBMI ones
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
PORT_BODY(cmpeqw_ymm, PORT_X32("vpcmpeqw %%ymm14, %%ymm15, %%ymm", "\n\t"))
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
PORT_BODY(minuw_zmm, PORT_X32("vpminuw %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(testnmw_zmm, PORT_K32("vptestnmw %%zmm14, %%zmm15, %%k"))
PORT_BODY(kortestd, PORT_K32("kortestd %%k2, %%k"))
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
// The ways of making the view two bytes on from aligned loads: shuffles
// across two registers, shifts of masks, and the moves between them.
// vpermt2b overwrites its first table, so each destination is a chain of
// eight (the figure is a throughput only while its latency is 8 or less).
PORT_BODY(vperm2i128_ymm, PORT_X32("vperm2i128 $0x21, %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(palignr_ymm, PORT_X32("vpalignr $2, %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(palignr_zmm, PORT_X32("vpalignr $2, %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(alignd_ymm, PORT_X32("valignd $4, %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(alignd_zmm, PORT_X32("valignd $4, %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(permt2b_ymm, PORT_X32("vpermt2b %%ymm14, %%ymm15, %%ymm", "\n\t"))
PORT_BODY(permt2b_zmm, PORT_X32("vpermt2b %%zmm14, %%zmm15, %%zmm", "\n\t"))
PORT_BODY(psrlq_ymm, PORT_X32("vpsrlq $16, %%ymm14, %%ymm", "\n\t"))
PORT_BODY(kshiftrq, PORT_K32("kshiftrq $2, %%k2, %%k"))
PORT_BODY(korq, PORT_K32("korq %%k2, %%k3, %%k"))
PORT_BODY(kandq, PORT_K32("kandq %%k2, %%k3, %%k"))
#define PORT_GPR64_8(a, b)                                                                   \
  a "rax" b a "rcx" b a "rdx" b a "r8" b a "r9" b a "r10" b a "r11" b a "rax" b
#define PORT_GPR64_32(a, b)                                                                  \
  PORT_GPR64_8(a, b) PORT_GPR64_8(a, b) PORT_GPR64_8(a, b) PORT_GPR64_8(a, b)
PORT_BODY(kmovq_to_gpr, PORT_GPR64_32("kmovq %%k2, %%", "\n\t"))
PORT_BODY(shrdq, PORT_GPR64_32("shrdq $2, %%r11, %%", "\n\t"))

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

// The same groups from aligned loads alone, each 32 or 64 bytes read
// once, the view two bytes on made in registers from a block and the
// next; the last block's view is one unaligned load, which ends at the
// group's last byte + 2. avx2 by vperm2i128 and vpalignr:
#define AVX2A_BLOCK(d, next, cur, nxt)                                                       \
  "vmovdqa " #next "(%[p]), %%ymm" #nxt "\n\t"                                               \
  "vperm2i128 $0x21, %%ymm" #nxt ", %%ymm" #cur ", %%ymm11\n\t"                               \
  "vpalignr $2, %%ymm" #cur ", %%ymm11, %%ymm12\n\t"                                          \
  "vpcmpeqb %%ymm15, %%ymm" #cur ", %%ymm" #d "\n\t"                                          \
  "vpcmpeqb %%ymm14, %%ymm12, %%ymm12\n\t"                                                   \
  "vpand %%ymm12, %%ymm" #d ", %%ymm" #d "\n\t"
#define AVX2_OR_TREE                                                                         \
  "vpor %%ymm1, %%ymm0, %%ymm0\n\tvpor %%ymm3, %%ymm2, %%ymm2\n\t"                            \
  "vpor %%ymm5, %%ymm4, %%ymm4\n\tvpor %%ymm7, %%ymm6, %%ymm6\n\t"                            \
  "vpor %%ymm2, %%ymm0, %%ymm0\n\tvpor %%ymm6, %%ymm4, %%ymm4\n\t"                            \
  "vpor %%ymm4, %%ymm0, %%ymm0\n\tvpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t"
PORT_BODY(group_avx2_aligned,
          "vmovdqa 0(%[p]), %%ymm9\n\t"
          AVX2A_BLOCK(0, 32, 9, 10) AVX2A_BLOCK(1, 64, 10, 9) AVX2A_BLOCK(2, 96, 9, 10)
          AVX2A_BLOCK(3, 128, 10, 9) AVX2A_BLOCK(4, 160, 9, 10) AVX2A_BLOCK(5, 192, 10, 9)
          AVX2A_BLOCK(6, 224, 9, 10)
          "vpcmpeqb %%ymm15, %%ymm10, %%ymm7\n\tvpcmpeqb 226(%[p]), %%ymm14, %%ymm8\n\t"
          "vpand %%ymm8, %%ymm7, %%ymm7\n\t" AVX2_OR_TREE)
// avx512vl by valignd and vpalignr, or by one vpermt2b (VBMI), with the
// kernel's XOR and ternary step.
#define VLA_BLOCK(d, next, cur, nxt, view)                                                   \
  "vmovdqa " #next "(%[p]), %%ymm" #nxt "\n\t" view(cur, nxt)                                \
  "vpxor %%ymm15, %%ymm" #cur ", %%ymm" #d "\n\t"                                             \
  "vpternlogd $0xBE, %%ymm12, %%ymm14, %%ymm" #d "\n\t"
#define VL_ALIGN_VIEW(cur, nxt)                                                              \
  "valignd $4, %%ymm" #cur ", %%ymm" #nxt ", %%ymm11\n\t"                                     \
  "vpalignr $2, %%ymm" #cur ", %%ymm11, %%ymm12\n\t"
#define VL_PERM_VIEW(cur, nxt)                                                               \
  "vmovdqa %%ymm" #cur ", %%ymm12\n\tvpermt2b %%ymm" #nxt ", %%ymm13, %%ymm12\n\t"
#define VL_MIN_TREE                                                                          \
  "vpminub %%ymm1, %%ymm0, %%ymm0\n\tvpminub %%ymm3, %%ymm2, %%ymm2\n\t"                      \
  "vpminub %%ymm5, %%ymm4, %%ymm4\n\tvpminub %%ymm7, %%ymm6, %%ymm6\n\t"                      \
  "vpminub %%ymm2, %%ymm0, %%ymm0\n\tvpminub %%ymm6, %%ymm4, %%ymm4\n\t"                      \
  "vpminub %%ymm4, %%ymm0, %%ymm0\n\tvpcmpeqb %%ymm14, %%ymm0, %%ymm0\n\t"                    \
  "vpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t"
#define VL_ALIGNED_GROUP(view)                                                               \
  "vmovdqa 0(%[p]), %%ymm9\n\t"                                                              \
  VLA_BLOCK(0, 32, 9, 10, view) VLA_BLOCK(1, 64, 10, 9, view) VLA_BLOCK(2, 96, 9, 10, view)   \
  VLA_BLOCK(3, 128, 10, 9, view) VLA_BLOCK(4, 160, 9, 10, view)                              \
  VLA_BLOCK(5, 192, 10, 9, view) VLA_BLOCK(6, 224, 9, 10, view)                              \
  "vpxor %%ymm15, %%ymm10, %%ymm7\n\tvpternlogd $0xBE, 226(%[p]), %%ymm14, %%ymm7\n\t"       \
  VL_MIN_TREE
PORT_BODY(group_avx512vl_alignd, VL_ALIGNED_GROUP(VL_ALIGN_VIEW))
PORT_BODY(group_avx512vl_permt2b, VL_ALIGNED_GROUP(VL_PERM_VIEW))
// 512-bit: by valignd and vpalignr, or by vpermt2b (VBMI), with the
// avx512bw kernel's XOR and ternary step.
#define BWA_BLOCK(d, next, cur, nxt, view)                                                   \
  "vmovdqa64 " #next "(%[p]), %%zmm" #nxt "\n\t" view(cur, nxt)                              \
  "vpxord %%zmm15, %%zmm" #cur ", %%zmm" #d "\n\t"                                            \
  "vpternlogd $0xBE, %%zmm12, %%zmm14, %%zmm" #d "\n\t"
#define BW_ALIGN_VIEW(cur, nxt)                                                              \
  "valignd $4, %%zmm" #cur ", %%zmm" #nxt ", %%zmm11\n\t"                                     \
  "vpalignr $2, %%zmm" #cur ", %%zmm11, %%zmm12\n\t"
#define BW_PERM_VIEW(cur, nxt)                                                               \
  "vmovdqa64 %%zmm" #cur ", %%zmm12\n\tvpermt2b %%zmm" #nxt ", %%zmm13, %%zmm12\n\t"
// The same with vpermt2b overwriting the block's own register once its
// XOR is made, so that no move precedes it.
#define BWP_BLOCK(d, next, cur, nxt)                                                         \
  "vmovdqa64 " #next "(%[p]), %%zmm" #nxt "\n\t"                                             \
  "vpxord %%zmm15, %%zmm" #cur ", %%zmm" #d "\n\t"                                            \
  "vpermt2b %%zmm" #nxt ", %%zmm13, %%zmm" #cur "\n\t"                                         \
  "vpternlogd $0xBE, %%zmm" #cur ", %%zmm14, %%zmm" #d "\n\t"
#define BW_ALIGNED_GROUP(view)                                                               \
  "vmovdqa64 0(%[p]), %%zmm9\n\t"                                                            \
  BWA_BLOCK(0, 64, 9, 10, view) BWA_BLOCK(1, 128, 10, 9, view)                               \
  BWA_BLOCK(2, 192, 9, 10, view)                                                             \
  "vpxord %%zmm15, %%zmm10, %%zmm3\n\tvpternlogd $0xBE, 194(%[p]), %%zmm14, %%zmm3\n\t"      \
  "vpminub %%zmm1, %%zmm0, %%zmm0\n\tvpminub %%zmm3, %%zmm2, %%zmm2\n\t"                      \
  "vpminub %%zmm2, %%zmm0, %%zmm0\n\tvptestnmb %%zmm0, %%zmm0, %%k1\n\t"                      \
  "kortestq %%k1, %%k1\n\t"
PORT_BODY(group_avx512bw_alignd, BW_ALIGNED_GROUP(BW_ALIGN_VIEW))
PORT_BODY(group_avx512bw_permt2b, BW_ALIGNED_GROUP(BW_PERM_VIEW))
PORT_BODY(group_avx512bw_permt2b_in_place,
          "vmovdqa64 0(%[p]), %%zmm9\n\t"
          BWP_BLOCK(0, 64, 9, 10) BWP_BLOCK(1, 128, 10, 9) BWP_BLOCK(2, 192, 9, 10)
          "vpxord %%zmm15, %%zmm10, %%zmm3\n\tvpternlogd $0xBE, 194(%[p]), %%zmm14, %%zmm3\n\t"
          "vpminub %%zmm1, %%zmm0, %%zmm0\n\tvpminub %%zmm3, %%zmm2, %%zmm2\n\t"
          "vpminub %%zmm2, %%zmm0, %%zmm0\n\tvptestnmb %%zmm0, %%zmm0, %%k1\n\t"
          "kortestq %%k1, %%k1\n\t")
// Per 64-byte line, half and half: the lower 32 candidates' view two on
// is a load that stays inside the line (base + 2 .. base + 34); only the
// upper half's, which would cross into the next line, is made in
// registers from the upper half and the next line's lower half, which is
// loaded anyway as the next block's byte 0. The last line's upper view is
// one unaligned load. 13 loads per group, one crossing, and 6 or 3
// shuffles.
#define MIX_LINE(dl, dh, base, lo, nxt, test, upper_view)                                    \
  "vmovdqa " #base "+32(%[p]), %%ymm11\n\t"                                                   \
  test(dl, lo, #base "+2(%[p])") upper_view(base, nxt) test(dh, 11, "%%ymm12")
#define MIX_LAST(dl, dh, base, lo, test)                                                     \
  "vmovdqa " #base "+32(%[p]), %%ymm11\n\t"                                                   \
  test(dl, lo, #base "+2(%[p])") test(dh, 11, #base "+34(%[p])")
#define MIX_GROUP(test, upper_view, tree)                                                    \
  "vmovdqa 0(%[p]), %%ymm9\n\t"                                                              \
  MIX_LINE(0, 1, 0, 9, 10, test, upper_view) MIX_LINE(2, 3, 64, 10, 9, test, upper_view)      \
  MIX_LINE(4, 5, 128, 9, 10, test, upper_view) MIX_LAST(6, 7, 192, 10, test) tree
// avx2's test: compare byte 0 and the view, AND.
#define MIX_TEST_AVX2(d, zero, two)                                                          \
  "vpcmpeqb %%ymm15, %%ymm" #zero ", %%ymm" #d "\n\t"                                         \
  "vpcmpeqb " two ", %%ymm14, %%ymm8\n\tvpand %%ymm8, %%ymm" #d ", %%ymm" #d "\n\t"
// avx512vl's: XOR byte 0, one ternary step with the view.
#define MIX_TEST_VL(d, zero, two)                                                            \
  "vpxor %%ymm15, %%ymm" #zero ", %%ymm" #d "\n\t"                                            \
  "vpternlogd $0xBE, " two ", %%ymm14, %%ymm" #d "\n\t"
#define MIX_VIEW_PERM2I128(base, nxt)                                                        \
  "vmovdqa " #base "+64(%[p]), %%ymm" #nxt "\n\t"                                             \
  "vperm2i128 $0x21, %%ymm" #nxt ", %%ymm11, %%ymm12\n\t"                                     \
  "vpalignr $2, %%ymm11, %%ymm12, %%ymm12\n\t"
#define MIX_VIEW_ALIGND(base, nxt)                                                           \
  "vmovdqa " #base "+64(%[p]), %%ymm" #nxt "\n\t"                                             \
  "valignd $4, %%ymm11, %%ymm" #nxt ", %%ymm12\n\t"                                           \
  "vpalignr $2, %%ymm11, %%ymm12, %%ymm12\n\t"
#define MIX_VIEW_PERMT2B(base, nxt)                                                          \
  "vmovdqa " #base "+64(%[p]), %%ymm" #nxt "\n\t"                                             \
  "vmovdqa %%ymm11, %%ymm12\n\tvpermt2b %%ymm" #nxt ", %%ymm13, %%ymm12\n\t"
// The floor that no crossing would give: avx512vl's group with its
// byte-2 loads moved to the aligned addresses (not a correct test).
#define VL_FLOOR_BLOCK(d, at)                                                                \
  "vpxor " #at "(%[p]), %%ymm15, %%ymm" #d "\n\t"                                             \
  "vpternlogd $0xBE, " #at "+32(%[p]), %%ymm14, %%ymm" #d "\n\t"
PORT_BODY(group_avx512vl_floor,
          VL_FLOOR_BLOCK(0, 0) VL_FLOOR_BLOCK(1, 32) VL_FLOOR_BLOCK(2, 64) VL_FLOOR_BLOCK(3, 96)
          VL_FLOOR_BLOCK(4, 128) VL_FLOOR_BLOCK(5, 160) VL_FLOOR_BLOCK(6, 192)
          VL_FLOOR_BLOCK(7, 224) VL_MIN_TREE)
// And the ceiling that no load would give: the same with every load
// replaced by a register (not a correct test either).
#define VL_NOLOAD_BLOCK(d)                                                                   \
  "vpxor %%ymm13, %%ymm15, %%ymm" #d "\n\t"                                                   \
  "vpternlogd $0xBE, %%ymm12, %%ymm14, %%ymm" #d "\n\t"
PORT_BODY(group_avx512vl_noload,
          VL_NOLOAD_BLOCK(0) VL_NOLOAD_BLOCK(1) VL_NOLOAD_BLOCK(2) VL_NOLOAD_BLOCK(3)
          VL_NOLOAD_BLOCK(4) VL_NOLOAD_BLOCK(5) VL_NOLOAD_BLOCK(6) VL_NOLOAD_BLOCK(7) VL_MIN_TREE)
PORT_BODY(group_avx2_half, MIX_GROUP(MIX_TEST_AVX2, MIX_VIEW_PERM2I128, AVX2_OR_TREE))
PORT_BODY(group_avx512vl_half_alignd, MIX_GROUP(MIX_TEST_VL, MIX_VIEW_ALIGND, VL_MIN_TREE))
PORT_BODY(group_avx512vl_half_perm2i128,
          MIX_GROUP(MIX_TEST_VL, MIX_VIEW_PERM2I128, VL_MIN_TREE))
PORT_BODY(group_avx512vl_half_permt2b, MIX_GROUP(MIX_TEST_VL, MIX_VIEW_PERMT2B, VL_MIN_TREE))
// 512-bit by masks: one aligned load per block compared into a mask
// against byte 0 and against byte 2, the byte-2 masks moved to general
// registers and shifted down two with the next block's low bits carried
// in by shrd.
#define BWM_BLOCK(at)                                                                        \
  "vmovdqa64 " #at "(%[p]), %%zmm9\n\t"                                                      \
  "vpcmpeqb %%zmm15, %%zmm9, %%k1\n\tvpcmpeqb %%zmm14, %%zmm9, %%k2\n\t"                      \
  "kmovq %%k1, %%rax\n\tkmovq %%k2, %%rcx\n\t"
#define BWM_JOIN                                                                             \
  "shrdq $2, %%rcx, %%rdx\n\tandq %%r8, %%rdx\n\torq %%rdx, %%r9\n\t"                        \
  "movq %%rax, %%r8\n\tmovq %%rcx, %%rdx\n\t"
PORT_BODY(group_avx512bw_masks,
          "xorl %%r9d, %%r9d\n\t" BWM_BLOCK(0) "movq %%rax, %%r8\n\tmovq %%rcx, %%rdx\n\t"
          BWM_BLOCK(64) BWM_JOIN BWM_BLOCK(128) BWM_JOIN BWM_BLOCK(192) BWM_JOIN
          "vpcmpeqb 194(%[p]), %%zmm14, %%k2\n\tkmovq %%k2, %%rcx\n\t"
          "andq %%r8, %%rcx\n\torq %%rcx, %%r9\n\t")

// Groups of 16-bit words: one aligned load per 32 candidates, its words
// compared with bytes 0-1 of the current string (ymm15: every even
// candidate) and with bytes 1-2 (ymm14: every odd one, a byte lower), the
// two compares of each load joined with the rest. By vpor as a tree, as
// AVX2 alone would join them:
#define WORD_COMPARES(at, a, b)                                                              \
  "vmovdqa " #at "(%[p]), %%ymm8\n\t"                                                        \
  "vpcmpeqw %%ymm15, %%ymm8, %%ymm" #a "\n\tvpcmpeqw %%ymm14, %%ymm8, %%ymm" #b "\n\t"
#define WORD_PAIR_OR(at, d)                                                                   \
  WORD_COMPARES(at, d, 9) "vpor %%ymm9, %%ymm" #d ", %%ymm" #d "\n\t"
PORT_BODY(group_words_or,
          WORD_PAIR_OR(0, 0) WORD_PAIR_OR(32, 1) WORD_PAIR_OR(64, 2) WORD_PAIR_OR(96, 3)
          WORD_PAIR_OR(128, 4) WORD_PAIR_OR(160, 5) WORD_PAIR_OR(192, 6) WORD_PAIR_OR(224, 7)
              AVX2_OR_TREE)
// By vpternlogd (A | B | C), each load's two compares ORed into one running
// join: one chain through the group, or two (even and odd loads) ORed at
// the end.
#define WORD_JOIN(at, acc)                                                                    \
  WORD_COMPARES(at, 4, 5) "vpternlogd $0xFE, %%ymm5, %%ymm4, %%ymm" #acc "\n\t"
PORT_BODY(group_words_ternlog_chain,
          WORD_COMPARES(0, 0, 1) "vpor %%ymm1, %%ymm0, %%ymm0\n\t" WORD_JOIN(32, 0)
          WORD_JOIN(64, 0) WORD_JOIN(96, 0) WORD_JOIN(128, 0) WORD_JOIN(160, 0)
          WORD_JOIN(192, 0) WORD_JOIN(224, 0)
          "vpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t")
PORT_BODY(group_words_ternlog_two,
          WORD_COMPARES(0, 0, 1) "vpor %%ymm1, %%ymm0, %%ymm0\n\t"
          WORD_COMPARES(32, 2, 3) "vpor %%ymm3, %%ymm2, %%ymm2\n\t" WORD_JOIN(64, 0)
          WORD_JOIN(96, 2) WORD_JOIN(128, 0) WORD_JOIN(160, 2) WORD_JOIN(192, 0)
          WORD_JOIN(224, 2)
          "vpor %%ymm2, %%ymm0, %%ymm0\n\tvpmovmskb %%ymm0, %%eax\n\ttest %%eax, %%eax\n\t")
// 512-bit words, as avx512bw-words has them: per 64 candidates one load,
// XORed with each pair and the two joined by an unsigned minimum of words
// (zero where either pair agrees), the four joined by minimum, one
// vptestnmw into a mask.
#define WORD_ZMM(at, d)                                                                       \
  "vmovdqa64 " #at "(%[p]), %%zmm8\n\t"                                                      \
  "vpxord %%zmm15, %%zmm8, %%zmm" #d "\n\tvpxord %%zmm14, %%zmm8, %%zmm9\n\t"               \
  "vpminuw %%zmm9, %%zmm" #d ", %%zmm" #d "\n\t"
PORT_BODY(group_words_zmm,
          WORD_ZMM(0, 0) WORD_ZMM(64, 1) WORD_ZMM(128, 2) WORD_ZMM(192, 3)
          "vpminuw %%zmm1, %%zmm0, %%zmm0\n\tvpminuw %%zmm3, %%zmm2, %%zmm2\n\t"
          "vpminuw %%zmm2, %%zmm0, %%zmm0\n\tvptestnmw %%zmm0, %%zmm0, %%k1\n\t"
          "kortestd %%k1, %%k1\n\t")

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
      {"vpcmpeqw ymm", cmpeqw_ymm, 32, false, false},
      {"vpcmpeqb xmm", cmpeqb_xmm, 32, false, false},         {"vpcmpeqb ymm", cmpeqb_ymm, 32, false, false},
      {"pcmpeqb xmm (SSE2)", pcmpeqb_sse, 32, false, false},  {"vpand ymm", and_ymm, 32, false, false},
      {"vpor ymm", or_ymm, 32, false, false},                 {"vpxor ymm", xor_ymm, 32, false, false},
      {"vpxord zmm", xor_zmm, 32, true, false},              {"vpternlogd ymm", ternlog_ymm, 32, true, false},
      {"vpternlogd zmm", ternlog_zmm, 32, true, false},      {"vpminub ymm", minub_ymm, 32, false, false},
      {"vpminub zmm", minub_zmm, 32, true, false},           {"vpcmpeqb zmm into k", cmpeqb_mask_zmm, 32, true, false},
      {"vptestnmb zmm into k", testnmb_zmm, 32, true, false}, {"kortestq", kortestq, 32, true, false},
      {"vpminuw zmm", minuw_zmm, 32, true, false},
      {"vptestnmw zmm into k", testnmw_zmm, 32, true, false},
      {"kortestd", kortestd, 32, true, false},
      {"vpmovmskb ymm", movmskb_ymm, 32, false, false},       {"pmovmskb xmm (SSE2)", pmovmskb_sse, 32, false, false},
      {"load xmm, aligned", load_xmm_aligned, 32, false, false},
      {"load xmm, crossing a line", load_xmm_crossing, 32, false, false},
      {"load ymm, aligned", load_ymm_aligned, 32, false, false},
      {"load ymm, crossing a line", load_ymm_crossing, 32, false, false},
      {"load zmm, aligned", load_zmm_aligned, 32, true, false},
      {"load zmm, crossing a line", load_zmm_crossing, 32, true, false},
      {"vperm2i128 ymm", vperm2i128_ymm, 32, false, false},
      {"vpalignr ymm", palignr_ymm, 32, false, false},
      {"vpalignr zmm", palignr_zmm, 32, true, false},
      {"valignd ymm", alignd_ymm, 32, true, false},
      {"valignd zmm", alignd_zmm, 32, true, false},
      {"vpermt2b ymm", permt2b_ymm, 32, true, true},
      {"vpermt2b zmm", permt2b_zmm, 32, true, true},
      {"vpsrlq ymm", psrlq_ymm, 32, false, false},
      {"kshiftrq", kshiftrq, 32, true, false},
      {"korq", korq, 32, true, false},
      {"kandq", kandq, 32, true, false},
      {"kmovq k to r64", kmovq_to_gpr, 32, true, false},
      {"shrdq r64", shrdq, 32, false, false},
  };
  std::printf("instruction                  per cycle\n");
  // The body of every test needs AVX2; the AVX-512 ones need BW and VL.
  if (!__builtin_cpu_supports("avx2")) {
    std::printf("no AVX2 here: nothing to measure\n");
    return 0;
  }
  const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  const bool vbmi = avx512 && __builtin_cpu_supports("avx512vbmi");
  const auto runs = [&](const port_test& t) { return (!t.avx512 || avx512) && (!t.vbmi || vbmi); };
  for (const port_test& t : singles) {
    if (!runs(t)) {
      continue;
    }
    std::printf("%-28s %.2f\n", t.name,
                t.per_iteration / port_cycles_per_iteration(t.body, buffer.bytes));
  }
  // Candidates per group (per_iteration): 256 for the 256- and 512-bit
  // kernels, 128 for sse2.
  const port_test groups[] = {
      {"avx2", group_avx2, 256, false, false},
      {"avx512vl", group_avx512vl, 256, true, false},
      {"avx512bw", group_avx512bw, 256, true, false},
      {"sse2", group_sse2, 128, false, false},
      {"avx2, aligned", group_avx2_aligned, 256, false, false},
      {"avx512vl, valignd", group_avx512vl_alignd, 256, true, false},
      {"avx512vl, vpermt2b", group_avx512vl_permt2b, 256, true, true},
      {"avx512bw, valignd", group_avx512bw_alignd, 256, true, false},
      {"avx512bw, vpermt2b", group_avx512bw_permt2b, 256, true, true},
      {"avx512bw, vpermt2b in place", group_avx512bw_permt2b_in_place, 256, true, true},
      {"avx512bw, masks", group_avx512bw_masks, 256, true, false},
      {"avx512vl, no crossing (floor)", group_avx512vl_floor, 256, true, false},
      {"avx512vl, no load (ceiling)", group_avx512vl_noload, 256, true, false},
      {"avx2, half", group_avx2_half, 256, false, false},
      {"avx512vl, half, valignd", group_avx512vl_half_alignd, 256, true, false},
      {"avx512vl, half, vperm2i128", group_avx512vl_half_perm2i128, 256, true, false},
      {"avx512vl, half, vpermt2b", group_avx512vl_half_permt2b, 256, true, true},
      {"words, vpor", group_words_or, 256, false, false},
      {"words, vpternlogd, one chain", group_words_ternlog_chain, 256, true, false},
      {"words, vpternlogd, two chains", group_words_ternlog_two, 256, true, false},
      {"words, 512-bit, vpminuw", group_words_zmm, 256, true, false},
  };
  std::printf("\ngroup                          cycles per group  per 32 candidates\n");
  for (const port_test& g : groups) {
    if (!runs(g)) {
      continue;
    }
    const double cycles = port_cycles_per_iteration(g.body, buffer.bytes);
    std::printf("%-30s %8.2f  %17.2f\n", g.name, cycles, cycles * 32 / g.per_iteration);
  }
  return 0;
}
