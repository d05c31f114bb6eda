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
# shellcheck source=scripts/common.sh
. scripts/common.sh

step() { printf '\n== %s\n' "$*"; }

# System packages: GoogleTest for the C++ tests, binutils for nm, which a
# Python test uses to list the module's exported symbols. Installed only when
# missing, which needs root.
missing=()
host_installed libgtest-dev || missing+=(libgtest-dev)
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

# cmake and ninja for the C++ step: the build backend fetches its own only
# for the module.
# shellcheck source=scripts/cmake-tools.sh
. scripts/cmake-tools.sh
lz77_cmake_tools

step "installing the module and the test tools"
"$python" -m pip install --quiet ".[test]"

step "Python tests"
# pytest exits 5 when it collects nothing; under set -e that fails the run,
# as it should: the suite is never empty.
"$python" -m pytest

step "C++ tests"
# The release preset (CMakePresets.json): build/cpp, one test per core.
cmake --workflow --preset release

step "all tests passed"
