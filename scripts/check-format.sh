#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the style in .clang-format, naming the
# files (clang-format -i FILE mends one).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/zv-format.$$; then
  grep -o '^[^:]*\.\(cpp\|h\)' /tmp/zv-format.$$ | sort -u | sed 's/^/not formatted: /' >&2
  rm -f /tmp/zv-format.$$
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
rm -f /tmp/zv-format.$$
echo "check-format: every C++ file follows .clang-format"
