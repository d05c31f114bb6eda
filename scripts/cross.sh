#!/usr/bin/env bash
# Cross-compiles the compression core and its C++ tests for another
# processor with Debian's cross compiler (g++-PROCESSOR-linux-gnu;
# GoogleTest built from /usr/src/googletest) in build/PROCESSOR, and runs
# the tests under qemu-user with ctest. Exits non-zero when a test fails.
# scripts/install-ci-deps.sh installs the tools.
#
#   aarch64  64-bit Arm: the kernels under test are the portable one and
#            NEON, which the selection picks there.
#   s390x    IBM Z, big-endian: the portable kernel on its big-endian path,
#            which is also the one selected.
#
# The test that appends past 2^31 bytes is left out: under qemu-user each of
# its 32771 growing reallocs keeps the old pages mapped, and the emulator
# runs out of memory (more than 24 GB). It runs natively and under the
# sanitizers (scripts/sanitize.sh).
#
# Usage: scripts/cross.sh aarch64|s390x
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/cross.sh PROCESSOR (aarch64, s390x)" >&2
  exit 2
fi
processor="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/$processor"
jobs="$(nproc 2>/dev/null || echo 2)"
started=$SECONDS

for tool in "$processor-linux-gnu-g++" "qemu-$processor"; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross.sh: $tool is missing; run scripts/install-ci-deps.sh" >&2
    exit 1
  fi
done

# -Wno-deprecated: GoogleTest's own CMakeLists.txt asks for an old CMake.
cmake -S "$root" -B "$build" -G Ninja -Wno-dev -Wno-deprecated \
  -DQEL_LZ77_CROSS_PROCESSOR="$processor" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/cross-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQEL_LZ77_BUILD_TESTS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  -E '^OutputGrowth\.CountPastTwoGibibytes$'

echo "$processor build and tests under qemu: $((SECONDS - started)) s"
