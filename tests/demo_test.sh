#!/usr/bin/env bash
# scripts/demo as newcomers run it, on sockets of the test's own: alone it
# serves its own router, runs the program against it and stops it, with a
# router log of that run's own; two at once in one clone, or one beside a
# build under way, take turns at the build and each run, and the build is
# free for others while the program runs; where no router of its own can
# serve it says why and what to do in one line, at once. Each step waits
# for what the demo says, never for a time.
#   demo_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
build=$source_dir/build
tmp=$(mktemp -d /tmp/demo_test_XXXXXX)
other=
holder=
keys=
runner=
cleanup() {
  if [[ -n $keys ]]; then printf q 1>&"$keys" 2>/dev/null || true; fi
  if [[ -n $runner ]]; then wait "$runner" || true; fi
  if [[ -n $other ]]; then kill -TERM "$other" 2>/dev/null || true; wait "$other" || true; fi
  if [[ -n $holder ]]; then kill -TERM "$holder" 2>/dev/null || true; wait "$holder" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "demo_test: $*" >&2; exit 1; }

# demo NAME SOCKET [CLONE]: runs that clone's demo with no console (the
# program reads once, then ends through release and close); its standard
# output in $tmp/NAME.out, its standard error in $tmp/NAME.err, its exit
# status in $tmp/NAME.status. A clone's build takes the objects this
# tree's build already compiled from the same sources (see
# objects_from_build.sh): it is configured, built and linked, but not
# compiled all over again.
demo() {
  local status=0 launcher=()
  if [[ -n ${3:-} ]]; then
    local objects="$source_dir/tests/objects_from_build.sh;$source_dir;$3"
    launcher=(CMAKE_CXX_COMPILER_LAUNCHER="$objects" CMAKE_C_COMPILER_LAUNCHER="$objects")
  fi
  env KIV_ROUTER_SOCKET="$2" "${launcher[@]}" setsid -w timeout 300 "${3:-$source_dir}/scripts/demo" \
    </dev/null >"$tmp/$1.out" 2>"$tmp/$1.err" || status=$?
  echo "$status" >"$tmp/$1.status"
}
# Waits until the file holds a line matching the pattern, or the demo
# NAME has ended: an event either way, however slow the machine.
wait_for_line() {
  local file=$1 pattern=$2 name=$3
  until grep -q -- "$pattern" "$file" 2>/dev/null || [[ -e $tmp/$name.status ]]; do
    sleep 0.02
  done
}
said() { cat "$tmp/$1.out" "$tmp/$1.err"; }
# The run went well: a value read, the router stopped and its socket gone,
# and a log of its own that names its socket.
expect_run() {
  local name=$1 socket=$2 clone=${3:-$source_dir}
  [[ $(cat "$tmp/$name.status") == 0 ]] || fail "$name: exit status $(cat "$tmp/$name.status"): $(said "$name")"
  [[ $(cat "$tmp/$name.out") == "Value: "* ]] || fail "$name said: $(said "$name")"
  [[ ! -e $socket ]] || fail "$name left its router's socket behind"
  local log
  log=$(sed -n 's/^demo: plcsim serves MAIN.PLCVar at .*; its log: //p' "$tmp/$name.err")
  [[ -n $log && -f $clone/$log ]] || fail "$name named no log of its own: $(said "$name")"
  # The socket chosen by KIV_ROUTER_SOCKET is the one the page is sent to.
  grep -qF "demo: to watch and steer it in a browser: build/bin/plcsim web --socket $socket in a second terminal" "$tmp/$name.err" ||
    fail "$name's hint to the page names another socket: $(said "$name")"
  [[ $(head -n 1 "$clone/$log") == "plcsim: serving at $socket" ]] ||
    fail "$name's log is not its own router's: $(cat "$clone/$log")"
  [[ $(tail -n 1 "$clone/$log") == "plcsim: stopped" ]] || fail "$name's router did not stop: $(cat "$clone/$log")"
  echo "$log" >>"$tmp/logs"
}
# The demo refused at once in one line, which names the cause and the way on.
expect_refusal() {
  local name=$1
  shift
  [[ $(cat "$tmp/$name.status") == 1 ]] || fail "$name: exit status $(cat "$tmp/$name.status"): $(said "$name")"
  [[ ! -s $tmp/$name.out ]] || fail "$name ran the program: $(said "$name")"
  # Besides, perhaps, that it waited for a build under way (another copy of
  # the tests may be running a demo in this build folder meanwhile).
  mapfile -t lines < <(grep -v '^demo: .* is building in build/; waiting for it to finish$' "$tmp/$name.err")
  ((${#lines[@]} == 1)) || fail "$name said ${#lines[@]} lines: $(said "$name")"
  [[ ${lines[0]} == "demo: no router of its own: "* ]] || fail "$name said: ${lines[0]}"
  local part
  for part in "$@"; do
    [[ ${lines[0]} == *"$part"* ]] || fail "$name did not say '$part': ${lines[0]}"
  done
}

# Alone.
demo alone "$tmp/alone/sock"
expect_run alone "$tmp/alone/sock"

# Two at once in one clone: each its own router, each its own log.
demo first "$tmp/first/sock" &
firstRun=$!
demo second "$tmp/second/sock" &
wait "$firstRun" "$!"
expect_run first "$tmp/first/sock"
expect_run second "$tmp/second/sock"
[[ $(sort -u "$tmp/logs" | wc -l) == 3 ]] || fail "runs shared a log: $(cat "$tmp/logs")"

# Beside a build under way in build/ (as scripts/test's is): the demo
# says that it waits, and runs once that build is done.
exec {lock}>>"$build/.build.lock"
flock "$lock"
echo "scripts/test (pid $$)" >"$build/.build.lock"
# (The demo is not to inherit the test's hold on the lock.)
(exec {lock}>&-; demo waiting "$tmp/waiting/sock") &
waiter=$!
wait_for_line "$tmp/waiting.err" "waiting" waiting
[[ ! -e $tmp/waiting.status ]] || fail "the demo did not wait for the build: $(said waiting)"
[[ $(head -n 1 "$tmp/waiting.err") == "demo: scripts/test (pid $$) is building in build/; waiting for it to finish" ]] ||
  fail "the demo did not say it waits: $(said waiting)"
exec {lock}>&-
wait "$waiter"
expect_run waiting "$tmp/waiting/sock"

# Once its router serves, a demo holds the build lock no more: while its
# program waits for a key, another demo or the tests may build. It runs on
# a terminal of its own (script's), whose keys come from a pipe that stays
# open until the test types q.
mkfifo "$tmp/keys"
exec {keys}<>"$tmp/keys"
(
  exec {keys}>&-
  status=0
  KIV_ROUTER_SOCKET=$tmp/running/sock setsid -w timeout 300 \
    script -qec "$source_dir/scripts/demo" /dev/null <"$tmp/keys" >"$tmp/running.out" 2>&1 ||
    status=$?
  echo "$status" >"$tmp/running.status"
) &
runner=$!
wait_for_line "$tmp/running.out" "^Value: " running
[[ ! -e $tmp/running.status ]] || fail "the demo did not wait for a key: $(cat "$tmp/running.out")"
# The demo names its log by its pid. Whether it still holds the lock is
# asked of it and its children (the router, the program), not of the
# lock, which another copy of the tests may hold meanwhile.
demo_pid=$(sed -n 's/.*its log: build\/demo-logs\/plcsim-[0-9]*-[0-9]*-\([0-9]*\)\.log.*/\1/p' "$tmp/running.out")
[[ -n $demo_pid ]] || fail "the demo on a terminal named no log: $(cat "$tmp/running.out")"
lock_file=$(realpath "$build/.build.lock")
for pid in "$demo_pid" $(pgrep -P "$demo_pid" || true); do
  for fd in /proc/"$pid"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) != "$lock_file" ]] ||
      fail "the build lock is still held while the demo's program runs (pid $pid): $(cat "$tmp/running.out")"
  done
done
printf q 1>&"$keys"
exec {keys}>&-
keys=
wait "$runner"
runner=
[[ $(cat "$tmp/running.status") == 0 ]] ||
  fail "the demo on a terminal: exit status $(cat "$tmp/running.status"): $(cat "$tmp/running.out")"
[[ ! -e $tmp/running/sock ]] || fail "the demo on a terminal left its router's socket behind"

# Refusals: another router serves there; a system folder; a path that no
# socket address holds.
socket=$tmp/served/sock
"$build/bin/plcsim" serve --socket "$socket" 2>"$tmp/other.log" &
other=$!
until "$build/bin/plcsim" status --socket "$socket" >/dev/null 2>&1; do
  kill -0 "$other" 2>/dev/null || fail "the other router ended: $(cat "$tmp/other.log")"
  sleep 0.02
done
"$build/bin/plcsim" set MAIN.PLCVar 5 --socket "$socket"
demo beside "$socket"
# A socket of one's own beside it comes first, and the kill last: the
# router is the user's own.
expect_refusal beside "another router (pid $other) is already serving at $socket; run a demo beside it with KIV_ROUTER_SOCKET=$tmp/served/demo.sock scripts/demo, or build/bin/variable-monitor against it, or stop it (kill $other)"
[[ $("$build/bin/plcsim" get MAIN.PLCVar --socket "$socket") == 5 ]] || fail "the other router no longer answers as before"

# A lock held by a process of another user (only root can make one here):
# no kill is offered for what is not the user's to stop.
if (($(id -u) == 0)) && command -v setpriv >/dev/null; then
  mkdir -m 700 "$tmp/foreign"
  setpriv --reuid=65534 --regid=65534 --clear-groups sleep 300 &
  holder=$!
  exec {foreignLock}>>"$tmp/foreign/sock.lock"
  flock "$foreignLock"
  echo "$holder" >"$tmp/foreign/sock.lock"
  demo foreign "$tmp/foreign/sock"
  exec {foreignLock}>&-
  expect_refusal foreign "another router (pid $holder) is already serving at $tmp/foreign/sock; run a demo beside it with KIV_ROUTER_SOCKET=$tmp/foreign/demo.sock scripts/demo"
  [[ $(cat "$tmp/foreign.err") != *kill* ]] || fail "the demo offered to kill another user's process: $(said foreign)"
fi

demo system /etc/kivdemo.sock
expect_refusal system "folder /etc " "choose a socket path in a folder that is yours alone"
[[ $(cat "$tmp/system.err") != *chmod* ]] || fail "the demo advised changing /etc: $(said system)"
[[ ! -e /etc/kivdemo.sock.lock ]] || fail "the demo's router left a lock file in /etc"

long=$tmp/$(printf 'x%.0s' {1..120})/sock
demo long "$long"
expect_refusal long "socket path too long: $long" "choose a shorter one"

# Two at once in a fresh clone: the second waits for the first one's
# build instead of configuring over it, and both run.
clone=$tmp/clone
mkdir "$clone"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$clone" 2>/dev/null) || true
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$clone" -xf -
fi
[[ -x $clone/scripts/demo ]] || fail "no copy of the clone made"
demo fresh-first "$tmp/fresh-first/sock" "$clone" &
firstRun=$!
demo fresh-second "$tmp/fresh-second/sock" "$clone" &
wait "$firstRun" "$!"
expect_run fresh-first "$tmp/fresh-first/sock" "$clone"
expect_run fresh-second "$tmp/fresh-second/sock" "$clone"
grep -q "waiting for it to finish" "$tmp/fresh-first.err" "$tmp/fresh-second.err" ||
  fail "neither demo waited for the other's build: $(said fresh-first; said fresh-second)"
grep -q "a first build takes about" "$tmp/fresh-first.err" "$tmp/fresh-second.err" ||
  fail "no demo said what it builds: $(said fresh-first; said fresh-second)"
