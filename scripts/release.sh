#!/usr/bin/env bash
# Makes the release in dist/release/: the sdist, every wheel of
# scripts/rows.sh, each tested on its interpreters before it is listed, and
# SHA256SUMS of them all. Runs each row that has not passed on the wheel
# built from this source (after CI's row steps, none: this only gathers,
# checks and sums; the steps are in `bash .ci/run --list`), then checks
# the files with `twine check --strict` (readme_renderer[md] for the
# README) and sums them. Every build takes its times from the commit
# (SOURCE_DATE_EPOCH), so a clone anywhere makes the same files.
#
#   bash scripts/release.sh                  the release
#   bash scripts/release.sh --reproducible   and the sdist and the host's
#       wheel (the one built by "host" in scripts/rows.sh) built again from a second clone, in build/reproduce/ (removed
#       afterwards), which must give the same SHA-256
#
# Needs root, Debian's archive and PyPI; on a fresh machine it installs what
# it needs, into the active virtual environment or build/ci-venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
(($# == 0)) || [[ $# == 1 && "$1" == --reproducible ]] || { echo "usage: scripts/release.sh [--reproducible]" >&2; exit 2; }
# shellcheck source=scripts/common.sh
. scripts/common.sh
[[ -n "${VIRTUAL_ENV:-}" ]] || lz77_venv build/ci-venv
# shellcheck source=scripts/rows.sh
. scripts/rows.sh
((EUID == 0)) || fail "needs root (apt-get, debootstrap, chroot, mount)"
source_id="$(lz77_source_id)"

# Every row of every wheel, run unless it passed on the wheel built from
# this source.
for wheel_name in "${matrix_wheels[@]}"; do
  for name in $(matrix_where row wheel "$wheel_name"); do
    if row_passed "$name"; then
      echo "row $name passed on this source's wheel $wheel_name"
    else
      row_run "$name" test
    fi
  done
done

step "dist/release"
out="$root/dist/release"
rm -rf "$out"
mkdir -p "$out"
cp "$(sdist_path)" "$out/"
for wheel_name in "${matrix_wheels[@]}"; do
  cp "$(only "$root/build/wheels/$(matrix_field "$wheel_name" tag)/qel_lz77-*.whl")" "$out/"
done
"$python" -m pip install --quiet twine 'readme_renderer[md]'
"$python" -m twine check --strict "$out"/*
(cd "$out" && sha256sum -- * >"$root/build/SHA256SUMS" && mv "$root/build/SHA256SUMS" SHA256SUMS && cat SHA256SUMS)

if (($#)); then
  step "the sdist and the x86-64 wheel again, from a second clone"
  clone="$root/build/reproduce"
  rm -rf "$clone"
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" fetch -q "$root" HEAD
  git -C "$clone" checkout -q --detach FETCH_HEAD
  # Uncommitted changes to tracked files go along, so that both builds have
  # the same sources.
  git diff --quiet HEAD || git diff HEAD --binary | git -C "$clone" apply
  host_wheel="$(wheel_built_by host)"
  bash "$clone/scripts/rows.sh" --build "$host_wheel"
  host_tag=$(matrix_field "$host_wheel" tag)
  again=("$(only "$clone/build/wheels/sdist/qel_lz77-*.tar.gz")" "$(only "$clone/build/wheels/$host_tag/qel_lz77-*.whl")")
  status=0
  for file in "${again[@]}"; do
    sum="$(sha256sum "$file" | cut -d ' ' -f 1)"
    if grep -qx "$sum  $(basename "$file")" "$out/SHA256SUMS"; then
      echo "the same: $sum  $(basename "$file")"
    else
      echo "release.sh: $(basename "$file") from $clone differs: $sum" >&2
      status=1
    fi
  done
  ((status == 0)) || exit 1
  rm -rf "$clone"
fi
step "the release: $(wc -l <"$out/SHA256SUMS") files in dist/release, listed in dist/release/SHA256SUMS"
