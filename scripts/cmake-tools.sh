# Sourced by the scripts that run cmake (scripts/test.sh, sanitize.sh,
# fuzz.sh, cross.sh, test-cpu-probe.sh; bench/run.py runs it as a program):
# makes sure that the cmake and ninja first on PATH are recent enough for
# CMakeLists.txt and CMakePresets.json, installing them from PyPI into the
# environment of $PYTHON (default: the python on PATH, which should be an
# activated virtual environment) when the system's are missing or older.
# CMakeLists.txt names the cmake it needs (cmake_minimum_required); the
# presets' workflows need 3.25, which that is above. Ninja's floor is the
# build backend's default (scikit-build-core: ninja >= 1.5).
#
#   . scripts/cmake-tools.sh && lz77_cmake_tools    in a script
#   bash scripts/cmake-tools.sh                     alone
#
# Afterwards the interpreter's own scripts folder (the virtual
# environment's bin) is first on PATH, so that those are the ones found,
# and CTEST_PARALLEL_LEVEL is set: the test presets name no count of
# parallel tests (before presets version 11, CMake 4.3, a preset can only
# name a fixed number), so ctest runs one test per core unless the caller
# set CTEST_PARALLEL_LEVEL=N.

# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Prints the version that "TOOL --version" reports (its first x.y[.z]), or
# nothing when the tool is not on PATH.
lz77_tool_version() {
  command -v "$1" >/dev/null || return 0
  "$1" --version 2>/dev/null | grep -o -m 1 '[0-9][0-9]*\.[0-9][0-9]*\(\.[0-9][0-9]*\)\?' | head -n 1
}

# True when version $1 is at least version $2.
lz77_version_at_least() {
  [[ -n "$1" ]] && [[ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n 1)" == "$2" ]]
}

lz77_cmake_tools() {
  local python=${PYTHON:-python} root scripts_dir cmake_needed ninja_needed=1.5
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  command -v "$python" >/dev/null || python=python3
  scripts_dir="$(lz77_python_scripts "$python")"
  export PATH="$scripts_dir:$PATH"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
  cmake_needed="$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  local from_pypi=()
  lz77_version_at_least "$(lz77_tool_version cmake)" "$cmake_needed" || from_pypi+=("cmake>=$cmake_needed")
  lz77_version_at_least "$(lz77_tool_version ninja)" "$ninja_needed" || from_pypi+=("ninja>=$ninja_needed")
  ((${#from_pypi[@]})) || return 0
  printf '\n== installing %s from PyPI into %s\n' "${from_pypi[*]}" \
    "$("$python" -c 'import sys; print(sys.prefix)')"
  PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1 \
    "$python" -m pip install --quiet "${from_pypi[@]}"
  hash -r
  lz77_version_at_least "$(lz77_tool_version cmake)" "$cmake_needed" || {
    echo "cmake-tools.sh: cmake $cmake_needed or later is still not first on PATH" >&2; return 1; }
  lz77_version_at_least "$(lz77_tool_version ninja)" "$ninja_needed" || {
    echo "cmake-tools.sh: ninja $ninja_needed or later is still not first on PATH" >&2; return 1; }
}

# Run as a program rather than sourced: check, install if need be, and
# print the cmake that the caller should run.
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  set -euo pipefail
  lz77_cmake_tools
  command -v cmake
fi
