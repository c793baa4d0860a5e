#!/usr/bin/env bash
# Installs the build under a fresh prefix and runs the installed program
# against the installed router: the program must load the installed
# library, not the build tree's; and a C client of its own builds against
# the installed header and library (with the C compiler and the flags the
# build used, a sanitizer's among them).
#   install_test.sh BUILD [CC [CFLAGS]]
set -euo pipefail
build=$1
cc=${2:-cc}
read -r -a cflags <<<"${3:-}"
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
# A C client of its own, built against the installed headers and library
# alone, reads the value as the program does.
mkdir -p "$prefix/client"
cat >"$prefix/client/client.c" <<'EOF'
#include <stdio.h>

#include <kivdll/kivdll.h>
#include <wire/groups.h>
#include <wire/kiv_status.h>

int main(void) {
    char name[] = "MAIN.PLCVar";
    KivAddr addr;
    uint32_t handle = 0;
    uint32_t value = 0;
    if (KivPortOpen() == 0 || KivGetLocalAddress(&addr) != KIV_OK) {
        return 1;
    }
    addr.port = KIV_PLC_RUNTIME_PORT;
    if (KivSyncReadWriteReq(&addr, KIV_GROUP_HANDLE_BY_NAME, 0, sizeof handle, &handle,
                            sizeof name, name) != KIV_OK ||
        KivSyncReadReq(&addr, KIV_GROUP_VALUE_BY_HANDLE, handle, sizeof value, &value) != KIV_OK ||
        KivSyncWriteReq(&addr, KIV_GROUP_RELEASE_HANDLE, 0, sizeof handle, &handle) != KIV_OK) {
        return 1;
    }
    printf("%u\n", (unsigned)value);
    return KivPortClose() == KIV_OK ? 0 : 1;
}
EOF
"$cc" "${cflags[@]}" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" "$prefix/client/client.c" \
  -L"$prefix/lib" -lKivDll -Wl,-rpath,"$prefix/lib" -o "$prefix/client/client" ||
  fail "a C client does not build against the installed kivdll.h and libKivDll.so"
[[ -f $prefix/share/kivdll/kivdll.map ]] || fail "share/kivdll/kivdll.map not installed"
out=$(env -u LD_LIBRARY_PATH KIV_ROUTER_SOCKET="$socket" "$prefix/client/client" 2>&1)
[[ $out == 7 ]] || fail "the C client built against the install said: $out"

status=$("$prefix/bin/plcsim" status --socket "$socket")
[[ $status == $'ports: 0\nhandles: 0' ]] || fail "left behind: $status"
