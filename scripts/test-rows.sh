#!/usr/bin/env bash
# Tests of scripts/rows.sh that need neither root nor the network: steps
# side by side that want one wheel, and the chroots begun in the background
# by --prepare, with fake builders and makers in a temporary folder. Every
# wait is on a file or a lock the test itself holds, never on a time. Exits
# non-zero on the first failure.
#
#   bash scripts/test-rows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export GATE="$scratch/go" BUILT_LOG="$scratch/built"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Runs the commands $1 as a separate shell (a step of its own) with
# scripts/rows.sh sourced, its folder of builds in $scratch/clone, and fakes
# in place of the host's wheel builder and the chroot maker (each wait for
# $GATE also ends when the test's folder is gone):
#   wheel_host    records each call in $BUILT_LOG, waits for $GATE, then
#                 fails when $OUTCOME is "fail", else writes a wheel
#   chroot_cached in the background only: a job that logs "begun", waits
#                 for $GATE and logs "made"
# Prints what the commands printed.
client() {
  bash -c '
    set -euo pipefail
    . "$1/scripts/rows.sh"
    root=$2 source_id=this-source
    wheel_host() {
      echo built >>"$BUILT_LOG"
      until [[ -e "$GATE" || ! -d "${GATE%/*}" ]]; do sleep 0.05; done
      [[ "${OUTCOME:-}" != fail ]] || return 1
      touch "$1/qel_lz77-0-cp311-abi3-$2.whl"
    }
    chroot_cached() {
      [[ "${4:-}" == background ]] || return 1
      (echo begun; until [[ -e "$GATE" || ! -d "${GATE%/*}" ]]; do sleep 0.05; done; echo made) >"$5" 2>&1 &
    }
    eval "$3"
  ' client "$root" "$scratch/clone" "$1" 2>&1
}

# Waits until the command $2... is true or the process $1 ends; true when
# the command is.
wait_until() {
  local pid=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || "$@" || return 1
    sleep 0.05
  done
}

# has_text FILE TEXT: the file holds the text; has_lines FILE N: it holds N
# lines or more.
has_text() { grep -q "$2" "$1" 2>/dev/null; }
has_lines() { [[ -e "$1" && "$(wc -l <"$1")" -ge "$2" ]]; }

# Clears the clone's folder, the gate and the builders' record.
fresh() {
  rm -rf "$scratch/clone" "$GATE" "$BUILT_LOG"
  mkdir -p "$scratch/clone"
}

# --- one wheel wanted by two steps at once ----------------------------------

# Each case: a name, how the first step's build ends (ok, fail), how many
# builds there must be, and whether the first step must pass (0) or fail
# (1). The second step always begins while the first builds, must wait for
# it, and must pass with the one wheel there is.
wheel_cases=(
  "the second step takes the wheel the first built|ok|1|0"
  "the first build fails: the step that waited builds the wheel itself|fail|2|1"
)

# True when the step whose output is $1 says it waits, or a second build
# has begun.
waits_or_builds() { has_text "$1" "which another process is building" || has_lines "$BUILT_LOG" 2; }

test_wheel_cases() {
  local entry name outcome builds first_status first second status wheels
  # shellcheck disable=SC2016 # expanded by the client
  local obtain='wheel_obtain "$(wheel_built_by host)"; echo "wheel: $wheel"'
  for entry in "${wheel_cases[@]}"; do
    IFS='|' read -r name outcome builds first_status <<<"$entry"
    fresh
    OUTCOME=$outcome client "$obtain" >"$scratch/first" &
    first=$!
    wait_until "$first" has_lines "$BUILT_LOG" 1 ||
      { fail "wheel, $name: the first step never began building: $(cat "$scratch/first")"; continue; }
    OUTCOME=ok client "$obtain" >"$scratch/second" &
    second=$!
    # Until it says it waits, or builds too (the gate is still shut).
    wait_until "$second" waits_or_builds "$scratch/second"
    has_text "$scratch/second" "which another process is building" ||
      fail "wheel, $name: the second step did not wait for the first: $(cat "$scratch/second")"
    touch "$GATE"
    status=0
    wait "$first" || status=1
    ((status == first_status)) || fail "wheel, $name: the first step ended with $status: $(cat "$scratch/first")"
    wait "$second" || fail "wheel, $name: the second step failed: $(cat "$scratch/second")"
    [[ "$(wc -l <"$BUILT_LOG")" == "$builds" ]] || fail "wheel, $name: $(wc -l <"$BUILT_LOG") builds, not $builds"
    wheels=("$scratch"/clone/build/wheels/*/qel_lz77-*.whl)
    if ! { ((${#wheels[@]} == 1)) && [[ -f "${wheels[0]}" ]] && grep -qx "wheel: ${wheels[0]}" "$scratch/second"; }; then
      fail "wheel, $name: the second step did not take the one wheel: $(cat "$scratch/second")"
    fi
    ((first_status == 1)) || grep -qx "wheel: ${wheels[0]}" "$scratch/first" ||
      fail "wheel, $name: the first step did not take the wheel it built: $(cat "$scratch/first")"
    pass "wheel, $name"
  done
}

# --- the chroots begun in the background ------------------------------------

# A chroot's background job, begun by --prepare, which then ends; at the
# end, --prepared waits for the job, and shows its whole log unless a step
# showed it (shown: yes, a step entered the place after the job ended).
prepared_cases=(
  "no step showed the log: --prepared waits for the job and shows it|no"
  "a step showed the log: --prepared shows nothing again|yes"
)

test_prepared_cases() {
  local entry name shown end
  for entry in "${prepared_cases[@]}"; do
    IFS='|' read -r name shown <<<"$entry"
    fresh
    client 'rows_prepare pypy' >"$scratch/prepare" ||
      { fail "prepared, $name: --prepare failed: $(cat "$scratch/prepare")"; continue; }
    if [[ "$shown" == yes ]]; then
      touch "$GATE"
      client 'prepare_show sid' >"$scratch/step" || fail "prepared, $name: the step failed: $(cat "$scratch/step")"
      grep -q "^made$" "$scratch/step" || fail "prepared, $name: the step showed no whole log: $(cat "$scratch/step")"
    fi
    client 'rows_main --prepared' >"$scratch/end" &
    end=$!
    if [[ "$shown" == no ]]; then
      wait_until "$end" has_text "$scratch/end" "waiting for the chroot of sid" ||
        fail "prepared, $name: --prepared did not wait for the job: $(cat "$scratch/end")"
      touch "$GATE"
    fi
    wait "$end" || fail "prepared, $name: --prepared failed: $(cat "$scratch/end")"
    if [[ "$shown" == no ]]; then
      if ! { grep -q "^begun$" "$scratch/end" && grep -q "^made$" "$scratch/end"; }; then
        fail "prepared, $name: --prepared did not show the whole log: $(cat "$scratch/end")"
      fi
    elif grep -q "^begun$" "$scratch/end"; then
      fail "prepared, $name: --prepared showed the log again: $(cat "$scratch/end")"
    fi
    pass "prepared, $name"
  done
}

test_wheel_cases
test_prepared_cases
((failures == 0)) || { echo "$failures failures" >&2; exit 1; }
echo "rows tests passed"
