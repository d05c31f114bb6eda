#!/usr/bin/env bash
# Builds the C++ tests of the compression core with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize), with assertions on
# (QEL_LZ77_ASSERTIONS: no NDEBUG), and runs them with ctest, one test per
# core. Exits non-zero when a test fails, an assert fires or a sanitizer
# reports anything.
#
# The one test that appends past 2^31 bytes runs in a second build with
# UndefinedBehaviorSanitizer alone (build/sanitize-ub): the address
# sanitizer's realloc always copies, so its 32771 growths would copy
# about 35 TB. Everything else runs under both sanitizers.
#
# Usage: scripts/sanitize.sh    (CXX=clang++ to build with clang)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${CXX:-g++}"
# One pair of build trees per compiler: CMake keeps the compiler of a tree.
suffix=""
[[ "$cxx" == g++ ]] || suffix="-$(basename "$cxx")"
asan_build="$root/build/sanitize$suffix"
ub_build="$root/build/sanitize-ub$suffix"
# One test per core, or CTEST_PARALLEL_LEVEL of them.
jobs="${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
past_2gib='OutputGrowth.CountPastTwoGibibytes'

step() { printf '\n== %s\n' "$*"; }

# The tests refuse growths that no allocator provides and expect realloc to
# return null; by default the address sanitizer aborts instead.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer ($cxx)"
cmake -S "$root" -B "$asan_build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_LZ77_BUILD_TESTS=ON \
  -DQEL_LZ77_ASSERTIONS=ON \
  -DQEL_LZ77_SANITIZE=ON >/dev/null
cmake --build "$asan_build"
ctest --test-dir "$asan_build" --output-on-failure --no-tests=error -j "$jobs" -E "^${past_2gib}\$"

step "the test past 2^31 bytes under UndefinedBehaviorSanitizer ($cxx)"
cmake -S "$root" -B "$ub_build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" \
  -DQEL_LZ77_BUILD_TESTS=ON \
  -DQEL_LZ77_ASSERTIONS=ON \
  -DQEL_LZ77_SANITIZE=OFF >/dev/null
cmake --build "$ub_build" --target lz77_core_tests
ctest --test-dir "$ub_build" --output-on-failure --no-tests=error -R "^${past_2gib}\$"

step "sanitizer runs passed"
