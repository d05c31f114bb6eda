#!/usr/bin/env bash
# Installs the system packages of the fuzzing, sanitizer and cross-build
# checks (scripts/fuzz.sh, scripts/sanitize.sh, scripts/cross.sh) on Debian,
# when any is missing: GoogleTest, clang with its libFuzzer and sanitizer
# runtimes, the aarch64 and s390x cross compilers and qemu-user; or only
# those of the checks named. Runs apt-get update only when something has
# to be installed. Needs root then.
#
# Usage: scripts/install-ci-deps.sh [CHECK ...]
#   tests    GoogleTest (the C++ tests, the sanitizers, the probe build)
#   fuzz     clang with its libFuzzer and sanitizer runtimes
#   aarch64  GoogleTest's sources, the AArch64 cross compiler, qemu-user
#   s390x    GoogleTest's sources, the s390x cross compiler, qemu-user
set -euo pipefail

# shellcheck source=scripts/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
checks=("$@")
((${#checks[@]})) || checks=(tests fuzz aarch64 s390x)

# libFuzzer and the sanitizer runtimes of clang N live in libclang-rt-N-dev
# (Debian 12 and later); N is the version of Debian's default clang.
clang_runtime() {
  local version
  version="$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)"
  echo "libclang-rt-${version:-14}-dev"
}

# Prints the packages of one check, one per line.
packages_of() {
  case "$1" in
    tests) echo libgtest-dev ;;
    fuzz) echo clang; clang_runtime ;;
    aarch64 | s390x) printf '%s\n' libgtest-dev "g++-$1-linux-gnu" qemu-user ;;
    *) echo "install-ci-deps.sh: no check '$1' (tests, fuzz, aarch64, s390x)" >&2; return 1 ;;
  esac
}

# Prints the packages of the checks that are not installed, one per line.
missing_packages() {
  local check package
  for check in "${checks[@]}"; do
    for package in $(packages_of "$check"); do
      host_installed "$package" || echo "$package"
    done
  done | sort -u
}

for check in "${checks[@]}"; do packages_of "$check" >/dev/null; done
mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "install-ci-deps.sh: installed already: the packages of ${checks[*]}"
  exit 0
fi
if ((EUID != 0)); then
  echo "install-ci-deps.sh: missing ${missing[*]}; run as root (apt-get install ${missing[*]})" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# Again, from the fresh package lists: they name the clang runtime's version.
mapfile -t missing < <(missing_packages)
apt-get install -y -q --no-install-recommends "${missing[@]}"
