#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset, clang with libFuzzer) and runs each for SECONDS
# (default 30) on a copy of its seed corpus. Exits non-zero when a target finds a crash, a leak
# or undefined behaviour; the input that caused it is kept in the run's folder (printed).
#
#   fuzz/run.sh [SECONDS]
#
# Environment: ZV_FUZZ_TARGETS  targets to run (default: all of them)
#              ZV_FUZZ_ARGS     extra libFuzzer options, e.g. "-jobs=2" or "-only_ascii=1"
#              ZV_FUZZ_NOBUILD  set to skip configure and build
set -u
seconds="${1:-30}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
targets="${ZV_FUZZ_TARGETS:-fuzz_tables fuzz_body fuzz_evaluator fuzz_pack_index fuzz_bmp fuzz_gif fuzz_jpeg fuzz_zcg fuzz_layers}"

cd "$root" || exit 2
if [ -z "${ZV_FUZZ_NOBUILD:-}" ]; then
  cmake --preset fuzz || exit 2
  # shellcheck disable=SC2086
  cmake --build --preset fuzz -j2 --target $targets || exit 2
fi

# UBSan findings stop the run like a crash; the engine library is built with recoverable checks.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

work="$(mktemp -d /tmp/zv-fuzz.XXXXXX)"
echo "fuzz run folder: $work"
failed=""
for t in $targets; do
  exe="$root/build/fuzz/$t"
  if [ ! -x "$exe" ]; then echo "$t: not built" >&2; failed="$failed $t"; continue; fi
  corpus="$work/$t/corpus"
  artifacts="$work/$t/artifacts"
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$here/corpus/$t" ]; then cp -r "$here/corpus/$t/." "$corpus/"; fi
  log="$work/$t/log.txt"
  echo "== $t: ${seconds}s"
  # Headless error dialogs go to stderr; -close_fd_mask=2 keeps them out of the log (libFuzzer's
  # own messages and the sanitizer reports still come through).
  # shellcheck disable=SC2086
  "$exe" -max_total_time="$seconds" -max_len=4096 -timeout=20 -close_fd_mask=2 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 ${ZV_FUZZ_ARGS:-} "$corpus" >"$log" 2>&1
  rc=$?
  grep -E "^(Done |stat::number_of_executed_units|stat::peak_rss_mb)" "$log" | sed "s/^/   /"
  found="$(ls -A "$artifacts")"
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    echo "   $t FAILED (exit $rc); log: $log"
    for a in $found; do echo "   input: $artifacts/$a"; done
    grep -m1 -E "ERROR: |runtime error:|SUMMARY:" "$log" | sed "s/^/   /"
    failed="$failed $t"
  else
    echo "   $t: no findings ($(ls "$corpus" | wc -l) inputs in corpus)"
  fi
done

if [ -n "$failed" ]; then
  echo "findings in:$failed"
  exit 1
fi
echo "all targets ran ${seconds}s without findings"
