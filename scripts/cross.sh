#!/usr/bin/env bash
# Cross-compiles the compression core and its C++ tests for another
# processor with Debian's cross compiler (g++-PROCESSOR-linux-gnu;
# GoogleTest built from /usr/src/googletest) in build/PROCESSOR, and runs
# the tests under qemu-user with ctest: the workflow preset PROCESSOR
# (CMakePresets.json), which also leaves out the test below. Exits
# non-zero when a test fails. scripts/install-ci-deps.sh PROCESSOR
# installs the tools.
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

if (($# != 1)) || [[ "$1" != aarch64 && "$1" != s390x ]]; then
  echo "usage: scripts/cross.sh PROCESSOR (aarch64, s390x)" >&2
  exit 2
fi
processor="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=$SECONDS

for tool in "$processor-linux-gnu-g++" "qemu-$processor"; do
  if ! command -v "$tool" >/dev/null; then
    echo "cross.sh: $tool is missing; run scripts/install-ci-deps.sh $processor" >&2
    exit 1
  fi
done

# The workflow preset of the same name (CMakePresets.json).
cd "$root"
# shellcheck source=scripts/cmake-tools.sh
. scripts/cmake-tools.sh
lz77_cmake_tools
cmake --workflow --preset "$processor"

echo "$processor build and tests under qemu: $((SECONDS - started)) s"
