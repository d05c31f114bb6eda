#!/usr/bin/env bash
# Builds the libFuzzer harness of the compression core with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, and runs it
# for a bounded time (default 120 seconds) over a fresh corpus seeded from
# tests/fuzz/corpus and tests/fuzz/make_corpus.py. Exits non-zero when the
# harness finds a crash, a sanitizer report or a mismatch; the input that
# caused it is kept in build/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-120}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
cxx="${CXX_FUZZ:-clang++}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_LZ77_BUILD_FUZZER=ON \
  -DQEL_LZ77_SANITIZE=ON >/dev/null
cmake --build "$build"

corpus="$(mktemp -d "${TMPDIR:-/tmp}/qel_lz77_fuzz.XXXXXX")"
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/fuzz/corpus/* "$corpus"/
python3 "$root/tests/fuzz/make_corpus.py" "$corpus"
mkdir -p "$build/artifacts"

# Inputs up to 16 KiB span eight windows, so matches at the window's edge
# and past it occur. Leaks and sanitizer reports end the run as crashes.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$build/tests/fuzz/lz77_fuzz_encode" \
  -max_len=16384 \
  -max_total_time="$seconds" \
  -timeout=30 \
  -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" \
  "$corpus"
