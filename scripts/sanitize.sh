#!/usr/bin/env bash
# Builds the C++ tests of the compression core with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize), with assertions on
# (QEL_LZ77_ASSERTIONS: no NDEBUG), and runs them with ctest, one test per
# core: the workflow preset "sanitize" (CMakePresets.json), which also
# holds the sanitizers' options. Exits non-zero when a test fails, an
# assert fires or a sanitizer reports anything.
#
# The one test that appends past 2^31 bytes runs in a second build with
# UndefinedBehaviorSanitizer alone (build/sanitize-ub, the preset
# "sanitize-ub"): the address sanitizer's realloc always copies, so its
# 32771 growths would copy about 35 TB. Everything else runs under both
# sanitizers.
#
# Usage: scripts/sanitize.sh    (CXX=clang++ to build with clang, in
#                                build/sanitize-clang++ and build/sanitize-ub-clang++;
#                                CTEST_PARALLEL_LEVEL=N: N tests at once)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${CXX:-g++}" in
  g++) suffix="" ;;
  clang++) suffix="-clang" ;;
  *) echo "sanitize.sh: CXX is g++ or clang++, the compilers of the presets" >&2; exit 2 ;;
esac

# shellcheck source=scripts/cmake-tools.sh
. scripts/cmake-tools.sh
lz77_cmake_tools

step() { printf '\n== %s\n' "$*"; }

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer (${CXX:-g++})"
cmake --workflow --preset "sanitize$suffix"
step "the test past 2^31 bytes under UndefinedBehaviorSanitizer (${CXX:-g++})"
cmake --workflow --preset "sanitize-ub$suffix"
step "sanitizer runs passed"
