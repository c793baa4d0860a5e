#!/usr/bin/env bash
# The Wine prefix that the Windows build's tests share within one test run:
#   wine_prefix.sh setup PREFIX     a fresh prefix, booted, and a wineserver
#                                   kept up for the run so that each test
#                                   starts the program at once
#   wine_prefix.sh cleanup PREFIX   that wineserver ended, the prefix removed
# Without Wine there is nothing to do; the tests then skip, saying so.
set -euo pipefail

action=$1
prefix=$2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
log=$prefix.log

export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installer, no desktop menu entries in the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

end_server() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    # A Wine process that was still starting when its server ended can
    # outlive it; it is ours by its environment.
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ $pid == "$$" ]] && continue
        if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
}

if [[ ! -x $wine || ! -x $wineserver ]]; then
    [[ $action == setup ]] && echo "Wine is not installed ($wine): no prefix made, the Windows build's tests skip"
    exit 0
fi

case $action in
setup)
    [[ -d $prefix ]] && end_server  # left by a run that was cut short
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # Wine's own processes outlive this script; they write to the log, not
    # to the pipe ctest reads (ctest would wait for them to close it).
    "$wineserver" -p </dev/null >"$log" 2>&1
    if ! "$wine" wineboot -i </dev/null >>"$log" 2>&1; then
        cat "$log"
        end_server
        exit 1
    fi
    # The registry reaches the disk only when the server ends; this marks
    # the prefix as ready for the tests.
    touch "$prefix/.booted"
    echo "Wine prefix $prefix booted"
    ;;
cleanup)
    end_server
    # The server's socket folder, named after the prefix's device and inode.
    if [[ -d $prefix ]]; then
        server=$(printf 'server-%x-%x' $(stat -c '%d %i' "$prefix"))
        for dir in /tmp/wine-*/"$server"; do
            [[ -d $dir ]] && rm -rf "$dir" && rmdir --ignore-fail-on-non-empty "$(dirname "$dir")"
        done
    fi
    rm -rf "$prefix" "$log"
    ;;
*)
    echo "usage: $0 setup|cleanup PREFIX" >&2
    exit 2
    ;;
esac
