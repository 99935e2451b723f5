#!/usr/bin/env bash
# The engine ends on SIGTERM whatever it is doing, under a real display:
#  1. while its error dialog is open (a script error), within a second;
#  2. while a script loops without ever waiting, after printing where the loop stands.
# usage: stop_signal_test.sh ENGINE ZVCOMPILE ZVSETTINGS  (run under xvfb-run)
set -u
engine=$1 compiler=$2 settings=$3
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT

make_game() {  # make_game DIR SOURCE
  mkdir -p "$1"
  printf '%b' "$2" >"$1/main.zvs"
  "$compiler" -o "$1" "$1/main.zvs" >/dev/null && "$settings" "$1" >/dev/null
}
start() {  # start GAME: the engine in a window, stderr in $work/err
  XDG_RUNTIME_DIR=$work "$engine" --game "$1" 2>"$work/err" &
  pid=$!
}
now_ms() { date +%s%3N; }
# Sends SIGTERM and waits for the engine to end; fails when it takes more than a second or was
# ended by the backstop instead of shutting down.
stop_within_a_second() {
  local sent ended
  sent=$(now_ms)
  kill -TERM $pid
  for _ in $(seq 1 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.01
  done
  ended=$(now_ms)
  if kill -0 $pid 2>/dev/null; then
    echo "FAIL: the engine still runs $((ended - sent)) ms after SIGTERM"; cat "$work/err"; exit 1
  fi
  wait $pid; local status=$?
  pid=
  if [ $((ended - sent)) -gt 1000 ]; then
    echo "FAIL: the engine took $((ended - sent)) ms to end after SIGTERM"; cat "$work/err"; exit 1
  fi
  if grep -q "did not end in time" "$work/err" || [ $status -ge 128 ]; then
    echo "FAIL: the engine did not shut down by itself (status $status)"; cat "$work/err"; exit 1
  fi
  echo "ended $((ended - sent)) ms after SIGTERM, status $status"
}

# 1. The error dialog.
make_game "$work/broken" '*SYSTEM_START\nWAIT frames=2\n' || exit 1
start "$work/broken"
found=
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"ZEVRIN Debug Info."'; then found=1; break; fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
[ -n "$found" ] || { echo "FAIL: no error dialog appeared"; cat "$work/err"; exit 1; }
echo "error dialog open"
stop_within_a_second

# 2. A script that never waits.
make_game "$work/spin" '*SYSTEM_START\n*spin\nGOTO *spin\n' || exit 1
start "$work/spin"
for _ in $(seq 1 100); do
  grep -q "without waiting" "$work/err" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "zevrin: task SYSTEM has run for 5 seconds without waiting, now at main.zvs:3" "$work/err"; then
  echo "FAIL: no hint for the spinning script"; cat "$work/err"; exit 1
fi
[ "$(grep -c "without waiting" "$work/err")" = 1 ] || { echo "FAIL: the hint came more than once"; exit 1; }
stop_within_a_second
echo "PASS"
