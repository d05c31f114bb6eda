#!/usr/bin/env bash
# Cross-compiles the compression core and its C++ tests for IBM Z (s390x,
# big-endian; Debian's g++-s390x-linux-gnu, GoogleTest built from
# /usr/src/googletest) in build/s390x, and runs the tests under qemu-user
# with ctest. There the kernels under test are the portable one, on its
# big-endian path, and the selected one, which is the same. Exits non-zero
# when a test fails. scripts/install-ci-deps.sh installs the tools.
#
# The test that appends past 2^31 bytes is left out, as on AArch64
# (scripts/cross-aarch64.sh): under qemu-user its growing reallocs exhaust
# the emulator's memory. It runs natively and under the sanitizers.
#
# Usage: scripts/cross-s390x.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/s390x"
jobs="$(nproc 2>/dev/null || echo 2)"
started=$SECONDS

for tool in s390x-linux-gnu-g++ qemu-s390x; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross-s390x.sh: $tool is missing; run scripts/install-ci-deps.sh" >&2
    exit 1
  fi
done

# -Wno-deprecated: GoogleTest's own CMakeLists.txt asks for an old CMake.
cmake -S "$root" -B "$build" -G Ninja -Wno-dev -Wno-deprecated \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/s390x-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DQEL_LZ77_BUILD_TESTS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" \
  -E '^OutputGrowth\.CountPastTwoGibibytes$'

echo "s390x build and tests under qemu: $((SECONDS - started)) s"
