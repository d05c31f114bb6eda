# Debian sid in a minbase chroot, for the scripts that run the module on
# interpreters the host does not have. Sourced, never run: it defines
# functions and sets nothing else. Needs root (debootstrap, chroot, mount)
# and the Debian mirror.
#
# A chroot lives outside the source tree, in /var/tmp/qel_lz77-chroot-NAME-
# followed by a hash of the checkout's path: the sdist build walks every file
# under the tree, ignored ones included, and would walk the chroot and its
# mounted /proc and /dev too. One chroot per checkout and name, so runs from
# two checkouts, or two scripts wanting other packages, never share one.
#
# The caller sets chroot_dir (from sid_chroot_path) before it calls the rest.

sid_chroot_mirror=http://deb.debian.org/debian

# Prints the packages of the interpreters' chroot, which
# scripts/test-pythons.sh and scripts/test-pypy.sh share: one list makes one
# chroot, and either script reuses what the other made. PyPy and g++ are for
# test-pypy.sh, which builds its wheel there.
sid_interpreters_packages() {
  echo python3.13,python3.13-venv,python3.14,python3.14-venv,python3.15,python3.15-venv,python3.15-dbg,binutils,pypy3,pypy3-dev,pypy3-venv,g++
}

# Prints the chroot's directory for name $1 and the checkout at $2.
sid_chroot_path() {
  printf '/var/tmp/qel_lz77-chroot-%s-%s\n' "$1" "$(printf '%s' "$2" | sha256sum | cut -c 1-12)"
}

# Runs a command in the chroot, in chroot_work (default /root/qel_lz77, which
# the caller makes), with a clean environment: nothing of the host's (its pip
# settings, say) leaks in.
in_chroot() {
  chroot "$chroot_dir" /usr/bin/env -i -C "${chroot_work:-/root/qel_lz77}" HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin "$@"
}

# Unmounts whatever is mounted under the chroot, deepest first: a run killed
# before its trap leaves /proc and /dev mounted there, and removing the tree
# must never reach into the host's.
sid_chroot_unmount() {
  local mount_point
  while read -r mount_point; do
    umount "$mount_point" || umount -l "$mount_point"
  done < <(awk -v dir="$chroot_dir/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r)
}

# Makes the chroot with the comma-separated packages $1, or keeps the one
# there when it has exactly that list; a missing, half-made or other chroot
# is made anew (the stamp is written last). Installs debootstrap on the host
# when it is missing.
sid_chroot_make() {
  local packages=$1 stamp="$chroot_dir/.qel_lz77-packages" started=$SECONDS
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$packages" ]]; then
    return 0
  fi
  if ! command -v debootstrap >/dev/null; then
    printf '\n== installing debootstrap\n'
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  fi
  printf '\n== debootstrap sid into %s with %s\n' "$chroot_dir" "$packages"
  sid_chroot_unmount
  rm -rf --one-file-system "$chroot_dir"
  debootstrap --variant=minbase --include="$packages" sid "$chroot_dir" "$sid_chroot_mirror"
  echo "$packages" >"$stamp"
  echo "chroot made in $((SECONDS - started)) s"
}

# Mounts /proc (for the tests that read /proc/self) and /dev (for /dev/null
# and the like) in the chroot; the caller unmounts them with
# sid_chroot_unmount, from a trap, however it ends.
sid_chroot_mount() {
  mount -t proc proc "$chroot_dir/proc"
  mount --bind /dev "$chroot_dir/dev"
}
