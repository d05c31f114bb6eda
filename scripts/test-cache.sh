#!/usr/bin/env bash
# Tests of scripts/cache.sh that need neither root nor the network: where
# the Debian archive is read from in apt's files, and how runs at once make,
# share, wait for and remove the cache's entries (flock, fake makers, a
# cache in a temporary folder). Every wait is on a file or a lock the test
# itself holds, never on a time. Exits non-zero on the first failure.
#
#   bash scripts/test-cache.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export QEL_LZ77_CACHE="$scratch/cache" MADE_LOG="$scratch/made"
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
# shellcheck source=scripts/cache.sh
. "$root/scripts/cache.sh"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# --- the archive, from apt's files -----------------------------------------

# Each case: a name, the suite asked for, the URI expected ("-": none), and
# the files, as FILE-NAME=TEXT arguments (\n for a newline).
archive_cases=(
  "one-line with options and a comment|bookworm|http://a.example/debian|a.list=deb [ arch=amd64 signed-by=/k.gpg ] http://a.example/debian/ bookworm contrib main # here"
  "one-line: deb-src, a comment and another component skipped|bookworm|http://d.example/debian|a.list=deb-src http://b.example/debian bookworm main\n# deb http://c.example/debian bookworm main\ndeb http://x.example/debian bookworm contrib\n\tdeb http://d.example/debian bookworm main"
  "one-line: the suite is matched whole|bookworm|-|a.list=deb http://a.example/debian bookworm-updates main"
  "deb822: a disabled stanza skipped, the first URI taken|bookworm|http://two.example/debian|d.sources=Types: deb\nURIs: http://one.example/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n\nTypes: deb-src deb\n# a comment\nURIs: http://two.example/debian/ http://three.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n ."
  "deb822: the security suite from its own stanza|bookworm-security|http://s.example/debian-security|d.sources=Types: deb\nURIs: http://a.example/debian\nSuites: bookworm\nComponents: main\n\nTypes: deb\nURIs: http://s.example/debian-security\nSuites: bookworm-security\nComponents: main"
  "deb822: only deb-src|bookworm|-|d.sources=Types: deb-src\nURIs: http://a.example/debian\nSuites: bookworm\nComponents: main"
  "the first file that names it, of both kinds|sid|http://b.example/debian|a.list=deb http://a.example/debian bookworm main|b.sources=types: deb\nuris: http://b.example/debian\nsuites: sid\ncomponents: main non-free"
)

test_archive_cases() {
  local entry name suite expected spec files got status
  for entry in "${archive_cases[@]}"; do
    IFS='|' read -r -a spec <<<"$entry"
    name=${spec[0]} suite=${spec[1]} expected=${spec[2]}
    files=()
    rm -rf "$scratch/apt" && mkdir -p "$scratch/apt"
    for spec in "${spec[@]:3}"; do
      printf '%b\n' "${spec#*=}" >"$scratch/apt/${spec%%=*}"
      files+=("$scratch/apt/${spec%%=*}")
    done
    status=0
    got="$(lz77_debian_uri "$suite" "${files[@]}" 2>"$scratch/errors")" || status=$?
    if [[ "$expected" == - ]]; then
      if ((status == 0)); then
        fail "archive, $name: expected none, got '$got'"
      elif ! grep -q "looked at: ${files[*]}" "$scratch/errors"; then
        fail "archive, $name: the error does not name the files: $(cat "$scratch/errors")"
      else
        pass "archive, $name"
      fi
    elif [[ "$status" != 0 || "$got" != "$expected" ]]; then
      fail "archive, $name: expected '$expected', got '$got' (status $status) $(cat "$scratch/errors")"
    else
      pass "archive, $name"
    fi
  done
}

# --- entries made and shared by runs at once --------------------------------

# Runs, as a separate shell (a run of its own), cache_entry KIND for the key
# $2 with a maker that records each call in $MADE_LOG and, when the file
# $3 is named, waits until it exists; then stays until the file $4 exists
# (when named), holding the entry. Prints what cache_entry printed.
client() {
  local kind=$1 key=$2 gate=${3:-} hold=${4:-}
  bash -c '
    set -euo pipefail
    . "$1/scripts/common.sh"
    . "$1/scripts/cache.sh"
    maker() {
      echo made >>"$MADE_LOG"
      touch "$2/made-by-maker"
      [[ -z "$1" ]] || { touch "$QEL_LZ77_CACHE/maker-started"; until [[ -e "$1" ]]; do sleep 0.05; done; }
    }
    cache_entry "$2" "$3" maker "$4"
    [[ -z "$5" ]] || until [[ -e "$5" ]]; do sleep 0.05; done
  ' client "$root" "$kind" "$key" "$gate" "$hold" 2>&1
}

# Waits until the file $1 exists or the process $2 ends; true when it exists.
wait_for() {
  until [[ -e "$1" ]]; do
    kill -0 "$2" 2>/dev/null || [[ -e "$1" ]] || return 1
    sleep 0.05
  done
}

# Waits until the text $2 is in the file $1, or the process $3 ends.
wait_for_text() {
  until grep -q "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null || grep -q "$2" "$1" || return 1
    sleep 0.05
  done
}

# Two runs want one missing entry: the second, begun while the first makes
# it, waits for it and uses it; the maker runs once.
test_second_run_waits_for_the_maker() {
  rm -rf "$QEL_LZ77_CACHE" "$scratch/made" "$scratch/go"
  mkdir -p "$QEL_LZ77_CACHE"
  client thing "key one" "$scratch/go" >"$scratch/first" &
  local first=$!
  wait_for "$QEL_LZ77_CACHE/maker-started" "$first" || { fail "the first run never began making"; touch "$scratch/go"; return; }
  client thing "key one" >"$scratch/second" &
  local second=$!
  wait_for_text "$scratch/second" "which another run is making" "$second" ||
    fail "the second run did not wait for the maker: $(cat "$scratch/second")"
  touch "$scratch/go"
  wait "$first" || fail "the first run failed: $(cat "$scratch/first")"
  wait "$second" || fail "the second run failed: $(cat "$scratch/second")"
  local entries=("$QEL_LZ77_CACHE"/thing-????????????)
  [[ "$(wc -l <"$scratch/made")" == 1 ]] || fail "the maker ran $(wc -l <"$scratch/made") times"
  ((${#entries[@]} == 1)) && [[ -e "${entries[0]}/made-by-maker" && -e "${entries[0]}/.qel_lz77-used" ]] ||
    fail "expected one complete entry: $(ls -a "$QEL_LZ77_CACHE")"
  grep -q "using ${entries[0]}" "$scratch/second" || fail "the second run used no entry: $(cat "$scratch/second")"
  pass "a second run waits for the entry that the first is making, and the maker runs once"
}

# Makes the folder $1 in the cache as an entry last used $2 days ago.
old_entry() {
  mkdir -p "$1"
  touch "$1.lock"
  touch -d "$2 days ago" "$1/.qel_lz77-used"
}

# Once a run has made a new entry, it removes the others of its kind that
# nobody holds and nobody used for lz77_cache_unused_days, and the
# half-made folders whose maker has ended; it keeps one in use, one used
# lately, one being made, and the lock files; a run that only uses an
# entry removes nothing.
test_pruning() {
  rm -rf "$QEL_LZ77_CACHE" "$scratch/made" "$scratch/release"
  mkdir -p "$QEL_LZ77_CACHE"
  local c=$QEL_LZ77_CACHE days=$lz77_cache_unused_days
  old_entry "$c/thing-aaaaaaaaaaaa" $((days + 1))
  old_entry "$c/thing-bbbbbbbbbbbb" $((days + 1))
  old_entry "$c/thing-cccccccccccc" $((days - 1))
  old_entry "$c/other-dddddddddddd" $((days + 1))
  mkdir "$c/thing-eeeeeeeeeeee.tmp-1" "$c/thing-ffffffffffff.tmp-2"
  touch "$c/thing-eeeeeeeeeeee.lock" "$c/thing-ffffffffffff.lock"
  # A run that holds bbbb, and one that is making ffff.
  # shellcheck disable=SC2016 # expanded by the inner shell
  flock -s "$c/thing-bbbbbbbbbbbb.lock" bash -c 'until [[ -e "$1" ]]; do sleep 0.05; done' _ "$scratch/release" &
  local holder=$!
  # shellcheck disable=SC2016
  flock -x "$c/thing-ffffffffffff.make" bash -c 'until [[ -e "$1" ]]; do sleep 0.05; done' _ "$scratch/release" &
  local maker=$!
  until ! flock -n "$c/thing-bbbbbbbbbbbb.lock" true && ! flock -n "$c/thing-ffffffffffff.make" true; do
    sleep 0.05
  done

  # A use of an existing entry prunes nothing.
  mkdir "$c/thing-$(printf 'key used' | sha256sum | cut -c 1-12)"
  client thing "key used" >"$scratch/use" || fail "the use failed: $(cat "$scratch/use")"
  [[ -d "$c/thing-aaaaaaaaaaaa" && -d "$c/thing-eeeeeeeeeeee.tmp-1" ]] ||
    fail "a run that made nothing removed entries: $(cat "$scratch/use")"

  client thing "key new" >"$scratch/new" || fail "the new entry failed: $(cat "$scratch/new")"
  local kept=(thing-bbbbbbbbbbbb thing-cccccccccccc other-dddddddddddd thing-ffffffffffff.tmp-2)
  local removed=(thing-aaaaaaaaaaaa thing-eeeeeeeeeeee.tmp-1) name
  for name in "${kept[@]}"; do [[ -d "$c/$name" ]] || fail "pruning removed $name"; done
  for name in "${removed[@]}"; do [[ ! -e "$c/$name" ]] || fail "pruning kept $name"; done
  for name in aaaaaaaaaaaa bbbbbbbbbbbb eeeeeeeeeeee; do
    [[ -e "$c/thing-$name.lock" ]] || fail "pruning removed the lock file of thing-$name"
  done
  touch "$scratch/release"
  wait "$holder" "$maker"

  # The half-made folder of a maker that has ended goes with the next maker
  # of its entry.
  local entry
  entry="$c/thing-$(printf 'key half' | sha256sum | cut -c 1-12)"
  mkdir "$entry.tmp-3"
  touch "$entry.lock"
  client thing "key half" >"$scratch/half" || fail "the remake failed: $(cat "$scratch/half")"
  [[ ! -e "$entry.tmp-3" && -e "$entry/made-by-maker" ]] ||
    fail "the next maker did not replace the half-made folder: $(cat "$scratch/half")"
  pass "pruning removes only what nobody holds, uses or makes, and only after a new entry"
}

test_archive_cases
test_second_run_waits_for_the_maker
test_pruning
((failures == 0)) || { echo "$failures failures" >&2; exit 1; }
echo "cache tests passed"
