#!/usr/bin/env bash
# Builds the release preset and runs the demo game: in a window when a display exists,
# otherwise headless for a few seconds, writing frames as PNG files.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the demo needs: the engine, its companion libraries and the demo game (whose build
# runs the tools it needs); tests, benchmarks and fuzz replays wait for ./test.sh and ./bench.sh.
cmake --build --preset release -j2 --target zevrin zv_companions demo
game=build/release/demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/zevrin --game "$game" "$@"
fi
frames=$(mktemp -d /tmp/zevrin-frames.XXXXXX)
echo "No display found: running the demo headless for 300 frames."
build/release/zevrin --game "$game" --headless --frames 300 --capture "$frames" "$@"
echo "Frames written to $frames ($(ls "$frames" | wc -l) PNG files)."
