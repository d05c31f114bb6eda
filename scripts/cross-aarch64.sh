#!/usr/bin/env bash
# Cross-compiles the compression core and its C++ tests for 64-bit Arm
# (Debian's g++-aarch64-linux-gnu; GoogleTest built from /usr/src/googletest)
# in build/aarch64, and runs the tests under qemu-user with ctest. There the
# kernels under test are the portable one and the selected one, NEON. Exits
# non-zero when a test fails. scripts/install-ci-deps.sh installs the tools.
#
# The test that appends past 2^31 bytes is left out: under qemu-user each of
# its 32771 growing reallocs keeps the old pages mapped, and the emulator
# runs out of memory (more than 24 GB). It runs natively and under the
# sanitizers (scripts/sanitize.sh).
#
# Usage: scripts/cross-aarch64.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/aarch64"
jobs="$(nproc 2>/dev/null || echo 2)"
started=$SECONDS

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-aarch64.sh: $tool is missing; run scripts/install-ci-deps.sh" >&2
    exit 1
  fi
done

# -Wno-deprecated: GoogleTest's own CMakeLists.txt asks for an old CMake.
cmake -S "$root" -B "$build" -G Ninja -Wno-dev -Wno-deprecated \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQEL_LZ77_BUILD_TESTS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  -E '^OutputGrowth\.CountPastTwoGibibytes$'

echo "aarch64 build and tests under qemu: $((SECONDS - started)) s"
