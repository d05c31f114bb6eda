// Throughput of the encoder with each match search kernel, and the cost of
// one short call. Prints one JSON object per line, so that bench/run.py can
// merge the figures with those of the Python side; run it by hand as
//
//   lz77_bench [options] [NAME=]FILE...
//
// This is a benchmark: it prints figures and never judges them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lz77.h"
#include "lz77_match_kernels.h"
#include "lz77_reference.h"

namespace {

using bench_clock = std::chrono::steady_clock;

struct bench_options {
  int samples = 5;
  double min_sample_seconds = 0.05;
  // The stepwise search runs at a few MB/s, so it is timed on a prefix.
  lz77_size reference_bytes = 256 * 1024;
  int call_batches = 21;
  double min_batch_seconds = 0.005;
  // Comma-separated kernel names to time; empty: all of them.
  std::string kernels;
};

struct bench_input {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct bench_kernel {
  const char* name;
  lz77_match_kernel kernel;  // null: lz77_compress, which picks its own
};

// Keeps the compiler from dropping a compression whose result is unused.
volatile lz77_size bench_sink = 0;

// One compression of input[0 .. n) with `kernel` (or the selected one);
// returns the stream and frees nothing that it does not return.
bool bench_compress(const std::uint8_t* input, lz77_size n, lz77_match_kernel kernel,
                    lz77_output* out) {
  *out = lz77_output{nullptr, 0, 0};
  return kernel != nullptr ? lz77_compress_with(input, n, out, kernel) : lz77_compress(input, n, out);
}

// Seconds taken by `repeats` compressions in a row. The allocation and
// release of the output are part of every compression, as they are of
// every call of the module.
double bench_sample(const std::uint8_t* input, lz77_size n, lz77_match_kernel kernel,
                    int repeats) {
  const auto start = bench_clock::now();
  for (int r = 0; r < repeats; ++r) {
    lz77_output out;
    if (!bench_compress(input, n, kernel, &out)) {
      std::fprintf(stderr, "lz77_bench: out of memory\n");
      std::exit(1);
    }
    bench_sink = bench_sink + out.count;
    std::free(out.storage);
  }
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// How many compressions in a row last at least min_seconds, judged from one
// compression after one that warms up the caches.
int bench_repeats(const std::uint8_t* input, lz77_size n, lz77_match_kernel kernel,
                  double min_seconds) {
  bench_sample(input, n, kernel, 1);
  const double once = bench_sample(input, n, kernel, 1);
  return once >= min_seconds ? 1 : static_cast<int>(min_seconds / std::max(once, 1e-9)) + 1;
}

double bench_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::uint8_t> bench_stream(const std::uint8_t* input, lz77_size n,
                                       lz77_match_kernel kernel) {
  lz77_output out;
  if (!bench_compress(input, n, kernel, &out)) {
    std::fprintf(stderr, "lz77_bench: out of memory\n");
    std::exit(1);
  }
  std::vector<std::uint8_t> stream(out.storage, out.storage + out.count);
  std::free(out.storage);
  return stream;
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

const char* bench_kernel_name(lz77_match_kernel kernel) {
  const lz77_kernel_table table = lz77_match_kernel_table();
  for (int i = 0; i < table.count; ++i) {
    if (table.kernels[i].find_match == kernel) {
      return table.kernels[i].name;
    }
  }
  return "unknown";
}

// The reference, every usable kernel of the library's table, and the
// encoder's own selection.
std::vector<bench_kernel> bench_all_kernels() {
  std::vector<bench_kernel> kernels{{"reference", lz77_find_match_reference}};
  const lz77_kernel_table table = lz77_match_kernel_table();
  for (int i = 0; i < table.count; ++i) {
    if (table.kernels[i].usable) {
      kernels.push_back({table.kernels[i].name, table.kernels[i].find_match});
    }
  }
  kernels.push_back({"selected", nullptr});
  return kernels;
}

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

// The kernels named in options.kernels (all when it is empty), in the
// usual order.
std::vector<bench_kernel> bench_kernels(const bench_options& options) {
  std::vector<bench_kernel> chosen;
  for (const bench_kernel& k : bench_all_kernels()) {
    if (options.kernels.empty() || bench_listed(options.kernels, k.name)) {
      chosen.push_back(k);
    }
  }
  return chosen;
}

void bench_print_machine() {
#if defined(LZ77_HAVE_X86_KERNELS)
  const bool x86 = true;
  const bool avx2 = lz77_cpu_has_avx2();
#else
  const bool x86 = false;
  const bool avx2 = false;
#endif
  std::printf(
      "{\"record\": \"machine\", \"x86_kernels\": %s, \"avx2\": %s, \"selected_large\": %s, "
      "\"selected_small\": %s, \"compiler\": %s}\n",
      x86 ? "true" : "false", avx2 ? "true" : "false",
      bench_json_string(bench_kernel_name(lz77_select_match_kernel(1 << 20))).c_str(),
      bench_json_string(bench_kernel_name(lz77_select_match_kernel(100))).c_str(),
      bench_json_string(__VERSION__).c_str());
}

// Throughput of every kernel on one input. The reference search and, for
// comparison, the selected kernel also run on the reference's prefix. The
// samples of the kernels take turns, so that a change in the machine's
// speed during the run falls on all of them alike.
void bench_throughput(const bench_input& data, const bench_options& options) {
  const auto* input = data.bytes.data();
  const auto n = static_cast<lz77_size>(data.bytes.size());
  const lz77_size prefix =
      options.reference_bytes > 0 ? std::min(options.reference_bytes, n) : n;

  struct timed_run {
    bench_kernel kernel;
    lz77_size length;
    int repeats;
    std::vector<double> per_call;
  };
  std::vector<timed_run> runs;
  for (const bench_kernel& k : bench_kernels(options)) {
    if (k.kernel == lz77_find_match_reference) {
      runs.push_back({k, prefix, 0, {}});
      continue;
    }
    runs.push_back({k, n, 0, {}});
    if (k.kernel == nullptr && prefix < n) {
      runs.push_back({k, prefix, 0, {}});
    }
  }
  for (timed_run& run : runs) {
    run.repeats = bench_repeats(input, run.length, run.kernel.kernel, options.min_sample_seconds);
  }
  for (int s = 0; s < options.samples; ++s) {
    for (timed_run& run : runs) {
      run.per_call.push_back(bench_sample(input, run.length, run.kernel.kernel, run.repeats) /
                             run.repeats);
    }
  }

  const std::vector<std::uint8_t> selected_stream = bench_stream(input, n, nullptr);
  const std::vector<std::uint8_t> selected_prefix_stream =
      prefix < n ? bench_stream(input, prefix, nullptr) : selected_stream;
  for (const timed_run& run : runs) {
    const std::vector<std::uint8_t> stream = bench_stream(input, run.length, run.kernel.kernel);
    const bool same = stream == (run.length == n ? selected_stream : selected_prefix_stream);
    const double seconds = bench_median(run.per_call);
    std::printf(
        "{\"record\": \"throughput\", \"data\": %s, \"kernel\": \"%s\", \"input_bytes\": %td, "
        "\"timed_bytes\": %td, \"prefix\": %s, \"stream_bytes\": %zu, \"ratio\": %.6f, "
        "\"mb_per_s\": %.3f, \"samples\": %d, \"repeats\": %d, \"same_stream\": %s}\n",
        bench_json_string(data.name).c_str(), run.kernel.name, n, run.length,
        run.length < n ? "true" : "false", stream.size(),
        run.length > 0 ? static_cast<double>(stream.size()) / run.length : 0.0,
        run.length / seconds / 1e6, options.samples, run.repeats, same ? "true" : "false");
  }
  std::fflush(stdout);
}

// Microseconds per compression of one short input: the median over batches
// of back-to-back calls. The kernels' batches take turns, so that the state
// of the machine and of the allocator weighs on all of them alike.
void bench_calls(const bench_input& data, const bench_options& options) {
  const auto* input = data.bytes.data();
  const auto n = static_cast<lz77_size>(data.bytes.size());
  const std::vector<bench_kernel> kernels = bench_kernels(options);
  std::vector<int> repeats;
  for (const bench_kernel& k : kernels) {
    repeats.push_back(bench_repeats(input, n, k.kernel, options.min_batch_seconds));
  }
  std::vector<std::vector<double>> per_call(kernels.size());
  for (int b = 0; b < options.call_batches; ++b) {
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      per_call[i].push_back(bench_sample(input, n, kernels[i].kernel, repeats[i]) / repeats[i]);
    }
  }
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    std::printf(
        "{\"record\": \"call\", \"data\": %s, \"kernel\": \"%s\", \"input_bytes\": %td, "
        "\"us_per_call\": %.4f, \"batches\": %d, \"calls_per_batch\": %d}\n",
        bench_json_string(data.name).c_str(), kernels[i].name, n,
        bench_median(per_call[i]) * 1e6, options.call_batches, repeats[i]);
  }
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

// Inputs for a run without files: 1 MiB from a fixed pseudo-random sequence
// (splitmix64) and 2 MiB of zeros.
std::vector<bench_input> bench_generated() {
  bench_input random{"random", std::vector<std::uint8_t>(1 << 20)};
  std::uint64_t state = 0x5EED;
  for (std::size_t i = 0; i < random.bytes.size(); i += 8) {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    std::memcpy(random.bytes.data() + i, &z, 8);
  }
  return {random, bench_input{"zeros", std::vector<std::uint8_t>(2 << 20, 0)}};
}

void bench_usage() {
  std::fprintf(stderr,
               "usage: lz77_bench [--samples N] [--min-sample-ms MS] [--reference-bytes N]\n"
               "                  [--kernels reference,scalar,sse2,avx2,neon,selected]\n"
               "                  [--calls [NAME=]FILE] [--generate] [[NAME=]FILE...]\n"
               "  Times the encoder with each match search kernel on each FILE (and, with\n"
               "  --generate or without files, on 1 MiB of random bytes and 2 MiB of zeros).\n"
               "  The stepwise reference search runs on the first --reference-bytes bytes\n"
               "  (default 262144; 0 for the whole input). --calls times single calls on\n"
               "  the (short) FILE. Prints one JSON object per line; MB/s is 10^6 input\n"
               "  bytes per second, ratio is stream bytes over input bytes.\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench_options options;
  std::vector<bench_input> inputs;
  std::vector<bench_input> call_inputs;
  bool generate = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--samples" && has_value) {
      options.samples = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--min-sample-ms" && has_value) {
      options.min_sample_seconds = std::atof(argv[++i]) / 1000.0;
    } else if (arg == "--reference-bytes" && has_value) {
      options.reference_bytes = std::max<lz77_size>(0, std::atoll(argv[++i]));
    } else if (arg == "--kernels" && has_value) {
      options.kernels = argv[++i];
    } else if (arg == "--calls" && has_value) {
      bench_input data;
      if (!bench_load(argv[++i], &data)) {
        return 1;
      }
      call_inputs.push_back(std::move(data));
    } else if (arg == "--generate") {
      generate = true;
    } else if (arg == "--help" || arg == "-h" || arg.starts_with("--")) {
      bench_usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    } else {
      bench_input data;
      if (!bench_load(arg, &data)) {
        return 1;
      }
      inputs.push_back(std::move(data));
    }
  }
  if (generate || (inputs.empty() && call_inputs.empty())) {
    for (bench_input& data : bench_generated()) {
      inputs.push_back(std::move(data));
    }
  }

  bench_print_machine();
  for (const bench_input& data : inputs) {
    bench_throughput(data, options);
  }
  for (const bench_input& data : call_inputs) {
    bench_calls(data, options);
  }
  return 0;
}
