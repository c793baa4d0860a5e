#!/usr/bin/env bash
# Installs the build under a fresh prefix and runs the installed program
# against the installed router: the program must load the installed
# library, not the build tree's.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/kivinstall_XXXXXX)
router=
cleanup() {
  if [[ -n $router ]]; then kill -TERM "$router" 2>/dev/null || true; wait "$router" || true; fi
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/variable-monitor bin/plcsim lib/libKivDll.so; do
  [[ -e $prefix/$f ]] || fail "$f not installed"
done
loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/variable-monitor" | awk '$1 == "libKivDll.so" { print $3 }')
[[ -n $loaded && $(realpath "$loaded") == $(realpath "$prefix/lib/libKivDll.so") ]] ||
  fail "the program loads ${loaded:-no KivDll}, not the installed library"

socket=$prefix/run/sock
"$prefix/bin/plcsim" serve --socket "$socket" 2>"$prefix/plcsim.log" &
router=$!
until grep -q "^plcsim: serving at " "$prefix/plcsim.log"; do
  kill -0 "$router" 2>/dev/null || fail "plcsim ended: $(cat "$prefix/plcsim.log")"
  sleep 0.02
done
"$prefix/bin/plcsim" set MAIN.PLCVar 7 --socket "$socket"
# No controlling terminal: the program reads once and ends through release and close.
out=$(env -u LD_LIBRARY_PATH KIV_ROUTER_SOCKET="$socket" setsid -w "$prefix/bin/variable-monitor" </dev/null 2>&1)
[[ $out == "Value: 7" ]] || fail "the installed program said: $out"
status=$("$prefix/bin/plcsim" status --socket "$socket")
[[ $status == $'ports: 0\nhandles: 0' ]] || fail "left behind: $status"
