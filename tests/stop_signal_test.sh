#!/usr/bin/env bash
# The engine ends on SIGTERM or SIGINT whatever it is doing, under a real display, by itself and
# well before its three-second backstop (status 0, never 128 + the signal):
#  1. while its error dialog is open (a script error);
#  2. while a script loops without ever waiting, after printing where the loop stands;
#  3. at moments all through start-up (windowed and headless, from compiled tables and from
#     sources), with no start-up failure reported;
#  4. while a script waits for a program it started (FILE runwait), which runs on;
#  5. while a script waits for the answer of its own message box, and while the window system's
#     box of a missing sound device waits.
# And a replayed run, which nobody answers, is not held by boxes:
#  6. the sound device's box and a script's message box take their default answers and are logged.
# usage: stop_signal_test.sh ENGINE ZVCOMPILE ZVSETTINGS STOP_LAUNCHER  (run under xvfb-run)
set -u
engine=$1 compiler=$2 settings=$3 launcher=$4
work=$(mktemp -d)
pid= job=
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$job" ] && kill $job 2>/dev/null; rm -rf "$work"' EXIT

make_game() {  # make_game DIR SOURCE
  mkdir -p "$1"
  printf '%b' "$2" >"$1/main.zvs"
  "$compiler" -o "$1" "$1/main.zvs" >/dev/null && "$settings" "$1" >/dev/null
}
start() {  # start GAME [OPTIONS...]: the engine in a window, stderr in $work/err
  local game=$1
  shift
  XDG_RUNTIME_DIR=$work "$engine" --game "$game" "$@" 2>"$work/err" &
  pid=$!
}
now_ms() { date +%s%3N; }
# Waits up to ten seconds for a line in the game's debug log (written by SYSTEMCALL 52).
wait_for_log() {  # wait_for_log GAME TEXT
  for _ in $(seq 1 100); do
    grep -q "$2" "$1/debuglog.txt" 2>/dev/null && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the log of $1 never said '$2'"; cat "$work/err"; exit 1
}
# Waits up to ten seconds for a window titled TITLE.
wait_for_window() {  # wait_for_window TITLE
  for _ in $(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\"" && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: no window '$1' appeared"; cat "$work/err"; exit 1
}
# Every stop must end the engine by itself within STOP_LIMIT_MS: well before the backstop, with
# room for a sanitizer build, whose shutdown (its leak check among it) takes up to a second more.
STOP_LIMIT_MS=2000
# Sends SIGTERM and waits for the engine to end; fails when it takes longer than the limit or was
# ended by the backstop instead of shutting down.
stop_in_time() {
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
  if [ $((ended - sent)) -gt $STOP_LIMIT_MS ]; then
    echo "FAIL: the engine took $((ended - sent)) ms to end after SIGTERM"; cat "$work/err"; exit 1
  fi
  if grep -q "did not end in time" "$work/err" || [ $status -ne 0 ]; then
    echo "FAIL: the engine did not shut down by itself (status $status)"; cat "$work/err"; exit 1
  fi
  echo "ended $((ended - sent)) ms after SIGTERM, status $status"
}

# 1. The error dialog.
make_game "$work/broken" '*SYSTEM_START\nWAIT frames=2\n' || exit 1
start "$work/broken"
wait_for_window "ZEVRIN Debug Info."
echo "error dialog open"
stop_in_time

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
stop_in_time

# 3. Start-up. The launcher keeps the signals blocked until the engine lets them through, so a
# signal sent before the engine's first instruction waits for its handlers. Creating the window
# (a renderer on a software X server) takes up to about half a second and is not cut short; it
# stays within the same limit.
make_game "$work/idle" '*SYSTEM_START\n*idle\nWAIT frames=1\nGOTO *idle\n' || exit 1
mkdir -p "$work/sources"
cp "$work/idle/main.zvs" "$work/idle/zvcfg.dat" "$work/idle/zvsfs.dat" "$work/sources/"
stop_at() {  # stop_at MS SIGNAL GAME [OPTIONS...]
  local ms=$1 sig=$2 game=$3 said status took
  shift 3
  said=$(XDG_RUNTIME_DIR=$work "$launcher" "$ms" "$sig" "$engine" --game "$game" "$@" 2>"$work/err")
  read -r _ status _ took _ <<<"$said"
  if [ "$status" != 0 ] || [ "$took" -gt $STOP_LIMIT_MS ] || grep -qE "start-up failed|did not end in time" "$work/err"; then
    echo "FAIL: SIG$sig $ms ms after starting $game $*: $said"; cat "$work/err"; exit 1
  fi
}
for ms in 0 50 100 200 300 500 800; do stop_at $ms TERM "$work/idle"; done
for ms in 0 150 400; do stop_at $ms INT "$work/idle"; done
for ms in 0 50 100 200 300; do stop_at $ms TERM "$work/idle" --headless; done
for ms in 0 100 300; do stop_at $ms TERM "$work/sources" --headless; done
stop_at 400 TERM "$work/sources"
echo "start-up: every stop ended the engine with status 0"

# 4. A program the script waits for: the engine stops waiting and ends; the program runs on.
make_game "$work/runwait" '*SYSTEM_START\nFILE path="job.sh", runwait=1\nSYSTEMCALL 52, s1="returned"\nWAIT 100000\n' || exit 1
printf '#!/bin/sh\necho $$ >"$(dirname "$0")/job.pid"\nexec sleep 30\n' >"$work/runwait/job.sh"
chmod +x "$work/runwait/job.sh"
start "$work/runwait"
for _ in $(seq 1 100); do
  [ -s "$work/runwait/job.pid" ] && break
  sleep 0.1
done
job=$(cat "$work/runwait/job.pid" 2>/dev/null)
[ -n "$job" ] || { echo "FAIL: the program never started"; cat "$work/err"; exit 1; }
sleep 0.2
stop_in_time
kill -0 "$job" 2>/dev/null || { echo "FAIL: the program ended with the engine"; exit 1; }
if grep -q returned "$work/runwait/debuglog.txt" 2>/dev/null; then
  echo "FAIL: the script went on after the stop"; exit 1
fi
kill "$job" 2>/dev/null
job=

# 5. Boxes: the script's own, drawn by the engine, and the window system's.
make_game "$work/ask" '*SYSTEM_START\nSYSTEMCALL 52, s1="asking"\nMESSAGEBOX caption="question", text="Go on?", yesno=1\nSYSTEMCALL 52, s1="answered"\nWAIT 100000\n' || exit 1
start "$work/ask"
wait_for_log "$work/ask" asking
sleep 0.3
stop_in_time
if grep -q answered "$work/ask/debuglog.txt"; then echo "FAIL: the script went on after the stop"; exit 1; fi
SDL_AUDIODRIVER=nonexistent start "$work/idle"
wait_for_window "サウンド初期化エラー"
stop_in_time

# 6. A replay: the sound device's box and the script's box answer by themselves, are logged, and
# the run ends after its frames.
printf '# nothing is pressed\n' >"$work/replay.txt"
make_game "$work/replayed" 'global int answer = 0\n*SYSTEM_START\nMESSAGEBOX caption="question", text="Go on?", yesno=1, defbutton=2, result=answer\nSYSTEMCALL 52, s1="answer " + str(answer)\nWAIT 100000\n' || exit 1
SDL_AUDIODRIVER=nonexistent start "$work/replayed" --replay-input "$work/replay.txt" --frames 30
for _ in $(seq 1 300); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if kill -0 $pid 2>/dev/null; then echo "FAIL: the replay did not end by itself"; cat "$work/err"; exit 1; fi
wait $pid; status=$?
pid=
[ $status -eq 0 ] || { echo "FAIL: the replay ended with status $status"; cat "$work/err"; exit 1; }
grep -q "^\[message\] サウンド初期化エラー: サウンド機能が無効になっています。" "$work/err" ||
  { echo "FAIL: the sound box was not logged"; cat "$work/err"; exit 1; }
grep -q "^\[message\] question: Go on?" "$work/err" || { echo "FAIL: the script's box was not logged"; cat "$work/err"; exit 1; }
grep -q "answer 2" "$work/replayed/debuglog.txt" || { echo "FAIL: the box did not take its default answer"; exit 1; }
echo "replay: both boxes answered by default and logged"
echo "PASS"
