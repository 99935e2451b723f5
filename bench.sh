#!/usr/bin/env bash
# Builds the release preset and runs the benchmarks; one line per comparison:
#   GROUP/NAME: ratio R (ours X UNIT, PEER Y UNIT)     (R = ours / peer)
# usage: ./bench.sh [GROUP]   groups: spine, script, load, storage, decode, blend, compose, picture, input, files, save, sound, link, movie (default: all)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j2 >/dev/null
python3 bench/bench.py build/release "${1:-all}"
