#!/usr/bin/env bash
# Starts the engine in a real window and looks for that window from outside: its title
# (_NET_WM_NAME) must be the game's caption and its client area the game's screen size.
# usage: window_caption_test.sh ENGINE GAMEDIR CAPTION WIDTH HEIGHT  (run under xvfb-run)
set -u
engine=$1 game=$2 caption=$3 width=$4 height=$5
runtime=$(mktemp -d)
XDG_RUNTIME_DIR=$runtime "$engine" --game "$game" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 1 100); do
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    name=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)
    if [ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$caption\"" ]; then
      info=$(xwininfo -id "$id")
      w=$(awk '/Width:/ {print $2}' <<<"$info")
      h=$(awk '/Height:/ {print $2}' <<<"$info")
      state=$(awk '/Map State:/ {print $3}' <<<"$info")
      # The window is created hidden and shown by the first frame tick.
      if [ "$state" = "IsViewable" ]; then
        if [ "$w" = "$width" ] && [ "$h" = "$height" ]; then
          echo "window found: $name, ${w}x${h}, $state"
          exit 0
        fi
        echo "window found with ${w}x${h}, expected ${width}x${height}"
        exit 1
      fi
    fi
  done
  if ! kill -0 $pid 2>/dev/null; then
    echo "the engine ended before its window appeared"
    exit 1
  fi
  sleep 0.1
done
echo "no window titled '$caption' appeared"
exit 1
