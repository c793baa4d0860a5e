#!/usr/bin/env bash
# A benchmark with a target says in its last line whether its figures met
# it, and asked to check (--check) exits 1 on a miss: each benchmark given
# as a command line is run held to a target no run can meet, and to one
# every run meets. Only the exit status and the last line count, never the
# figures, so it holds on a machine of any speed and load.
#   bench_check_test.sh 'BENCH ARGS...' ...
set -euo pipefail
fail() { echo "bench_check_test: $*" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for command in "$@"; do
  read -r -a words <<<"$command"
  name=${words[0]##*/}
  status=0
  "${words[@]}" --check --target 0 >"$out" 2>/dev/null || status=$?
  if ((status == 77)); then
    echo "bench_check_test: $name skipped: $(tail -n 1 "$out")"
    continue
  fi
  ((status == 1)) || fail "$name missed a target of 0 and exited $status: $(tail -n 3 "$out")"
  [[ $(tail -n 1 "$out") == "$name: MISSED "* ]] || fail "$name's last line hides the miss: $(tail -n 3 "$out")"

  # Without --check it says the same and exits 0: a run by hand is a run.
  status=0
  "${words[@]}" --target 0 >"$out" 2>/dev/null || status=$?
  ((status == 0)) || fail "$name exited $status without --check: $(tail -n 3 "$out")"
  [[ $(tail -n 1 "$out") == "$name: MISSED "* ]] || fail "$name's last line hides the miss: $(tail -n 3 "$out")"

  status=0
  "${words[@]}" --check --target 1000000 >"$out" 2>/dev/null || status=$?
  ((status == 0)) || fail "$name met every target and exited $status: $(tail -n 3 "$out")"
  [[ $(tail -n 1 "$out") == "$name: every figure within its target"* ]] ||
    fail "$name's last line does not say it met its targets: $(tail -n 3 "$out")"
done
