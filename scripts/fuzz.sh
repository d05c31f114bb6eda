#!/usr/bin/env bash
# Builds the libFuzzer harness of the compression core with clang,
# AddressSanitizer, UndefinedBehaviorSanitizer and assertions on
# (QEL_LZ77_ASSERTIONS) in build/fuzz (the preset "fuzz"), and runs it for
# a bounded time (default 120 seconds) on every core: one libFuzzer job per
# core, all sharing one fresh corpus seeded from tests/fuzz/corpus and
# tests/fuzz/make_corpus.py. Prints the executions of every job and their
# totals. Exits non-zero when any job finds a crash, a failed assert, a
# sanitizer report or a mismatch; the input that caused it is kept in
# build/fuzz/artifacts/ and the job's log is printed.
#
# Usage: scripts/fuzz.sh [seconds]    (QEL_LZ77_FUZZ_JOBS=N for N jobs)
set -euo pipefail

seconds="${1:-120}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
jobs="${QEL_LZ77_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cd "$root"

# The workflow preset "fuzz" (CMakePresets.json) builds the harness and
# runs it once over the stored seeds.
# shellcheck source=scripts/cmake-tools.sh
. scripts/cmake-tools.sh
lz77_cmake_tools
cmake --workflow --preset fuzz

work="$(mktemp -d "${TMPDIR:-/tmp}/qel_lz77_fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
corpus="$work/corpus"
mkdir -p "$corpus" "$build/artifacts"
cp "$root"/tests/fuzz/corpus/* "$corpus"/
python3 "$root/tests/fuzz/make_corpus.py" "$corpus"

# Inputs up to 16 KiB span eight windows, so matches at the window's edge
# and past it occur. Leaks, failed asserts and sanitizer reports end a job
# as crashes. Each job writes its log, fuzz-N.log, into the current
# directory; libFuzzer exits non-zero when any job failed.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
(cd "$work" && "$build/tests/fuzz/lz77_fuzz_encode" \
  -max_len=16384 \
  -max_total_time="$seconds" \
  -timeout=30 \
  -print_final_stats=1 \
  -jobs="$jobs" \
  -workers="$jobs" \
  -artifact_prefix="$build/artifacts/" \
  "$corpus" >"$work/fuzz.out" 2>&1) || status=$?

# The figures of each job, from its final statistics, and their sums.
shopt -s nullglob
logs=("$work"/fuzz-*.log)
total_runs=0
for log in "${logs[@]}"; do
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  printf '%s: %s executions, %s per second\n' "$(basename "$log" .log)" "${runs:-?}" "${rate:-?}"
  total_runs=$((total_runs + ${runs:-0}))
done
printf 'fuzz.sh: %d jobs, %d executions in %d s: %d per second in all, %d per job\n' \
  "${#logs[@]}" "$total_runs" "$seconds" "$((total_runs / seconds))" \
  "$((total_runs / seconds / (${#logs[@]} > 0 ? ${#logs[@]} : 1)))"

failed=0
for log in "${logs[@]}"; do
  if grep -qE '^==[0-9]+==|fuzz_encode: |Assertion .* failed|runtime error|ERROR: libFuzzer' "$log"; then
    printf '\n== %s\n' "$(basename "$log")"
    grep -E -A 30 '^==[0-9]+==|fuzz_encode: |Assertion .* failed|runtime error|ERROR: libFuzzer' "$log" | head -n 60
    failed=1
  fi
done
if ((status != 0 || failed != 0 || ${#logs[@]} == 0)); then
  cat "$work/fuzz.out"
  echo "fuzz.sh: a job failed (libFuzzer exit status $status); inputs in $build/artifacts/" >&2
  exit 1
fi
echo "fuzz.sh: no job found anything"
