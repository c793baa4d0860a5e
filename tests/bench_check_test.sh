#!/usr/bin/env bash
# A benchmark with a target says in its last line whether its figures met
# it, and asked to check (--check) exits 1 on a miss: each benchmark given
# as a command line is run held to a target no run can meet, and to one
# every run meets. Only the exit status and the last line count, never the
# figures, so it holds on a machine of any speed and load. A benchmark
# whose targets are stated for a run on one CPU (its command after the
# word PINNED) says so on a miss when it was free to use more, and names
# the command that pins it; pinned, it does not.
#   bench_check_test.sh '[PINNED] BENCH ARGS...' ...
set -euo pipefail
fail() { echo "bench_check_test: $*" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# One CPU this test may use, to pin a run to.
one_cpu=$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')
cpus=$(nproc)

for command in "$@"; do
  read -r -a words <<<"$command"
  pinned=
  if [[ ${words[0]} == PINNED ]]; then
    pinned=yes
    words=("${words[@]:1}")
  fi
  name=${words[0]##*/}
  # Asked for its usage, it prints it and measures nothing.
  status=0
  "${words[0]}" --help >"$out" 2>/dev/null || status=$?
  ((status == 0)) || fail "$name --help exited $status"
  [[ $(head -n 1 "$out") == "usage: $name "* ]] || fail "$name --help printed no usage: $(head -n 3 "$out")"
  ! grep -qE "MISSED|every figure within" "$out" || fail "$name --help ran the benchmark"
  status=0
  "${words[@]}" --check --target 0 >"$out" 2>/dev/null || status=$?
  if ((status == 77)); then
    echo "bench_check_test: $name skipped: $(tail -n 1 "$out")"
    continue
  fi
  ((status == 1)) || fail "$name missed a target of 0 and exited $status: $(tail -n 3 "$out")"
  [[ $(tail -n 1 "$out") == "$name: MISSED "* ]] || fail "$name's last line hides the miss: $(tail -n 3 "$out")"
  note="$name: this run was free to use $cpus CPUs; its targets assume one, as they were measured: taskset -c "
  if [[ -n $pinned ]] && ((cpus > 1)); then
    [[ $(tail -n 2 "$out" | head -n 1) == "$note"* ]] ||
      fail "$name's miss on $cpus CPUs does not say its targets assume one: $(tail -n 3 "$out")"
    status=0
    taskset -c "$one_cpu" "${words[@]}" --target 0 >"$out" 2>/dev/null || status=$?
    ((status == 0)) || fail "$name pinned exited $status: $(tail -n 3 "$out")"
    ! grep -qF "$name: this run was free to use" "$out" ||
      fail "$name pinned to one CPU says it was free to use more: $(tail -n 3 "$out")"
  elif grep -qF "$name: this run was free to use" "$out"; then
    fail "$name, whose targets hold on any run, says they assume one CPU: $(tail -n 3 "$out")"
  fi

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
