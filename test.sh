#!/usr/bin/env bash
# Builds the sanitizer preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Every C++ file follows .clang-format.
scripts/check-format.sh
cmake --preset ci >/dev/null
cmake --build --preset ci -j2
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
ctest --preset ci -j2 --timeout 600
# A short run of every fuzz target (clang with libFuzzer): damaged tables, packs and pictures.
fuzz/run.sh 10
