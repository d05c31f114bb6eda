#!/usr/bin/env bash
# Installs the system packages of the fuzzing, sanitizer and cross-build
# checks (scripts/fuzz.sh, scripts/sanitize.sh, scripts/cross.sh) on Debian,
# when any is missing: GoogleTest, clang with its libFuzzer and sanitizer
# runtimes, the aarch64 and s390x cross compilers and qemu-user. Runs apt-get update only when something has to be
# installed. Needs root then.
#
# Usage: scripts/install-ci-deps.sh
set -euo pipefail

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# libFuzzer and the sanitizer runtimes of clang N live in libclang-rt-N-dev
# (Debian 12 and later); N is the version of Debian's default clang.
clang_runtime() {
  local version
  version="$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)"
  echo "libclang-rt-${version:-14}-dev"
}

# Prints the packages that are not installed, one per line.
missing_packages() {
  local package
  for package in libgtest-dev clang "$(clang_runtime)" \
    g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user; do
    installed "$package" || echo "$package"
  done
}

mapfile -t missing < <(missing_packages)
if ((${#missing[@]} == 0)); then
  echo "install-ci-deps.sh: everything is installed"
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
