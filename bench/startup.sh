#!/bin/sh
# bench/startup.sh [build-dir] [--rounds N] [--idle S]: tqclient's start-up on a desktop like
# a user's (Xvfb 1920x1080 with openbox), signed in to the test conferencing server holding
# 10 000 contacts in 200 groups and 1 000 conferences, beside a bare XCB program that maps
# one window, in turns (bench_startup does the measuring; see bench/startup.cpp). Printed for
# each: time from exec to the window mapped, the contact list drawn after the server's logon
# answer (beside the time the server took to send the lists), RSS 10 s after exec and the
# CPU used while idle over the next 30 s; beside them the client's own steps since exec.
# Goals: window mapped at most 0.10 s after the bare window of the same round, list drawn at
# most 1.0 s after the logon answer, RSS at most 40 MiB, idle CPU at most 0.5 % of a core.
# On a shared machine pin it to two idle cores, e.g. taskset -c 2,3 bench/startup.sh.
# Build first: scripts/build build-rel -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-rel
case "${1:-}" in
  --*|"") ;;
  *) build=$(cd "$1" && pwd); shift ;;
esac
tmp=$(mktemp -d)
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
while [ ! -s "$tmp/display" ]; do sleep 0.05; done
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
HOME="$tmp" openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
wm=$!
until xdotool get_desktop >/dev/null 2>&1; do sleep 0.05; done

unset DBUS_SESSION_BUS_ADDRESS
"$build/bench/bench_startup" "$build" "$@"
