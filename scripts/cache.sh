# Things made once and kept between runs, from any checkout: Debian chroots
# and the interpreters built in them. Sourced, never run: it defines
# functions and the cache's root, and sets nothing else. Needs root.
#
# An entry is a folder $lz77_cache/KIND-HASH, where HASH is the start of the
# SHA-256 of a key that lists everything the entry holds (for a chroot: its
# suite, architecture, package list and mirror), so a run from any folder
# finds the entry it needs, and a change of what it must hold names another.
# Each entry has a lock file beside it (KIND-HASH.lock, flock): a run holds
# it shared while it uses the entry, and exclusive while it makes it. An
# entry is made in a temporary folder beside it and renamed into place when
# complete, so a half-made one is never used. Once a new entry is in place,
# the other entries of the same KIND that no run holds are removed.
#
# A chroot is entered through a mount namespace of its own (in_chroot): its
# /proc and /dev, and the folders of the checkout bound into it, are mounted
# there alone and vanish with the command, so no mount outlives a run and
# two runs sharing one chroot never see each other's folders.
#
# QEL_LZ77_CACHE moves the cache (default /var/cache/qel_lz77).

lz77_cache=${QEL_LZ77_CACHE:-/var/cache/qel_lz77}
lz77_mirror=http://deb.debian.org/debian

# Unmounts whatever is mounted under the folder $1, deepest first, so that
# removing it never reaches into the host's /proc or /dev (a run of an
# older layout, killed before its trap, left them mounted).
cache_unmount() {
  local mount_point
  while read -r mount_point; do
    umount "$mount_point" || umount -l "$mount_point"
  done < <(awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r)
}

# Removes the entries KIND-* other than KEEP ($2), and the half-made ones
# of killed runs, that no run holds.
cache_prune() {
  local kind=$1 keep=$2 entry base fd
  for entry in "$lz77_cache/$kind"-????????????{,.tmp-*}; do
    base=${entry%.tmp-*}
    [[ -d "$entry" && "$entry" != "$keep" ]] || continue
    exec {fd}>>"$base.lock"
    if flock -x -n "$fd"; then
      echo "cache: removing $entry, which no longer matches what $kind must hold"
      cache_unmount "$entry"
      rm -rf --one-file-system "$entry"
      [[ -e "$base" ]] || rm -f "$base.lock"
    fi
    exec {fd}>&-
  done
}

# Sets cache_dir to the entry KIND ($1) for the key $2, made when missing by
# MAKER ($3) with its arguments ($4 and on) and the temporary folder to fill
# appended last. Leaves the entry's lock held shared until the shell exits.
# The maker runs under set -e, so it is never called as a condition.
cache_entry() {
  local kind=$1 key=$2 maker=$3 hash entry fd tmp
  shift 3
  hash="$(printf '%s' "$key" | sha256sum | cut -c 1-12)"
  entry="$lz77_cache/$kind-$hash"
  mkdir -p "$lz77_cache"
  exec {fd}>>"$entry.lock"
  flock -s -n "$fd" || { echo "cache: waiting for $entry"; flock -s "$fd"; }
  if [[ ! -d "$entry" ]]; then
    # Exclusive to make it; another run may have made it meanwhile.
    flock -x "$fd"
    if [[ ! -d "$entry" ]]; then
      rm -rf --one-file-system "$entry".tmp-*
      tmp="$entry.tmp-$$"
      mkdir "$tmp"
      printf '\n== cache: making %s\n' "$entry"
      head -n 4 <<<"$key"
      local started=$SECONDS
      # A failure ends the run (set -e), leaving the folder for the next
      # run of this kind to remove.
      "$maker" "$@" "$tmp"
      printf '%s\n' "$key" >"$tmp/.qel_lz77-key"
      mv "$tmp" "$entry"
      echo "cache: $entry made in $((SECONDS - started)) s"
    fi
    flock -s "$fd"
  fi
  echo "cache: using $entry"
  cache_prune "$kind" "$entry"
  cache_dir=$entry
}

# The chroot maker: debootstrap of suite $1 for architecture $2 (Debian's
# name) with the comma-separated packages $3 into the folder $4. A foreign
# architecture runs its second stage emulated (binfmt_misc and
# qemu-user-static, which chroot_foreign_ready sets up). Adds the archive's
# sources to apt's lists, for the interpreters built from them.
chroot_debootstrap() {
  local suite=$1 arch=$2 packages=$3 dir=$4
  if [[ "$arch" == "$(dpkg --print-architecture)" ]]; then
    unshare --mount --propagation private \
      debootstrap --variant=minbase --include="$packages" "$suite" "$dir" "$lz77_mirror"
  else
    unshare --mount --propagation private \
      debootstrap --arch="$arch" --foreign --variant=minbase --include="$packages" "$suite" "$dir" "$lz77_mirror"
    unshare --mount --propagation private chroot "$dir" /debootstrap/debootstrap --second-stage
  fi
  # sid's Release file is sometimes past its Valid-Until date; the archive
  # is still the one to take sources from, so the check is off.
  echo "deb-src $lz77_mirror $suite main" >"$dir/etc/apt/sources.list.d/qel_lz77-src.list"
  unshare --mount --propagation private chroot "$dir" /usr/bin/env -i PATH=/usr/bin:/bin \
    apt-get update -q -o Acquire::Check-Valid-Until=false >/dev/null
  rm -rf "$dir"/var/cache/apt/archives/*.deb
}

# Sets chroot_dir to the chroot of suite $1, architecture $2 and packages $3.
# With $4 == background, only installs what the host needs to make it, and
# makes it in a background job whose output goes to the file $5: a later
# call waits for it on the entry's lock, and makes it itself if that failed.
chroot_cached() {
  local suite=$1 arch=$2 packages=$3
  command -v debootstrap >/dev/null || host_install debootstrap
  [[ "$arch" == "$(dpkg --print-architecture)" ]] || chroot_foreign_ready "$arch"
  if [[ "${4:-}" == background ]]; then
    (chroot_cached "$suite" "$arch" "$packages") >"$5" 2>&1 &
    return
  fi
  cache_entry "chroot-$suite-$arch" "debootstrap --variant=minbase $suite $arch $lz77_mirror $packages" \
    chroot_debootstrap "$suite" "$arch" "$packages"
  chroot_dir=$cache_dir
}

# Makes sure that programs of Debian architecture $1 run here: qemu-user-static
# registered with binfmt_misc with the F flag, so the emulator is opened once,
# on the host, and a chroot needs no copy of it.
chroot_foreign_ready() {
  local qemu binfmt=/proc/sys/fs/binfmt_misc
  case "$1" in
    arm64) qemu=qemu-aarch64 ;;
    *) qemu=qemu-$1 ;;
  esac
  host_installed qemu-user-static && host_installed binfmt-support || host_install qemu-user-static binfmt-support
  [[ -e "$binfmt/register" ]] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
    { echo "cache: cannot mount binfmt_misc: this machine runs no foreign programs" >&2; return 1; }
  [[ -e "$binfmt/$qemu" ]] || update-binfmts --enable "$qemu" ||
    { echo "cache: cannot register $qemu with binfmt_misc" >&2; return 1; }
  grep -q '^enabled' "$binfmt/$qemu" && grep -q '^flags:.*F' "$binfmt/$qemu" ||
    { echo "cache: binfmt_misc's $qemu is disabled or lacks the F flag" >&2; return 1; }
}

# Runs a command in chroot_dir, in the folder /work, with a clean environment
# (nothing of the host's, its pip settings say, leaks in) plus the
# assignments of the array chroot_env. Each "HOST_FOLDER:INSIDE" of the
# array chroot_binds is bound at INSIDE, and /proc and /dev are mounted,
# in a mount namespace that ends with the command.
in_chroot() {
  unshare --mount --propagation private bash -c '
    set -e
    dir=$1
    shift
    mount -t proc proc "$dir/proc"
    mount --bind /dev "$dir/dev"
    while [[ $1 != -- ]]; do
      mkdir -p "$dir${1#*:}"
      mount --bind "${1%%:*}" "$dir${1#*:}"
      shift
    done
    shift
    exec chroot "$dir" /usr/bin/env -i -C /work HOME=/work/home LANG=C.UTF-8 TMPDIR=/work/tmp \
      PATH=/usr/local/bin:/usr/bin:/bin "$@"
  ' in_chroot "$chroot_dir" "${chroot_binds[@]}" -- "${chroot_env[@]}" "$@"
}

# True when the host's Debian package $1 is installed.
host_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs the host's Debian packages $@ (root).
host_install() {
  printf '\n== installing %s\n' "$*"
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}
