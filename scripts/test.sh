#!/usr/bin/env bash
# Installs what the tests need and runs the whole suite: the Python tests
# against the installed module, then the C++ tests of the compression core.
# Run it from anywhere; it works from the repository root. Exits non-zero on
# the first failure.
#
# Python packages go into the environment of $PYTHON (default: the python on
# PATH), which should be an activated virtual environment: the module, its
# test tools, and cmake or ninja from PyPI where the system's are missing or
# older than the build needs.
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

export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# The interpreter's own scripts folder (the virtual environment's bin) goes
# first on PATH, so that a cmake or ninja installed below is the one found.
scripts_dir="$("$python" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')"
export PATH="$scripts_dir:$PATH"

# Prints the version that "TOOL --version" reports (its first x.y[.z]), or
# nothing when the tool is not on PATH.
tool_version() {
  command -v "$1" >/dev/null || return 0
  "$1" --version 2>/dev/null | grep -o -m 1 '[0-9][0-9]*\.[0-9][0-9]*\(\.[0-9][0-9]*\)\?' | head -n 1
}

# True when version $1 is at least version $2.
version_at_least() {
  [[ -n "$1" ]] && [[ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" == "$2" ]]
}

# The C++ step runs cmake itself, so it needs the cmake that CMakeLists.txt
# asks for; the build backend fetches its own only for the module. Ninja's
# floor is the build backend's default (scikit-build-core: ninja >= 1.5).
cmake_needed="$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
ninja_needed=1.5
from_pypi=()
version_at_least "$(tool_version cmake)" "$cmake_needed" || from_pypi+=("cmake>=$cmake_needed")
version_at_least "$(tool_version ninja)" "$ninja_needed" || from_pypi+=("ninja>=$ninja_needed")
if ((${#from_pypi[@]})); then
  step "installing ${from_pypi[*]} from PyPI into $("$python" -c 'import sys; print(sys.prefix)')"
  "$python" -m pip install --quiet "${from_pypi[@]}"
  hash -r
  version_at_least "$(tool_version cmake)" "$cmake_needed" || {
    echo "test.sh: cmake $cmake_needed or later is still not first on PATH" >&2; exit 1; }
  version_at_least "$(tool_version ninja)" "$ninja_needed" || {
    echo "test.sh: ninja $ninja_needed or later is still not first on PATH" >&2; exit 1; }
fi

step "installing the module and the test tools"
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
