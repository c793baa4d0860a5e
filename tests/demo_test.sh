#!/usr/bin/env bash
# scripts/demo on a socket of the test's own: with no router there it
# serves its own and runs the program against it, then stops it; with a
# router already serving there it leaves that one alone and says so in
# one line, at once.
set -euo pipefail
source_dir=$1
build=$source_dir/build
tmp=$(mktemp -d /tmp/demo_test_XXXXXX)
other=
cleanup() {
  if [[ -n $other ]]; then kill -TERM "$other" 2>/dev/null || true; wait "$other" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "demo_test: $*" >&2; exit 1; }
export KIV_ROUTER_SOCKET=$tmp/router/sock

# No console: the program reads once, then ends through release and close.
status=0
out=$(setsid -w timeout 120 "$source_dir/scripts/demo" </dev/null 2>"$tmp/err") || status=$?
((status == 0)) || fail "demo alone: exit status $status: $(cat "$tmp/err")"
[[ $out == "Value: "* ]] || fail "demo alone said: $out $(cat "$tmp/err")"
[[ ! -e $KIV_ROUTER_SOCKET ]] || fail "demo alone left its router's socket behind"

"$build/bin/plcsim" serve --socket "$KIV_ROUTER_SOCKET" 2>"$tmp/other.log" &
other=$!
for _ in $(seq 500); do
  "$build/bin/plcsim" status >/dev/null 2>&1 && break
  sleep 0.02
done
"$build/bin/plcsim" set MAIN.PLCVar 5
status=0
out=$(setsid -w timeout 120 "$source_dir/scripts/demo" </dev/null 2>"$tmp/err") || status=$?
((status == 1)) || fail "demo beside a router: exit status $status, said: $out $(cat "$tmp/err")"
[[ -z $out ]] || fail "demo beside a router ran the program: $out"
mapfile -t lines <"$tmp/err"
((${#lines[@]} == 1)) || fail "demo beside a router said ${#lines[@]} lines: $(cat "$tmp/err")"
[[ ${lines[0]} == "demo: no router of its own: "*"$KIV_ROUTER_SOCKET"* ]] ||
  fail "demo beside a router said: ${lines[0]}"
[[ $("$build/bin/plcsim" get MAIN.PLCVar) == 5 ]] || fail "the other router no longer answers as before"
