#!/usr/bin/env bash
# Runs the demo in a real window under an X server, holds the scene at one tick, takes a
# screenshot of the window from outside (xwd) and compares it pixel by pixel with the frame the
# engine captured for that tick.
# usage: window_screenshot_test.sh ENGINE GAMEDIR CAPTION TICK  (run under xvfb-run)
set -u
engine=$1 game=$2 caption=$3 tick=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$work/runtime" "$work/frames"
XDG_RUNTIME_DIR=$work/runtime timeout 120 "$engine" --game "$game" --capture "$work/frames" \
  --capture-ticks "$tick" --hold-after "$tick" --fixed-clock &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
frame=$(printf '%s/frames/frame%06d.png' "$work" "$tick")
for _ in $(seq 1 600); do
  [ -s "$frame" ] && break
  if ! kill -0 $pid 2>/dev/null; then
    echo "the engine ended before tick $tick"
    exit 1
  fi
  sleep 0.05
done
[ -s "$frame" ] || { echo "no frame captured for tick $tick"; exit 1; }
# The scene is held from this tick on; give the X server a moment to take the last frame.
sleep 0.5
window=""
for id in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/ {print $1}'); do
  if [ "$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME(UTF8_STRING) = \"$caption\"" ]; then
    window=$id
  fi
done
[ -n "$window" ] || { echo "no window titled '$caption'"; exit 1; }
xwd -silent -id "$window" -out "$work/shot.xwd" || { echo "xwd failed"; exit 1; }
python3 "$here/compare_screenshot.py" "$work/shot.xwd" "$frame"
