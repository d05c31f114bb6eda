// What the match search tests share: the table of kernels under test, the
// comparison of one kernel with the stepwise reference at every position,
// and the report of a mismatch.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lz77.h"
#include "match/table.h"
#include "lz77_owned_output.h"
#include "lz77_reference.h"

namespace lz77_test {

// One search kernel under test. `usable` says whether this processor can
// run it; the tests pass over it where it cannot.
struct kernel_under_test {
  const char* name;
  lz77_match_kernel find;
  bool usable;
  // Its own encoding loop; for "selected", lz77_compress.
  lz77_compress_kernel compress;
};

// Every kernel built into the library, and lz77_find_match itself, which
// runs whichever one the selection picks.
inline std::vector<kernel_under_test> all_kernels() {
  std::vector<kernel_under_test> kernels;
  const lz77_cpu_description cpu = lz77_cpu_gather();
  for (const lz77_kernel& k : LZ77_MATCH_KERNELS_BUILT) {
    kernels.push_back({k.name, k.find_match, lz77_kernel_runs_on(k, cpu), k.compress});
  }
  kernels.push_back({"selected", lz77_find_match, true, lz77_compress});
  return kernels;
}

// The kernels of all_kernels() that this processor can run.
inline std::vector<kernel_under_test> usable_kernels() {
  std::vector<kernel_under_test> kernels = all_kernels();
  std::erase_if(kernels, [](const kernel_under_test& k) { return !k.usable; });
  return kernels;
}

// A stream record that frees its storage however the test ends.
struct owned_stream : lz77_owned_output {
  std::vector<std::uint8_t> bytes() const {
    return {out.storage, out.storage + out.count};
  }
};

// The stream of input[0 .. n) as the encoding loop writes it with `find`.
inline std::vector<std::uint8_t> compress_with(const std::uint8_t* input, lz77_size n,
                                               lz77_match_kernel find) {
  owned_stream s;
  if (!lz77_compress_with(input, n, &s.out, find)) {
    ADD_FAILURE() << "lz77_compress_with could not grow its output";
  }
  return s.bytes();
}

// The stream of input[0 .. n) as a kernel's own encoding loop writes it.
inline std::vector<std::uint8_t> compress_own(const std::uint8_t* input, lz77_size n,
                                              lz77_compress_kernel compress) {
  owned_stream s;
  if (!compress(input, n, &s.out)) {
    ADD_FAILURE() << "the kernel's encoding loop could not grow its output";
  }
  return s.bytes();
}

// input[from .. from + count), clipped to the input, in hex, with the byte
// at `mark` bracketed.
inline std::string hex_bytes(const std::uint8_t* input, lz77_size n, lz77_size from,
                             lz77_size count, lz77_size mark) {
  std::string text;
  char cell[8];
  for (lz77_size i = std::max<lz77_size>(from, 0); i < std::min(from + count, n); ++i) {
    std::snprintf(cell, sizeof cell, i == mark ? "[%02x]" : " %02x ", unsigned{input[i]});
    text += cell;
  }
  return text;
}

inline std::string describe(lz77_match m) {
  return "(length " + std::to_string(m.length) + ", distance " + std::to_string(m.distance) + ")";
}

// The report of one wrong result: which kernel, where, both pairs, and the
// bytes at the position and at either source.
inline std::string describe_mismatch(std::string_view kernel, std::string_view input_name,
                                     const std::uint8_t* input, lz77_size n, lz77_size position,
                                     lz77_match got, lz77_match want) {
  std::ostringstream os;
  os << kernel << " on " << input_name << ": position " << position << " of n " << n << " gave "
     << describe(got) << ", the reference " << describe(want) << "\n  at position:  "
     << hex_bytes(input, n, position - 8, 24, position);
  const auto source = [&](const char* who, lz77_match m) {
    if (m.length > 0 && m.distance > 0 && m.distance <= position) {
      os << "\n  " << who << " source " << position - m.distance << ": "
         << hex_bytes(input, n, position - m.distance - 8, 24, position - m.distance);
    }
  };
  source("kernel's", got);
  source("reference", want);
  return os.str();
}

// The reference's pair at every position of input[0 .. n).
inline std::vector<lz77_match> reference_matches(const std::uint8_t* input, lz77_size n,
                                                 lz77_size step = 1) {
  std::vector<lz77_match> matches;
  for (lz77_size position = 0; position < n; position += step) {
    matches.push_back(lz77_find_match_reference(input, n, position));
  }
  return matches;
}

// Compares `kernel` with `expected`, the reference's pairs at positions 0,
// step, 2 step, ... of input[0 .. n). Reports the first few mismatches and
// returns how many there were.
inline int count_mismatches(const kernel_under_test& kernel, std::string_view input_name,
                            const std::uint8_t* input, lz77_size n,
                            const std::vector<lz77_match>& expected, lz77_size step = 1) {
  constexpr int reported = 5;
  int mismatches = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const lz77_size position = static_cast<lz77_size>(i) * step;
    const lz77_match got = kernel.find(input, n, position);
    const lz77_match want = expected[i];
    if (got.length != want.length || got.distance != want.distance) {
      if (++mismatches <= reported) {
        ADD_FAILURE() << describe_mismatch(kernel.name, input_name, input, n, position, got, want);
      }
    }
  }
  if (mismatches > reported) {
    ADD_FAILURE() << kernel.name << " on " << input_name << ": " << mismatches
                  << " mismatches in all";
  }
  return mismatches;
}

// ---------------------------------------------------------------------------
// Inputs. Every generator takes its random numbers from the caller's
// std::mt19937_64, seeded with a fixed value.

using byte_string = std::vector<std::uint8_t>;

inline byte_string random_bytes(std::mt19937_64& rng, lz77_size n) {
  byte_string bytes(static_cast<std::size_t>(n));
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

inline byte_string random_over(std::mt19937_64& rng, lz77_size n, const byte_string& alphabet) {
  byte_string bytes(static_cast<std::size_t>(n));
  for (auto& b : bytes) {
    b = alphabet[rng() % alphabet.size()];
  }
  return bytes;
}

// Every byte value but X, Y and Z: the background of the inputs whose one
// match, or decoy, is spelt with those letters, so that no other candidate
// agrees with it on any of their bytes.
inline byte_string bytes_other_than_xyz() {
  byte_string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != 'X' && b != 'Y' && b != 'Z') {
      bytes.push_back(static_cast<std::uint8_t>(b));
    }
  }
  return bytes;
}

inline void append(byte_string& to, const byte_string& from) { to.insert(to.end(), from.begin(), from.end()); }

// `base` repeated to n bytes.
inline byte_string periodic(const byte_string& base, lz77_size n) {
  byte_string bytes(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = base[i % base.size()];
  }
  return bytes;
}

// Random bytes (over `alphabet`, or all 256 values when it is empty)
// overwritten by copies of earlier stretches, 3 to 40 bytes from 1 to 2100
// back, one in ten with a byte changed: matches of every length and
// distance, overlapping and nested. Requires n >= 100.
inline byte_string random_with_copies(std::mt19937_64& rng, lz77_size n, const byte_string& alphabet) {
  byte_string bytes = alphabet.empty() ? random_bytes(rng, n) : random_over(rng, n, alphabet);
  const lz77_size farthest = std::min<lz77_size>(2100, n - 50);
  const auto below = [&](lz77_size bound) {
    return static_cast<lz77_size>(rng() % static_cast<std::uint64_t>(bound));
  };
  for (lz77_size copies = n / 25; copies > 0; --copies) {
    const lz77_size length = 3 + below(38);
    const lz77_size distance = 1 + below(farthest);
    const lz77_size to = distance + below(n - distance - length);
    for (lz77_size i = 0; i < length; ++i) {
      bytes[static_cast<std::size_t>(to + i)] = bytes[static_cast<std::size_t>(to + i - distance)];
    }
    if (rng() % 10 == 0) {
      bytes[static_cast<std::size_t>(to + below(length))] ^= 0x10;
    }
  }
  return bytes;
}

}  // namespace lz77_test
