#!/usr/bin/env bash
# Installs one built wheel into CPython 3.13, 3.14, 3.15 and the 3.15 debug
# build and runs the Python tests on each. The interpreters come from Debian's
# sid archive, in a minbase chroot made with debootstrap (about 2 to 3
# minutes and 1.2 GB with PyPy's packages for scripts/test-pypy.sh; kept and
# reused while its package list is the same). Needs root
# (debootstrap, chroot, mount) and the Debian mirror.
#
# The chroot (scripts/sid-chroot.sh) lives outside the source tree, in
# /var/tmp/qel_lz77-chroot-sid- followed by a hash of this checkout's path.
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
# shellcheck source=scripts/sid-chroot.sh
. "$root/scripts/sid-chroot.sh"
chroot_dir="$(sid_chroot_path sid "$root")"
python=${PYTHON:-python}
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1

# Interpreter command in the chroot, its version for pip, and its ABI tag.
interpreters=(
  "python3.13 3.13 cp313"
  "python3.14 3.14 cp314"
  "python3.15 3.15 cp315"
  "python3.15d 3.15 cp315d"
)
packages="$(sid_interpreters_packages)"

step() { printf '\n== %s\n' "$*"; }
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

trap sid_chroot_unmount EXIT
sid_chroot_unmount
sid_chroot_make "$packages"
sid_chroot_mount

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
