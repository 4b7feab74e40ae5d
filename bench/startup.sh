#!/bin/sh
# bench/startup.sh [build-dir]: tqclient's main window (toolbar, store, device lists, tray
# icon, hot-plug watcher) on a desktop like a user's (Xvfb 1920x1080 with openbox) beside a
# bare XCB program that maps one window, in the same run. For each it prints the time from
# start to its window being mapped (found by _NET_WM_PID), the resident memory 10 s after
# start and the CPU it used while idle over the next 20 s. The client runs with a HOME of its
# own under a temporary folder and the resources folder of the build.
# Goals: window in at most 0.20 s, idle RSS at most 40 MiB, idle CPU near 0.
# Build first: scripts/build build-rel -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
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
openbox >"$tmp/openbox.log" 2>&1 &
wm=$!
until xdotool get_desktop >/dev/null 2>&1; do sleep 0.05; done

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# measure <label> <command...>
measure() {
  label=$1
  shift
  t0=$(now)
  "$@" >"$tmp/out" 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "$label: ended before showing a window"; cat "$tmp/out"; return 1; }
    sleep 0.005
  done
  t1=$(now)
  sleep "$(calc "$t0 + 10 - $(now)")"
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  c0=$(ticks "$pid")
  sleep 20
  c1=$(ticks "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  printf '%-28s window %.3f s   RSS %.1f MiB   idle CPU %.2f %%\n' "$label" "$(calc "$t1 - $t0")" \
    "$(calc "$rss / 1024")" "$(calc "($c1 - $c0) * 100 / $hz / 20")"
}

mkdir -p "$tmp/home"
cat >"$tmp/tqclient.conf" <<CONF
[Application]
Resources = $build/resources

[Connection]
Address = bench-startup-$$

[User]
LogOnlyConsole = 1
LogLevel = 2
CONF

unset DBUS_SESSION_BUS_ADDRESS
measure "bare XCB window (reference)" "$build/bench/bench_bare_window"
HOME="$tmp/home" measure "tqclient main window" "$build/tqclient" /config "$tmp/tqclient.conf"
