#!/usr/bin/env bash
# Builds the compression core and its C++ tests with QEL_LZ77_FORCE_CPU_PROBE
# in build/cpu-probe and runs them with ctest. In this build the processor is
# described by cpuid and xgetbv alone, as off glibc or on a glibc older than
# 2.33, so the kernel selection that every test of lz77_find_match and
# lz77_compress goes through takes the probe's path. Exits non-zero when a
# test fails.
#
# Usage: scripts/test-cpu-probe.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/cpu-probe"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DQEL_LZ77_BUILD_TESTS=ON \
  -DQEL_LZ77_FORCE_CPU_PROBE=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
