#!/usr/bin/env bash
# Installs what the tests need and runs the whole suite: the Python tests
# against the installed module, then the C++ tests of the compression core.
# Run it from anywhere; it works from the repository root. Exits non-zero on
# the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python}

step() { printf '\n== %s\n' "$*"; }

# System packages: GoogleTest for the C++ tests, binutils for nm, which a
# Python test uses to list the module's exported symbols. Installed only when
# missing, which needs root.
missing=()
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed' ||
  missing+=(libgtest-dev)
command -v nm >/dev/null || missing+=(binutils)
if ((${#missing[@]})); then
  step "installing ${missing[*]}"
  if ((EUID != 0)); then
    echo "missing system packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

step "installing the module and the test tools"
PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1 \
  "$python" -m pip install --quiet ".[test]"

step "Python tests"
# pytest exits 5 when it collects nothing; under set -e that fails the run,
# as it should: the suite is never empty.
"$python" -m pytest

step "C++ tests"
cmake -S . -B build/cpp -G Ninja -DQEL_LZ77_BUILD_TESTS=ON
cmake --build build/cpp
ctest --test-dir build/cpp --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"

step "all tests passed"
