# Things made once and kept between runs, from any checkout: Debian chroots
# and the interpreters built in them. Sourced, never run, after
# scripts/common.sh: it defines functions and the cache's root, and sets
# nothing else. Needs root.
#
# An entry is a folder $lz77_cache/KIND-HASH, where HASH is the start of the
# SHA-256 of a key that lists everything the entry holds (for a chroot: its
# suite, architecture, package list, archive and recipe), so a run from any
# folder finds the entry it needs, and a change of what it must hold names
# another. Two lock files (flock) beside each entry, never deleted, so every
# run locks the same file: KIND-HASH.lock, held shared by each run that uses
# the entry, for the rest of the run; and KIND-HASH.make, held exclusive by
# the one run that makes it. An entry is made in KIND-HASH.tmp-PID and
# renamed into place when complete, so a half-made one is never used, and
# only a run that holds the entry's make lock removes one (its maker died).
# No lock is ever converted between shared and exclusive: flock(2) converts
# by unlocking first, and another run could take the lock in between.
#
# Each use touches KIND-HASH/.qel_lz77-used under the shared lock. Once a
# run has put a new entry in place, it removes the other entries of its
# KIND that no run holds and none has used for $lz77_cache_unused_days days.
#
# A chroot is entered through a mount namespace of its own (in_chroot): its
# /proc and /dev, and the folders of the checkout bound into it, are mounted
# there alone and vanish with the command, so no mount outlives a run and
# two runs sharing one chroot never see each other's folders.
#
# QEL_LZ77_CACHE moves the cache (default /var/cache/qel_lz77).

lz77_cache=${QEL_LZ77_CACHE:-/var/cache/qel_lz77}
lz77_cache_unused_days=7

# Unmounts whatever is mounted under the folder $1, deepest first, so that
# removing it never reaches into the host's /proc or /dev (a run of an
# older layout, killed before its trap, left them mounted).
cache_unmount() {
  local mount_point
  while read -r mount_point; do
    umount "$mount_point" || umount -l "$mount_point"
  done < <(awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/self/mounts | sort -r)
}

# Removes, once a run has put the entry KEEP ($2) of KIND ($1) in place,
# the other entries of KIND that no run holds (their shared lock is free)
# and none has used for lz77_cache_unused_days days, and the half-made
# folders of those whose make lock is free (their makers ended).
cache_prune() {
  local kind=$1 keep=$2 base fd
  for base in "$lz77_cache/$kind"-????????????.lock; do
    base=${base%.lock}
    [[ -e "$base.lock" && "$base" != "$keep" ]] || continue
    if cache_half_made "$base"; then
      exec {fd}>>"$base.make"
      if flock -x -n "$fd"; then
        cache_remove_half_made "$base"
      fi
      exec {fd}>&-
    fi
    [[ -d "$base" ]] || continue
    exec {fd}>>"$base.lock"
    if flock -x -n "$fd" && cache_unused "$base"; then
      echo "cache: removing $base, unused for $lz77_cache_unused_days days or more"
      cache_remove "$base"
    fi
    exec {fd}>&-
  done
}

# True when the entry $1 was last used (or, without a stamp, made)
# lz77_cache_unused_days days ago or more.
cache_unused() {
  local used
  used=$(stat -c %Y "$1/.qel_lz77-used" 2>/dev/null || stat -c %Y "$1")
  (($(date +%s) - used >= lz77_cache_unused_days * 86400))
}

# True when a half-made folder of the entry $1 (a $1.tmp-PID) exists.
cache_half_made() {
  local found=("$1".tmp-*)
  [[ -e "${found[0]}" ]]
}

# Removes the half-made folders of the entry $1; only a run that holds the
# entry's make lock calls this, so their makers have ended.
cache_remove_half_made() {
  local tmp
  for tmp in "$1".tmp-*; do
    [[ -e "$tmp" ]] || continue
    echo "cache: removing $tmp, left half-made by a run that ended"
    cache_remove "$tmp"
  done
}

# Removes the folder $1 of the cache, its leftover mounts first.
cache_remove() {
  cache_unmount "$1"
  rm -rf --one-file-system "$1"
}

# Sets cache_dir to the entry KIND ($1) for the key $2, made when missing by
# MAKER ($3) with its arguments ($4 and on) and the temporary folder to fill
# appended last. Leaves the entry's lock held shared until the shell exits.
# The maker runs under set -e, so it is never called as a condition.
cache_entry() {
  local kind=$1 key=$2 maker=$3 hash entry use
  shift 3
  hash="$(printf '%s' "$key" | sha256sum | cut -c 1-12)"
  entry="$lz77_cache/$kind-$hash"
  mkdir -p "$lz77_cache"
  # Held shared from here on, it keeps any other run from removing the entry.
  exec {use}>>"$entry.lock"
  flock -s -n "$use" || { echo "cache: waiting for $entry, which a run is removing"; flock -s "$use"; }
  [[ -d "$entry" ]] || cache_make "$kind" "$entry" "$key" "$maker" "$@"
  touch "$entry/.qel_lz77-used"
  echo "cache: using $entry"
  cache_dir=$entry
}

# Makes the entry $2 of KIND ($1) with the key $3 by the maker $4 and its
# arguments ($5 and on), under the entry's make lock, unless another run
# made it meanwhile; a new entry in place, prunes KIND. Called with the
# entry's shared lock held.
cache_make() {
  local kind=$1 entry=$2 key=$3 maker=$4 make tmp started made=""
  shift 4
  exec {make}>>"$entry.make"
  flock -x -n "$make" || { echo "cache: waiting for $entry, which another run is making"; flock -x "$make"; }
  if [[ ! -d "$entry" ]]; then
    cache_remove_half_made "$entry"
    tmp="$entry.tmp-$$"
    mkdir "$tmp"
    printf '\n== cache: making %s\n' "$entry"
    head -n 4 <<<"$key"
    started=$SECONDS
    # A failure ends the run (set -e), leaving the folder for the next
    # maker of this entry to remove. The maker's programs do not inherit
    # the make lock, which one left running would go on holding.
    "$maker" "$@" "$tmp" {make}>&-
    printf '%s\n' "$key" >"$tmp/.qel_lz77-key"
    mv "$tmp" "$entry"
    echo "cache: $entry made in $((SECONDS - started)) s"
    made=yes
  fi
  exec {make}>&-
  [[ -z "$made" ]] || cache_prune "$kind" "$entry"
}

# Prints the URI from which the host's apt takes the Debian suite $1: the
# first "deb" entry of that suite with the component main, in the one-line
# files (sources.list, sources.list.d/*.list) or the deb822 files
# (sources.list.d/*.sources, a stanza with "Enabled: no" skipped) of the
# host's apt configuration, or of the files $2... when given. Fails naming
# the files it looked at when none has such an entry. The one place that
# reads where Debian's archive is: every suite a chroot or a source list
# here names is taken from the same archive.
lz77_debian_uri() {
  local suite=$1 list=/etc/apt/sources.list parts=/etc/apt/sources.list.d/ files=() file uri
  shift
  if (($#)); then
    files=("$@")
  else
    if command -v apt-config >/dev/null; then
      eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    fi
    for file in "$list" "${parts%/}"/*.list "${parts%/}"/*.sources; do
      [[ -f "$file" ]] && files+=("$file")
    done
  fi
  ((${#files[@]})) && uri="$(awk -v suite="$suite" '
    # A one-line entry: deb [options] URI SUITE COMPONENT...
    function one_line(   i, n, f) {
      sub(/#.*/, "")
      n = split($0, f, /[ \t]+/)
      i = (f[1] == "") ? 2 : 1
      if (f[i++] != "deb") return
      if (f[i] ~ /^\[/) { while (i <= n && f[i] !~ /\]$/) i++; i++ }
      if (f[i + 1] != suite) return
      for (c = i + 2; c <= n; c++) if (f[c] == "main") { found(f[i]) }
    }
    # The end of a deb822 stanza: its fields in field[].
    function stanza(   n, v, i, ok) {
      if (tolower(field["enabled"]) ~ /^[ \t]*no[ \t]*$/) { delete field; return }
      ok = has(field["types"], "deb") && has(field["suites"], suite) && has(field["components"], "main")
      n = split(field["uris"], v, /[ \t]+/)
      for (i = 1; ok && i <= n; i++) if (v[i] != "") found(v[i])
      delete field
    }
    function has(list, word,   n, v, i) {
      n = split(list, v, /[ \t]+/)
      for (i = 1; i <= n; i++) if (v[i] == word) return 1
      return 0
    }
    function found(uri) { sub(/\/+$/, "", uri); print uri; done = 1; exit }
    FNR == 1 && NR > 1 && deb822 { stanza() }
    FNR == 1 { deb822 = FILENAME ~ /\.sources$/; name = "" }
    !deb822 { one_line(); next }
    /^#/ { next }
    /^[ \t]*$/ { stanza(); next }
    /^[ \t]/ { if (name != "") field[name] = field[name] " " $0; next }
    { name = tolower($0); sub(/:.*/, "", name); value = $0; sub(/^[^:]*:/, "", value); field[name] = value }
    END { if (deb822 && !done) stanza() }
  ' "${files[@]}")"
  if [[ -z "${uri:-}" ]]; then
    echo "cache.sh: the host's apt configuration names no \"deb\" source of Debian's suite $suite with the" \
      "component main; looked at: ${files[*]:-$list and ${parts%/}/*.list, *.sources (none exists)}" >&2
    return 1
  fi
  echo "$uri"
}

# Prints the codename of the host's Debian release.
host_codename() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [[ -n "$codename" ]] || { echo "cache.sh: no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  echo "$codename"
}

# The chroot maker: debootstrap of suite $1 for architecture $2 (Debian's
# name) with the comma-separated packages $3 from the archive at the URI $4
# into the folder $5. A foreign architecture runs its second stage emulated
# (binfmt_misc and qemu-user-static, which chroot_foreign_ready sets up).
# Adds the suite's sources to apt's lists, for the interpreters built from
# them.
chroot_debootstrap() {
  local suite=$1 arch=$2 packages=$3 archive=$4 dir=$5
  if [[ "$arch" == "$(dpkg --print-architecture)" ]]; then
    unshare --mount --propagation private \
      debootstrap --variant=minbase --include="$packages" "$suite" "$dir" "$archive"
  else
    unshare --mount --propagation private \
      debootstrap --arch="$arch" --foreign --variant=minbase --include="$packages" "$suite" "$dir" "$archive"
    unshare --mount --propagation private chroot "$dir" /debootstrap/debootstrap --second-stage
  fi
  # sid's Release file is sometimes past its Valid-Until date; the archive
  # is still the one to take sources from, so the check is off.
  echo "deb-src $archive $suite main" >"$dir/etc/apt/sources.list.d/qel_lz77-src.list"
  unshare --mount --propagation private chroot "$dir" /usr/bin/env -i PATH=/usr/bin:/bin \
    apt-get update -q -o Acquire::Check-Valid-Until=false >/dev/null
  rm -rf "$dir"/var/cache/apt/archives/*.deb
}

# Sets chroot_dir to the chroot of suite $1, architecture $2 and packages $3,
# from the archive the host's apt takes its own release from. With $4 ==
# background, only installs what the host needs to make it, and makes it in
# a background job whose output goes to the file $5: a later call waits for
# it on the entry's make lock, and makes it itself if that failed.
chroot_cached() {
  local suite=$1 arch=$2 packages=$3 archive
  command -v debootstrap >/dev/null || host_install debootstrap
  [[ "$arch" == "$(dpkg --print-architecture)" ]] || chroot_foreign_ready "$arch"
  if [[ "${4:-}" == background ]]; then
    (chroot_cached "$suite" "$arch" "$packages") >"$5" 2>&1 &
    return
  fi
  archive="$(lz77_debian_uri "$(host_codename)")"
  cache_entry "chroot-$suite-$arch" "$(printf '%s\n' "debootstrap --variant=minbase $suite $arch $archive $packages" \
    "$(declare -f chroot_debootstrap)")" chroot_debootstrap "$suite" "$arch" "$packages" "$archive"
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

# Installs the host's Debian packages $@ (root).
host_install() {
  printf '\n== installing %s\n' "$*"
  host_apt_get update -q
  host_apt_get install -y -q --no-install-recommends "$@"
}

# Runs the host's apt-get with the arguments $@, waiting while another
# process (another run, another job of this machine) holds apt's locks:
# DPkg::Lock::Timeout waits for dpkg's lock, and a failure on the lock of
# the package lists, which apt-get update does not wait for, is retried
# every 10 s for 15 minutes. Any other failure fails at once.
host_apt_get() {
  local tries=90 status errors
  errors="$(mktemp)"
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    if ((status == 0 || --tries == 0)) || ! grep -q 'Could not get lock' "$errors"; then break; fi
    echo "cache.sh: apt's lock is held by another process; trying again in 10 s" >&2
    sleep 10
  done
  rm -f "$errors"
  return "$status"
}
