#!/usr/bin/env bash
# Builds the compression core and its C++ tests with QEL_LZ77_FORCE_CPU_PROBE
# in build/cpu-probe and runs them with ctest: the workflow preset "probe"
# (CMakePresets.json). In this build the processor is described by cpuid
# and xgetbv alone, as off glibc or on a glibc older than 2.33, so the
# kernel selection that every test of lz77_find_match and lz77_compress
# goes through takes the probe's path. Exits non-zero when a test fails.
#
# Usage: scripts/test-cpu-probe.sh    (CTEST_PARALLEL_LEVEL=N: N tests at once)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# shellcheck source=scripts/cmake-tools.sh
. scripts/cmake-tools.sh
lz77_cmake_tools
cmake --workflow --preset probe
