#!/usr/bin/env bash
# Installs one built wheel into CPython 3.13, 3.14, 3.15 and the 3.15 debug
# build and runs the Python tests on each. The interpreters come from Debian's
# sid archive, in a minbase chroot made with debootstrap (90 to 120 s and
# 800 MB; kept and reused while its package list is the same). Needs root
# (debootstrap, chroot, mount) and the Debian mirror.
#
# The chroot lives outside the source tree, in /var/tmp/qel_lz77-chroot-sid-
# followed by a hash of this checkout's path: the sdist build walks every
# file under the tree, ignored ones included, and would walk the chroot and
# its mounted /proc and /dev too. One chroot per checkout, so runs from two
# checkouts never share one.
#
# Inside the chroot pip cannot reach the package index, so the test tools
# are downloaded here, on the host, as wheels for each interpreter's version
# and ABI, and installed inside from those files alone. A tool that cannot
# be had fails the step.
#
# Usage: scripts/test-pythons.sh [WHEEL]
#   WHEEL defaults to the one manylinux wheel in dist/wheelhouse/ (made by
#   scripts/wheel.sh and scripts/repair-wheel.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
chroot_dir="/var/tmp/qel_lz77-chroot-sid-$(printf '%s' "$root" | sha256sum | cut -c 1-12)"
mirror=http://deb.debian.org/debian
python=${PYTHON:-python}
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# Interpreter command in the chroot, its version for pip, and its ABI tag.
interpreters=(
  "python3.13 3.13 cp313"
  "python3.14 3.14 cp314"
  "python3.15 3.15 cp315"
  "python3.15d 3.15 cp315d"
)
# PyPy and g++ are for scripts/test-pypy.sh, which builds its wheel in this
# chroot and reads this list.
packages=python3.13,python3.13-venv,python3.14,python3.14-venv,python3.15,python3.15-venv,python3.15-dbg,binutils,pypy3,pypy3-dev,pypy3-venv,g++

step() { printf '\n== %s\n' "$*"; }
# Runs a command in the chroot, in the copy of the tests, with a clean
# environment: nothing of the host's (its pip settings, say) leaks in.
in_chroot() {
  chroot "$chroot_dir" /usr/bin/env -i -C /root/qel_lz77 HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin "$@"
}
fail() { echo "test-pythons.sh: $*" >&2; exit 1; }

# What the tests import or run: the test extra of pyproject.toml.
read -r -a tools < <("$python" -c '
import tomllib
with open("'"$root"'/pyproject.toml", "rb") as f:
    print(" ".join(tomllib.load(f)["project"]["optional-dependencies"]["test"]))')
((${#tools[@]})) || fail "no test tools in pyproject.toml"

((EUID == 0)) || fail "needs root for debootstrap, chroot and mount"

if [[ $# -ge 1 ]]; then
  wheel="$(realpath "$1")"
else
  found=("$root"/dist/wheelhouse/qel_lz77-*manylinux*.whl)
  ((${#found[@]} == 1)) && [[ -f "${found[0]}" ]] ||
    fail "expected one wheel in dist/wheelhouse; run scripts/wheel.sh and scripts/repair-wheel.sh"
  wheel="${found[0]}"
fi
[[ -f "$wheel" ]] || fail "no wheel $wheel"

if ! command -v debootstrap >/dev/null; then
  step "installing debootstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends debootstrap
fi

# Unmounts whatever is mounted under the chroot, deepest first: a run killed
# before its trap leaves /proc and /dev mounted there, and removing the tree
# must never reach into the host's.
unmount_all() {
  local mount_point
  while read -r mount_point; do
    umount "$mount_point" || umount -l "$mount_point"
  done < <(awk -v dir="$chroot_dir/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r)
}
trap unmount_all EXIT
unmount_all

# The chroot is remade when it is missing, half made or of another package
# list; the stamp is written last.
stamp="$chroot_dir/.qel_lz77-packages"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$packages" ]]; then
  step "debootstrap sid with $packages"
  started=$SECONDS
  rm -rf --one-file-system "$chroot_dir"
  debootstrap --variant=minbase --include="$packages" sid "$chroot_dir" "$mirror"
  echo "$packages" >"$stamp"
  echo "chroot made in $((SECONDS - started)) s"
fi

# /proc for the tests that read /proc/self, /dev for /dev/null and the like;
# both are unmounted however the script ends (the trap above).
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"

# The tests and their configuration, fresh, outside any source tree of the
# module so that `import qel_lz77` finds the installed wheel.
work="$chroot_dir/root/qel_lz77"
rm -rf "$work"
mkdir -p "$work/wheels"
cp -r "$root/tests" "$root/examples" "$root/pyproject.toml" "$work/"
rm -rf "$work/tests/cpp" "$work/tests/fuzz" "$work/tests/reference"
cp "$wheel" "$work/wheels/"
wheel_inside="/root/qel_lz77/wheels/$(basename "$wheel")"

for entry in "${interpreters[@]}"; do
  read -r interpreter version abi <<<"$entry"
  step "$interpreter: $(in_chroot "$interpreter" -VV)"
  started=$SECONDS

  # The tools for exactly this version and ABI, or for any (pure wheels).
  "$python" -m pip download --quiet --only-binary=:all: --dest "$work/tools-$abi" \
    --python-version "$version" --implementation cp --abi "$abi" --abi abi3 --abi none \
    "${tools[@]}" || fail "cannot download ${tools[*]} for $interpreter"

  venv="/root/venv-$abi"
  in_chroot rm -rf "$venv"
  in_chroot "$interpreter" -m venv "$venv"
  in_chroot "$venv/bin/python" -m pip install --quiet --no-index \
    --find-links "/root/qel_lz77/tools-$abi" "${tools[@]}" "$wheel_inside"

  # The tests that call nm and mypy would skip without them: make sure they run.
  in_chroot nm --version >/dev/null || fail "nm is missing in the chroot"
  in_chroot "$venv/bin/python" -m mypy --version || fail "mypy does not run on $interpreter"

  in_chroot "$venv/bin/python" -m pytest -q -rs -p no:cacheprovider
  echo "$interpreter: tests passed in $((SECONDS - started)) s"
done

step "the wheel passed on ${#interpreters[@]} interpreters"
