#!/usr/bin/env bash
# Windows on a real X server (run under xvfb-run with a 1920x1080 screen): a game of 800 x 600
# opens a sub-window with its caption, goes full screen with its picture fitted and centred
# (1440 x 1080 at 240, 0: a screenshot shows it), comes back to a window, and keeps its aspect
# ratio when the window is resized from outside as a player would drag it.
# usage: window_modes_test.sh ENGINE ZVCOMPILE ZVSETTINGS
set -u
engine=$1 compile=$2 settings=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
mkdir -p "$work/runtime"
"$compile" -o "$work/game" "$here/window_modes/game.zvs" >/dev/null || { echo "the game does not compile"; exit 1; }
"$settings" "$work/game" >/dev/null
# The engine keeps real time here: full screen lasts six seconds of it.
XDG_RUNTIME_DIR=$work/runtime timeout 120 "$engine" --game "$work/game" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT

# The id and the viewable geometry of the window with a caption; empty until it is there.
find_window() {
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    if [ "$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME(UTF8_STRING) = \"$1\"" ]; then
      info=$(xwininfo -id "$id")
      if [ "$(awk '/Map State:/ {print $3}' <<<"$info")" = "IsViewable" ]; then
        echo "$id $(awk '/Width:/ {print $2}' <<<"$info") $(awk '/Height:/ {print $2}' <<<"$info")"
        return
      fi
    fi
  done
}

# Waits until the window with caption $1 has size $2 x $3; prints its id.
wait_size() {
  for _ in $(seq 1 ${tries:-400}); do
    read -r id w h <<<"$(find_window "$1")"
    if [ -n "${id:-}" ] && [ "$w" = "$2" ] && [ "$h" = "$3" ]; then
      echo "$id"
      return 0
    fi
    kill -0 $pid 2>/dev/null || { echo "the engine ended" >&2; return 1; }
    sleep 0.05
  done
  echo "window '$1' never had the size $2x$3 (last: ${w:-none}x${h:-none})" >&2
  return 1
}

wait_size "道具箱" 200 100 >/dev/null || exit 1
echo "sub-window '道具箱' opened at 200x100"
wait_size "窓の試験" 1920 1080 >/dev/null || exit 1
sleep 0.3
xwd -silent -root -out "$work/full.xwd" || { echo "xwd failed"; exit 1; }
python3 "$here/window_modes/x11.py" centred "$work/full.xwd" 1440 1080 3070C0 || exit 1
main=$(wait_size "窓の試験" 800 600) || exit 1
echo "back to a window of 800x600"
# A player drags the window to 1000 x 900: the picture's 4:3 keeps the width, so 1000 x 750. The
# window system's last events of leaving full screen may still be on their way: the drag waits
# for them to settle, and is made again should one of them undo it.
sleep 2
for attempt in 1 2 3 4 5; do
  python3 "$here/window_modes/x11.py" resize "$main" 1000 900
  if tries=100 wait_size "窓の試験" 1000 750 >/dev/null 2>&1; then
    echo "resized to 1000x900, kept the aspect: 1000x750"
    exit 0
  fi
done
echo "window '窓の試験' did not keep the aspect when resized to 1000x900"
exit 1
