// The C++ benchmark of the encoder with every match search kernel of the
// library's table, the stepwise reference search and the encoder's own
// selection. It prints one JSON object per line, which bench/run.py merges
// with the figures of the Python side; run it by hand as
//
//   lz77_bench [options] [NAME=]FILE...
//
// Every figure comes from paired rounds. A round takes one sample of every
// task of a group in turn, starting one task later than the round before,
// and each task's ratio to the baseline kernel is formed within the round:
// a change in the speed of a shared machine then falls on both sides of a
// ratio alike. Before every sample the core does about 20 ms of scalar
// integer work. A core that lowers its clock for wide vector instructions
// takes milliseconds to raise it again, and without the pause a sample
// would run at whatever clock the previous one left behind.
//
// Beside MB/s it prints the cost of a data set in core cycles per 32
// window candidates. The candidates are counted exactly, per input: the
// window positions that the stepwise search passes over at every position
// that the encoder visits. The clock is measured in the same run by a chain
// of dependent adds, one add per cycle, timed against the steady clock,
// because a virtual machine may give no access to the cycle counters:
// before each group of samples (the scalar clock), and for a moment right
// after every sample, the clock that the sample ran at, in which its
// cycles are counted.
//
// This is a benchmark: it prints figures and never judges them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lz77.h"
#include "match/table.h"
#include "match/loops.h"
#include "lz77_owned_output.h"
#include "lz77_reference.h"
#include "lz77_bench_baseline.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double bench_seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Keeps the compiler from dropping a computation whose result is unused.
void bench_keep(std::uint64_t value) { asm volatile("" : : "r"(value)); }

// `steps` rounds of a serial integer mix (splitmix64's multiplier). Each
// round needs the one before, so the compiler can neither vectorize nor
// shorten the loop, and it uses no vector register: the core runs it at its
// scalar clock. Returns the mixed value so that the work is not dropped.
[[gnu::noinline]] std::uint64_t bench_scalar_work(std::uint64_t steps, std::uint64_t x) {
  for (std::uint64_t i = 0; i < steps; ++i) {
    x ^= x >> 29;
    x = x * 0xBF58476D1CE4E5B9u + i;
  }
  return x;
}

// Scalar work until `seconds` have passed: the pause before every sample.
void bench_scalar_pause(double seconds) {
  const auto start = bench_clock::now();
  std::uint64_t x = 1;
  while (bench_seconds_since(start) < seconds) {
    x = bench_scalar_work(4096, x);
  }
  bench_keep(x);
}

// Steps of bench_scalar_work per microsecond: the best of 15 short timed
// runs (a fraction of a millisecond each, so that some miss the other
// tenants of a shared core), the first after a pause. The mixed workloads
// do a fixed number of steps, not a fixed time, so a clock lowered by the
// call around them shows as a longer iteration.
double bench_work_steps_per_us(double pause_seconds) {
  constexpr std::uint64_t steps = 1 << 16;
  double best = 0.0;
  std::uint64_t x = 1;
  bench_scalar_pause(pause_seconds);
  for (int i = 0; i < 15; ++i) {
    const auto start = bench_clock::now();
    x = bench_scalar_work(steps, x);
    best = std::max(best, static_cast<double>(steps) / (bench_seconds_since(start) * 1e6));
  }
  bench_keep(x);
  return best;
}

// Eight adds in a row, each of which needs the result of the one before.
// The empty asm after each keeps the compiler from folding them into one
// multiply and add.
[[gnu::always_inline]] inline std::uint64_t bench_add8(std::uint64_t x, std::uint64_t step) {
  for (int j = 0; j < 8; ++j) {
    x += step;
    asm volatile("" : "+r"(x));
  }
  return x;
}

// `rounds` times 32 dependent adds: the core retires one of them per
// cycle and no more, so the chain counts the core's cycles without a cycle
// counter. The loop's own counter and branch, once per 32 adds, run beside
// it on other ports. Written as four calls of bench_add8 so that the chain
// has few branches even where the compiler would not unroll.
[[gnu::noinline]] std::uint64_t bench_add_chain(std::uint64_t rounds, std::uint64_t x,
                                                std::uint64_t step) {
  for (std::uint64_t i = 0; i < rounds; ++i) {
    x = bench_add8(bench_add8(bench_add8(bench_add8(x, step), step), step), step);
  }
  return x;
}

// The core's clock in Hz: adds of bench_add_chain per second, the best of
// 15 timed chains of about 2 ms each (some miss the other tenants of a
// shared core), the first after a scalar pause: the clock of scalar work,
// against which bench_clock_now_hz after a sample shows a lowered one.
double bench_clock_hz(double pause_seconds) {
  constexpr std::uint64_t rounds = 1 << 17;  // 4 Mi adds
  double best = 0.0;
  std::uint64_t x = 1;
  bench_scalar_pause(pause_seconds);
  for (int i = 0; i < 15; ++i) {
    const auto start = bench_clock::now();
    x = bench_add_chain(rounds, x, static_cast<std::uint64_t>(i) | 1);
    best = std::max(best, static_cast<double>(rounds * 32) / bench_seconds_since(start));
  }
  bench_keep(x);
  return best;
}

// How a task searches: with one kernel (its own encoding loop where the
// library has one, else through lz77_compress_with), through
// lz77_compress and its own selection, not at all (the scalar work of a
// mixed workload alone), or with a kernel's group loop alone
// (match/loops.h) over a buffer without pairs.
enum class bench_search { kernel, selected, none, loop };

struct bench_kernel {
  std::string name;
  bench_search how;
  lz77_match_kernel find_match;  // only for bench_search::kernel
  lz77_group_pass pass = nullptr;  // only for bench_search::loop
  // The kernel's own encoding loop (the table's compress), or null where
  // it has none (the reference, the 0.1.0 kernel): bench_search::kernel.
  lz77_compress_kernel compress = nullptr;
};

// The current string of the group loops' samples: no byte of their buffer
// (bench_pairless_bytes) is FF or FE, so no candidate passes a group.
constexpr std::uint8_t BENCH_LOOP_CURRENT[3] = {0xFF, 0xFE, 0xFF};

// Writes the stream of input[0 .. n) with `kernel` (not bench_search::none)
// into the empty `out`; a failed allocation ends the benchmark.
void bench_compress_into(const std::uint8_t* input, lz77_size n, const bench_kernel& kernel,
                         lz77_output* out) {
  const bool ok = kernel.how == bench_search::selected ? lz77_compress(input, n, out)
                  : kernel.compress != nullptr
                      ? kernel.compress(input, n, out)
                      : lz77_compress_with(input, n, out, kernel.find_match);
  if (!ok) {
    std::fprintf(stderr, "lz77_bench: out of memory\n");
    std::exit(1);
  }
}

// The stream of input[0 .. n) as `kernel` writes it.
std::vector<std::uint8_t> bench_stream(const std::uint8_t* input, lz77_size n,
                                       const bench_kernel& kernel) {
  lz77_owned_output owned;
  bench_compress_into(input, n, kernel, &owned.out);
  return {owned.out.storage, owned.out.storage + owned.out.count};
}

// One compression, timed as a call of the module is: its output storage is
// allocated and freed. Returns the stream's length (0 for bench_search::none,
// which compresses nothing).
lz77_size bench_compress(const std::uint8_t* input, lz77_size n, const bench_kernel& kernel) {
  if (kernel.how == bench_search::none) {
    return 0;
  }
  if (kernel.how == bench_search::loop) {
    return kernel.pass(input, n, BENCH_LOOP_CURRENT);
  }
  lz77_owned_output owned;
  bench_compress_into(input, n, kernel, &owned.out);
  return owned.out.count;
}

// The window candidates that the stepwise search passes over at
// `position` of input[0 .. n), worked out from its result `match` there.
// Every search scans upwards from the window start, and each longer length
// resumes at the match just found, so the candidates it passes over run
// from the window start to where its last scan ends: at the match, for a
// search that stops at the length limit; at the last candidate that leaves
// room for one byte more than the best length, for a search that ends on a
// failing scan (unless that lies below the match, which ends at the
// position). A position with 2 bytes or fewer left scans nothing.
lz77_size bench_candidates_at(lz77_size n, lz77_size position, lz77_match match) {
  const lz77_size limit = std::min<lz77_size>(LZ77_MATCH_LIMIT, n - position + 1);
  if (limit <= LZ77_MIN_MATCH) {
    return 0;
  }
  const lz77_size window_start = std::max<lz77_size>(0, position - LZ77_MAX_DISTANCE);
  const lz77_size source = match.length > 0 ? position - match.distance : window_start - 1;
  const lz77_size failed = match.length > 0 ? match.length + 1 : LZ77_MIN_MATCH;
  const lz77_size end = failed == limit ? source : std::max(source, position - failed);
  return end - window_start + 1;
}

// The window candidates of a whole call on input[0 .. n): the sum of
// bench_candidates_at over the positions that the encoder visits, a
// match's length on from each match and one on from each literal, with
// each search's result from the kernel selected for the input. Exact,
// since every kernel's result is the stepwise search's.
std::int64_t bench_window_candidates(const std::uint8_t* input, lz77_size n) {
  std::int64_t total = 0;
  const lz77_match_kernel find_match = lz77_select_match_kernel(input, n);
  for (lz77_size position = 0; position < n;) {
    const lz77_match match = find_match(input, n, position);
    total += bench_candidates_at(n, position, match);
    position += match.length > 0 ? match.length : 1;
  }
  return total;
}

// One thing to time. An iteration compresses input[0 .. n) with `kernel`,
// then does `work_steps` of scalar work; a sample runs `iterations` of them.
struct bench_task {
  std::string record;  // "throughput", "call" or "mix"
  std::string group;   // the data set, or the call's size
  bench_kernel kernel;
  const std::uint8_t* input;
  lz77_size n;
  bool prefix;  // n is a prefix of the data set
  std::uint64_t work_steps;
  int iterations;
  // The task of the baseline kernel on the same bytes with the same work,
  // or -1: this task is a baseline, or its group has none.
  int baseline;
  std::vector<double> seconds;           // per iteration, one entry per round
  std::vector<double> baseline_seconds;  // the baseline's, sampled next to each of those
  std::vector<double> clock_after;       // Hz right after each of `seconds`
};

// Seconds per iteration over `iterations` iterations in a row.
double bench_sample(const bench_task& task, int iterations) {
  std::uint64_t x = 1;
  const auto start = bench_clock::now();
  for (int i = 0; i < iterations; ++i) {
    x += static_cast<std::uint64_t>(bench_compress(task.input, task.n, task.kernel));
    x = bench_scalar_work(task.work_steps, x);
  }
  const double seconds = bench_seconds_since(start);
  bench_keep(x);
  return seconds / iterations;
}

// Iterations that make a sample of at least min_seconds, judged from a
// trial that grows fourfold until it lasts a quarter of that (a single
// short call is too brief to time alone).
int bench_iterations_for(const bench_task& task, double min_seconds, double pause_seconds) {
  constexpr int most = 1 << 24;
  bench_scalar_pause(pause_seconds);
  int trial = 1;
  double each = bench_sample(task, trial);
  while (each * trial < min_seconds / 4 && trial < most / 4) {
    trial *= 4;
    each = bench_sample(task, trial);
  }
  const double wanted = min_seconds / std::max(each, 1e-9);
  return static_cast<int>(std::clamp(wanted + 1.0, 1.0, static_cast<double>(most)));
}

// The core's clock in Hz over about 50 µs from now: a chain of dependent
// adds short enough to end before a core that lowered its clock for the
// work just done has raised it again.
double bench_clock_now_hz() {
  constexpr std::uint64_t rounds = 1 << 12;
  const auto start = bench_clock::now();
  bench_keep(bench_add_chain(rounds, 1, 3));
  return static_cast<double>(rounds * 32) / bench_seconds_since(start);
}

// A sample's seconds per iteration, and the clock in Hz right after it.
struct bench_timing {
  double seconds;
  double clock_hz;
};

// One sample after a scalar pause.
bench_timing bench_paused_sample(const bench_task& task, double pause_seconds) {
  bench_scalar_pause(pause_seconds);
  const double seconds = bench_sample(task, task.iterations);
  return {seconds, bench_clock_now_hz()};
}

// Keeps a task's own sample.
void bench_record(bench_task* task, bench_timing timing) {
  task->seconds.push_back(timing.seconds);
  task->clock_after.push_back(timing.clock_hz);
}

// `rounds` samples of every task. In round r the tasks take turns from task
// r mod count onwards, so that no task always follows the same one. A task
// with a baseline is sampled as a pair with it, back to back, the baseline
// first in every other turn, so that each ratio compares two samples taken
// next to each other. Every sample starts after a scalar pause.
void bench_paired_rounds(std::vector<bench_task>* tasks, int rounds, double pause_seconds) {
  const std::size_t count = tasks->size();
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < count; ++i) {
      bench_task& task = (*tasks)[(static_cast<std::size_t>(r) + i) % count];
      if (task.baseline < 0) {
        bench_record(&task, bench_paused_sample(task, pause_seconds));
        continue;
      }
      const bench_task& base = (*tasks)[static_cast<std::size_t>(task.baseline)];
      const bool base_first = (static_cast<std::size_t>(r) + i) % 2 == 0;
      const bench_timing before = bench_paused_sample(base_first ? base : task, pause_seconds);
      const bench_timing after = bench_paused_sample(base_first ? task : base, pause_seconds);
      bench_record(&task, base_first ? after : before);
      task.baseline_seconds.push_back(base_first ? before.seconds : after.seconds);
    }
  }
}

// The median, lowest and highest of a non-empty list.
struct bench_spread {
  double median;
  double low;
  double high;
};

bench_spread bench_spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// The speed relative to the baseline in each pair of samples, round by
// round: the baseline's seconds over the task's, so above 1 is faster.
std::vector<double> bench_speeds_against_baseline(const bench_task& task) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < task.seconds.size(); ++r) {
    ratios.push_back(task.baseline_seconds[r] / task.seconds[r]);
  }
  return ratios;
}

// Points every task at the baseline kernel's task on the same bytes with
// the same work, where the group has one.
void bench_link_baselines(std::vector<bench_task>* tasks, std::string_view baseline) {
  for (bench_task& task : *tasks) {
    task.baseline = -1;
    for (std::size_t j = 0; j < tasks->size() && task.kernel.name != baseline; ++j) {
      const bench_task& other = (*tasks)[j];
      if (other.kernel.name == baseline && other.n == task.n &&
          other.work_steps == task.work_steps) {
        task.baseline = static_cast<int>(j);
      }
    }
  }
}

std::string bench_json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A JSON array of the figures, each to nine significant digits.
std::string bench_json_list(const std::vector<double>& values) {
  std::string list = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.9g", i > 0 ? ", " : "", values[i]);
    list += text;
  }
  return list + "]";
}

std::string bench_json_spread(const bench_spread& s) {
  char text[96];
  std::snprintf(text, sizeof text, "[%.9g, %.9g, %.9g]", s.median, s.low, s.high);
  return text;
}

// The name of the kernel in the table whose function is `kernel`.
const char* bench_kernel_name(lz77_match_kernel kernel) {
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    if (k.find_match == kernel) {
      return k.name;
    }
  }
  return "unknown";
}

// What lz77_compress selects for input[0 .. n): the kernel's name below
// LZ77_SEGMENT_BYTES; above, the kernel of each segment in turn, with
// "/blocks" where its windows go block by block (its sample looks like
// text), runs of the same written once with their count: "avx2 x4",
// "avx512bw-words x1 + avx2/blocks x3".
std::string bench_selection(const std::uint8_t* input, lz77_size n) {
  if (lz77_segment_count(n) == 0) {
    return bench_kernel_name(lz77_select_match_kernel(input, n));
  }
  bool described = false;
  const lz77_cpu_description cpu = lz77_processor_for(n, &described);
  std::vector<std::pair<std::string, int>> runs;
  for (lz77_size k = 0; k < lz77_segment_count(n); ++k) {
    const lz77_segment_choice choice = lz77_choose_segment(
        LZ77_MATCH_KERNEL_TABLE, cpu, input, k * LZ77_SEGMENT_BYTES, lz77_segment_end(n, k));
    std::string name = std::string(choice.kernel.name) + lz77_way_mark(choice.way);
    if (!runs.empty() && runs.back().first == name) {
      ++runs.back().second;
    } else {
      runs.emplace_back(name, 1);
    }
  }
  std::string text;
  for (const auto& [name, count] : runs) {
    text += (text.empty() ? "" : " + ") + name + " x" + std::to_string(count);
  }
  return text;
}

// Σp² of the byte values of the first 4 KiB of input[0 .. n) (of all of
// them where there are fewer; 1 for no bytes): a figure of the input's
// start, beside the choice per segment.
double bench_sum_of_squares(const std::uint8_t* input, lz77_size n) {
  const lz77_size sample = std::min(n, lz77_size{4096});
  if (sample == 0) {
    return 1.0;
  }
  std::vector<double> counts(256);
  for (lz77_size i = 0; i < sample; ++i) {
    counts[input[i]] += 1.0;
  }
  double squares = 0.0;
  for (const double c : counts) {
    squares += c * c;
  }
  return squares / (static_cast<double>(sample) * static_cast<double>(sample));
}

// One JSON line per task. "samples" holds the seconds per iteration of
// every round, "baseline_samples" the baseline's sampled next to each
// (empty without one); "seconds" is [median, lowest, highest] of the
// samples; "vs_baseline" the same for the paired speed ratio: [1, 1, 1] for
// the baseline itself, null without one, and "vs_baseline_rounds" that
// ratio round by round (empty without a baseline). "selects" names the
// kernels that lz77_compress selects for the task's bytes
// (bench_selection), "sample_sum_of_squares" Σp² of the byte values of
// the first 4 KiB (of all the bytes where there are fewer) and
// "looks_incompressible" whether the first segment's sample takes it for
// incompressible (lz77_segment_traits). "same_stream"
// compares the stream with lz77_compress's on the same bytes.
// "candidates" counts the window candidates of one call on the task's
// bytes (bench_window_candidates); "clock_hz" is the core's scalar clock
// measured just before the task's group ran, and "clock_after_hz" the
// clock right after each of its samples, round by round, which is lower
// where the kernel made the core lower it. "cycles_per_32" is [median,
// lowest, highest] of the samples in cycles per 32 candidates, each at the
// clock right after it: null for the mixed workloads, whose samples hold
// other work as well, and where there are no candidates.
void bench_print_task(const bench_task& task, std::string_view baseline, double work_us,
                      double clock_hz) {
  bool same = true;
  lz77_size stream_bytes = 0;
  const bool compresses =
      task.kernel.how != bench_search::none && task.kernel.how != bench_search::loop;
  if (compresses) {
    const std::vector<std::uint8_t> stream = bench_stream(task.input, task.n, task.kernel);
    same = stream == bench_stream(task.input, task.n, {"selected", bench_search::selected, nullptr});
    stream_bytes = static_cast<lz77_size>(stream.size());
  }
  const std::int64_t candidates =
      task.kernel.how == bench_search::loop ? bench_compress(task.input, task.n, task.kernel)
      : compresses                          ? bench_window_candidates(task.input, task.n)
                                            : 0;
  std::string cycles = "null";
  if (task.work_steps == 0 && candidates > 0) {
    std::vector<double> per_32;
    for (std::size_t r = 0; r < task.seconds.size(); ++r) {
      per_32.push_back(task.seconds[r] * task.clock_after[r] * 32.0 /
                       static_cast<double>(candidates));
    }
    cycles = bench_json_spread(bench_spread_of(per_32));
  }
  std::string vs = "null";
  const std::vector<double> speeds =
      task.baseline >= 0 ? bench_speeds_against_baseline(task) : std::vector<double>{};
  if (task.baseline >= 0) {
    vs = bench_json_spread(bench_spread_of(speeds));
  } else if (task.kernel.name == baseline) {
    vs = "[1, 1, 1]";
  }
  std::printf(
      "{\"record\": \"%s\", \"group\": %s, \"kernel\": %s, \"timed_bytes\": %td, "
      "\"prefix\": %s, \"work_us\": %.3f, \"stream_bytes\": %td, \"rounds\": %zu, "
      "\"iterations\": %d, \"samples\": %s, \"baseline_samples\": %s, \"seconds\": %s, "
      "\"vs_baseline\": %s, \"vs_baseline_rounds\": %s, \"selects\": %s, "
      "\"sample_sum_of_squares\": %.6f, \"looks_incompressible\": %s, \"same_stream\": %s, "
      "\"candidates\": %lld, \"clock_hz\": %.9g, \"cycles_per_32\": %s, \"clock_after_hz\": %s}\n",
      task.record.c_str(), bench_json_string(task.group).c_str(),
      bench_json_string(task.kernel.name).c_str(), task.n, task.prefix ? "true" : "false",
      work_us, stream_bytes, task.seconds.size(), task.iterations,
      bench_json_list(task.seconds).c_str(), bench_json_list(task.baseline_seconds).c_str(),
      bench_json_spread(bench_spread_of(task.seconds)).c_str(), vs.c_str(),
      bench_json_list(speeds).c_str(),
      bench_json_string(bench_selection(task.input, task.n)).c_str(),
      bench_sum_of_squares(task.input, task.n),
      lz77_first_segment_traits(task.input, task.n).incompressible ? "true" : "false", same ? "true" : "false", static_cast<long long>(candidates), clock_hz, cycles.c_str(),
      bench_json_list(task.clock_after).c_str());
}

struct bench_options {
  int rounds = 7;
  double min_sample_seconds = 0.05;  // throughput samples
  double min_batch_seconds = 0.01;   // short calls and mixed workloads
  double pause_seconds = 0.02;
  // The stepwise search runs at well under 1 MB/s on data without repeats,
  // so it is timed on a prefix; 0 times it on the whole input.
  lz77_size reference_bytes = 128 * 1024;
  std::string baseline = "avx2";
  // Comma-separated kernel names to time; empty: all of them.
  std::string kernels;
  // Short calls: the first `bytes` of calls_file, alone and followed by
  // `work_us` of scalar work.
  std::string calls_file;
  std::string call_plan = "100:5,4096:50";
};

struct bench_input {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// True when `name` is one of the comma-separated names in `list`.
bool bench_listed(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == name) {
      return true;
    }
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return false;
}

// The reference, every usable kernel of the library's table (followed, after
// avx2, by the AVX2 kernel of release 0.1.0, the fixed baseline), and the
// encoder's own selection, less those that options.kernels leaves out.
std::vector<bench_kernel> bench_kernels(const bench_options& options) {
  std::vector<bench_kernel> all{{"reference", bench_search::kernel, lz77_find_match_reference}};
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    const bool usable = lz77_kernel_runs_on(k, cpu);
    if (usable) {
      all.push_back({k.name, bench_search::kernel, k.find_match, nullptr, k.compress});
    }
#if defined(LZ77_BENCH_HAVE_BASELINE)
    if (usable && std::string_view{k.name} == "avx2") {
      all.push_back({"avx2-0.1.0", bench_search::kernel, lz77_find_match_avx2_0_1_0});
    }
#endif
  }
  all.push_back({"selected", bench_search::selected, nullptr});
  std::vector<bench_kernel> chosen;
  for (const bench_kernel& k : all) {
    if (options.kernels.empty() || bench_listed(options.kernels, k.name) ||
        k.name == options.baseline) {
      chosen.push_back(k);
    }
  }
  return chosen;
}

// Sets every task's iterations, runs the rounds and prints the tasks.
void bench_run_group(std::vector<bench_task> tasks, double min_seconds,
                     const bench_options& options, double steps_per_us) {
  const double clock_hz = bench_clock_hz(options.pause_seconds);
  for (bench_task& task : tasks) {
    task.iterations = bench_iterations_for(task, min_seconds, options.pause_seconds);
  }
  bench_link_baselines(&tasks, options.baseline);
  bench_paired_rounds(&tasks, options.rounds, options.pause_seconds);
  for (const bench_task& task : tasks) {
    bench_print_task(task, options.baseline,
                     static_cast<double>(task.work_steps) / steps_per_us, clock_hz);
  }
  std::fflush(stdout);
}

// `n` bytes of values 0 to 253 from a fixed linear congruential sequence:
// none of them is a byte of BENCH_LOOP_CURRENT.
std::vector<std::uint8_t> bench_pairless_bytes(lz77_size n) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  std::uint64_t state = 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<std::uint8_t>((state >> 33) % 254);
  }
  return bytes;
}

// The group loop alone ("loop", group "no pairs") of every kernel timed
// that has one: its pass over `bytes`, in which no candidate agrees on a
// pair, in cycles per 32 candidates. Sampled in the same rounds as the
// whole encoder on random data, the difference is what a position costs
// outside the loop.
std::vector<bench_task> bench_loop_tasks(const std::vector<std::uint8_t>& bytes,
                                         const bench_options& options) {
  std::vector<bench_task> tasks;
  for (const bench_kernel& k : bench_kernels(options)) {
    for (const lz77_group_loop& loop : lz77_group_loops()) {
      if (k.how == bench_search::kernel && k.name == loop.name) {
        tasks.push_back({"loop", "no pairs", {k.name, bench_search::loop, nullptr, loop.pass},
                         bytes.data(), static_cast<lz77_size>(bytes.size()), false, 0, 0, -1,
                         {}, {}, {}});
      }
    }
  }
  return tasks;
}

// Throughput of every kernel on one data set. The reference runs on a
// prefix, and the baseline runs on that prefix too, to pair with it. The
// `loops` tasks take their turns in the same rounds.
void bench_throughput(const bench_input& data, const bench_options& options,
                      std::vector<bench_task> loops) {
  const auto n = static_cast<lz77_size>(data.bytes.size());
  const lz77_size prefix = options.reference_bytes > 0 ? std::min(options.reference_bytes, n) : n;
  std::vector<bench_task> tasks;
  bool has_reference = false;
  for (const bench_kernel& k : bench_kernels(options)) {
    const bool is_reference = k.find_match == lz77_find_match_reference;
    has_reference = has_reference || is_reference;
    const lz77_size length = is_reference ? prefix : n;
    tasks.push_back({"throughput", data.name, k, data.bytes.data(), length, length < n, 0, 0, -1, {}, {}, {}});
  }
  for (const bench_kernel& k : bench_kernels(options)) {
    if (has_reference && prefix < n && k.name == options.baseline) {
      tasks.push_back({"throughput", data.name, k, data.bytes.data(), prefix, true, 0, 0, -1, {}, {}, {}});
    }
  }
  tasks.insert(tasks.end(), loops.begin(), loops.end());
  bench_run_group(std::move(tasks), options.min_sample_seconds, options, 1.0);
}

// The cost of one short call with each kernel: alone ("call"), and followed
// by `work_us` of scalar work ("mix"), which shows what the call costs the
// code around it. The mix has a task with the work alone and no call.
void bench_short_calls(const bench_input& data, lz77_size bytes, double work_us,
                       const bench_options& options, double steps_per_us) {
  const lz77_size n = std::min(bytes, static_cast<lz77_size>(data.bytes.size()));
  const std::string group = std::to_string(n);
  const auto steps = static_cast<std::uint64_t>(work_us * steps_per_us + 0.5);
  std::vector<bench_task> calls;
  std::vector<bench_task> mix{{"mix", group, {"work only", bench_search::none, nullptr},
                               data.bytes.data(), n, true, steps, 0, -1, {}, {}, {}}};
  for (const bench_kernel& k : bench_kernels(options)) {
    calls.push_back({"call", group, k, data.bytes.data(), n, true, 0, 0, -1, {}, {}, {}});
    if (k.find_match != lz77_find_match_reference) {
      mix.push_back({"mix", group, k, data.bytes.data(), n, true, steps, 0, -1, {}, {}, {}});
    }
  }
  bench_run_group(std::move(calls), options.min_batch_seconds, options, steps_per_us);
  bench_run_group(std::move(mix), options.min_batch_seconds, options, steps_per_us);
}

// The baseline that the ratios use: the one asked for where this machine
// runs it, else the encoder's own selection.
std::string bench_usable_baseline(const bench_options& options) {
  for (const bench_kernel& k : bench_kernels(options)) {
    if (k.name == options.baseline) {
      return options.baseline;
    }
  }
  return "selected";
}

// The value of the first line of /proc/cpuinfo that starts with `key`
// (after its colon and blank), or "" where there is none.
std::string bench_cpuinfo_field(std::string_view key) {
  std::FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) {
    return "";
  }
  std::string value;
  char line[512];
  while (value.empty() && std::fgets(line, sizeof line, file) != nullptr) {
    const std::string_view text(line);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !text.starts_with(key)) {
      continue;
    }
    const std::string_view name = text.substr(0, colon);
    if (name.find_last_not_of(" \t") + 1 != key.size()) {
      continue;  // "model" must not match "model name"
    }
    const std::size_t begin = text.find_first_not_of(" \t", colon + 1);
    const std::size_t end = text.find_last_not_of(" \t\n");
    value = begin == std::string_view::npos || end < begin
                ? std::string{}
                : std::string(text.substr(begin, end + 1 - begin));
  }
  std::fclose(file);
  return value;
}

// The processor as the kernel names it: "Intel(R) Xeon(R) Processor @
// 2.00GHz, family 6 model 85" on x86; the implementer and part numbers
// where there is no model name; "unknown" without /proc/cpuinfo.
std::string bench_processor_name() {
  const std::string model_name = bench_cpuinfo_field("model name");
  const std::string family = bench_cpuinfo_field("cpu family");
  const std::string model = bench_cpuinfo_field("model");
  if (!model_name.empty()) {
    return family.empty() || model.empty() ? model_name
                                           : model_name + ", family " + family + " model " + model;
  }
  const std::string implementer = bench_cpuinfo_field("CPU implementer");
  const std::string part = bench_cpuinfo_field("CPU part");
  return implementer.empty() ? "unknown" : "implementer " + implementer + " part " + part;
}

// The build, the processor and its clock, the kernels built (usable here or
// not) and what the encoder selects for 1 MiB of compressible bytes
// (zeros), for 1 MiB of random bytes and for 100 bytes.
void bench_print_machine(const bench_options& options, double steps_per_us, double clock_hz) {
  std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
  std::vector<std::uint8_t> noise(zeros.size());
  std::uint64_t x = 1;
  for (std::uint8_t& byte : noise) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<std::uint8_t>(x >> 56);
  }
  const auto large = static_cast<lz77_size>(zeros.size());
  std::string kernels = "[";
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    kernels += (kernels.size() > 1 ? ", " : "");
    kernels += "{\"name\": " + bench_json_string(k.name) +
               ", \"usable\": " + (lz77_kernel_runs_on(k, cpu) ? "true" : "false") + "}";
  }
  kernels += "]";
  std::printf(
      "{\"record\": \"machine\", \"compiler\": %s, \"processor\": %s, \"clock_hz\": %.9g, "
      "\"kernels\": %s, \"baseline\": %s, "
      "\"selected_large\": %s, \"selected_incompressible\": %s, \"selected_small\": %s, "
      "\"work_steps_per_us\": %.3f, "
      "\"pause_ms\": %.1f, \"rounds\": %d}\n",
      bench_json_string(__VERSION__).c_str(), bench_json_string(bench_processor_name()).c_str(),
      clock_hz, kernels.c_str(),
      bench_json_string(options.baseline).c_str(),
      bench_json_string(bench_kernel_name(lz77_select_match_kernel(zeros.data(), large))).c_str(),
      bench_json_string(bench_kernel_name(lz77_select_match_kernel(noise.data(), large))).c_str(),
      bench_json_string(bench_kernel_name(lz77_select_match_kernel(zeros.data(), 100))).c_str(),
      steps_per_us,
      options.pause_seconds * 1000, options.rounds);
  std::fflush(stdout);
}

bool bench_read_file(const char* path, std::vector<std::uint8_t>* bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  std::uint8_t block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes->insert(bytes->end(), block, block + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// "NAME=PATH" names the input; a bare PATH is named by its last component.
bool bench_load(std::string_view argument, bench_input* data) {
  std::string path(argument);
  const std::size_t equals = argument.find('=');
  if (equals != std::string_view::npos) {
    data->name = std::string(argument.substr(0, equals));
    path = std::string(argument.substr(equals + 1));
  } else {
    const std::size_t slash = path.find_last_of('/');
    data->name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  if (!bench_read_file(path.c_str(), &data->bytes)) {
    std::fprintf(stderr, "lz77_bench: cannot read %s\n", path.c_str());
    return false;
  }
  return true;
}

// Runs the short calls of a plan "BYTES:WORK_US,..." on `data`; false when
// the plan does not parse.
bool bench_run_call_plan(const bench_input& data, const bench_options& options,
                         double steps_per_us) {
  std::string_view plan = options.call_plan;
  while (!plan.empty()) {
    const std::size_t comma = plan.find(',');
    const std::string entry(plan.substr(0, comma));
    long long bytes = 0;
    double work_us = 0;
    if (std::sscanf(entry.c_str(), "%lld:%lf", &bytes, &work_us) != 2 || bytes < 1 ||
        work_us < 0) {
      std::fprintf(stderr, "lz77_bench: bad --call-plan entry '%s'\n", entry.c_str());
      return false;
    }
    bench_short_calls(data, static_cast<lz77_size>(bytes), work_us, options, steps_per_us);
    plan = comma == std::string_view::npos ? std::string_view{} : plan.substr(comma + 1);
  }
  return true;
}

void bench_usage() {
  std::fprintf(
      stderr,
      "usage: lz77_bench [--rounds N] [--min-sample-ms MS] [--min-batch-ms MS]\n"
      "                  [--pause-ms MS] [--reference-bytes N] [--baseline NAME]\n"
      "                  [--kernels NAME,...] [--calls FILE [--call-plan BYTES:US,...]]\n"
      "                  [NAME=]FILE...\n"
      "  Times the encoder with every kernel of the library's table, the stepwise\n"
      "  reference (on the first --reference-bytes bytes, default 131072; 0: all)\n"
      "  and the encoder's own selection, on each FILE, in paired rounds with a\n"
      "  scalar pause (default 20 ms) before every sample. --calls times short\n"
      "  calls on the first BYTES of FILE, alone and followed by US microseconds\n"
      "  of scalar work (default plan 100:5,4096:50). Prints one JSON object per\n"
      "  line; ratios are speeds relative to --baseline (default avx2).\n");
}

// Reads the value of an option that takes one; false when it is missing.
bool bench_option_value(int argc, char** argv, int* i, std::string* value) {
  if (*i + 1 >= argc) {
    return false;
  }
  *value = argv[++*i];
  return true;
}

// Applies one "--name value" option; false when it is unknown or lacks a
// value.
bool bench_parse_option(std::string_view name, const std::string& value, bench_options* o) {
  if (name == "--rounds") {
    o->rounds = std::max(1, std::atoi(value.c_str()));
  } else if (name == "--min-sample-ms") {
    o->min_sample_seconds = std::atof(value.c_str()) / 1000.0;
  } else if (name == "--min-batch-ms") {
    o->min_batch_seconds = std::atof(value.c_str()) / 1000.0;
  } else if (name == "--pause-ms") {
    o->pause_seconds = std::max(0.0, std::atof(value.c_str()) / 1000.0);
  } else if (name == "--reference-bytes") {
    o->reference_bytes = std::max<lz77_size>(0, std::atoll(value.c_str()));
  } else if (name == "--baseline") {
    o->baseline = value;
  } else if (name == "--kernels") {
    o->kernels = value;
  } else if (name == "--calls") {
    o->calls_file = value;
  } else if (name == "--call-plan") {
    o->call_plan = value;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench_options options;
  std::vector<bench_input> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      bench_usage();
      return 0;
    }
    if (arg.starts_with("--")) {
      if (!bench_option_value(argc, argv, &i, &value) || !bench_parse_option(arg, value, &options)) {
        bench_usage();
        return 2;
      }
      continue;
    }
    inputs.emplace_back();
    if (!bench_load(arg, &inputs.back())) {
      return 1;
    }
  }

  options.baseline = bench_usable_baseline(options);
  const double steps_per_us = bench_work_steps_per_us(options.pause_seconds);
  bench_print_machine(options, steps_per_us, bench_clock_hz(options.pause_seconds));
  // The group loops take their turns beside the data set named "random",
  // or alone where there is none.
  const std::vector<std::uint8_t> pairless = bench_pairless_bytes(16 * 1024);
  bool loops_run = false;
  for (const bench_input& data : inputs) {
    const bool beside = data.name == "random" && !loops_run;
    bench_throughput(data, options,
                     beside ? bench_loop_tasks(pairless, options) : std::vector<bench_task>{});
    loops_run = loops_run || beside;
  }
  if (!loops_run) {
    bench_run_group(bench_loop_tasks(pairless, options), options.min_sample_seconds, options, 1.0);
  }
  if (!options.calls_file.empty()) {
    bench_input data;
    if (!bench_load(options.calls_file, &data) ||
        !bench_run_call_plan(data, options, steps_per_us)) {
      return 1;
    }
  }
  return 0;
}
