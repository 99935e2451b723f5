#!/usr/bin/env bash
# Builds the fuzz targets (the `fuzz` preset, clang with libFuzzer) and runs each in turn.
#
#   fuzz/run.sh [SECONDS]         each target SECONDS (default 30), starting from its kept corpus
#                                 and regression inputs; the repository is left as it is
#   fuzz/run.sh long [MINUTES]    each target MINUTES (default 10); afterwards the inputs that
#                                 reached new code are merged into fuzz/corpus/<target>/, so
#                                 later runs (and the short runs of ./test.sh) start from there
#
# Exits non-zero when a target finds a crash, a leak, a time-out or undefined behaviour; the input
# that caused it is kept in the run's folder (printed). Once the engine is fixed for it, keep it in
# fuzz/regressions/<target>/, where the test build replays it.
#
# Environment: ZV_FUZZ_TARGETS  targets to run (default: all of them)
#              ZV_FUZZ_ARGS     extra libFuzzer options, e.g. "-only_ascii=1"
#              ZV_FUZZ_NOBUILD  set to skip configure and build
set -u
usage() { echo "usage: $0 [SECONDS] | $0 long [MINUTES]" >&2; exit 2; }
whole_number() { case "$1" in ''|*[!0-9]*) return 1 ;; esac; [ "$1" -gt 0 ]; }

mode=short
seconds=30
if [ "${1:-}" = long ]; then
  mode=long
  minutes="${2:-10}"
  whole_number "$minutes" || usage
  seconds=$((minutes * 60))
elif [ $# -gt 0 ]; then
  whole_number "$1" || usage
  seconds="$1"
fi
[ $# -le 2 ] || usage

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
targets="${ZV_FUZZ_TARGETS:-fuzz_tables fuzz_body fuzz_evaluator fuzz_pack_index fuzz_bmp fuzz_gif fuzz_jpeg fuzz_zcg fuzz_layers fuzz_anim fuzz_layerop fuzz_widgets fuzz_replay fuzz_csv fuzz_save fuzz_wav fuzz_ogg fuzz_theora fuzz_paths}"

cd "$root" || exit 2
if [ -z "${ZV_FUZZ_NOBUILD:-}" ]; then
  cmake --preset fuzz || exit 2
  # shellcheck disable=SC2086
  cmake --build --preset fuzz -j2 --target $targets || exit 2
fi

# UBSan findings stop the run like a crash; the engine library is built with recoverable checks.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# What the libraries below the engine keep for the whole process (fontconfig's configuration,
# the window system's) is not the engine's leak: the tests' suppressions apply here too.
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Headless error dialogs go to stderr; -close_fd_mask=2 keeps them out of the log (libFuzzer's
# own messages and the sanitizer reports still come through).
common=(-timeout=20 -close_fd_mask=2)

work="$(mktemp -d /tmp/zv-fuzz.XXXXXX)"
echo "fuzz run folder: $work ($mode mode, ${seconds}s per target)"
failed=""
for t in $targets; do
  exe="$root/build/fuzz/$t"
  if [ ! -x "$exe" ]; then echo "$t: not built" >&2; failed="$failed $t"; continue; fi
  kept="$here/corpus/$t"
  corpus="$work/$t/corpus"
  artifacts="$work/$t/artifacts"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  for d in "$kept" "$here/regressions/$t"; do [ -d "$d" ] && seeds+=("$d"); done
  # A save holds a 4096-byte index before its first record: its inputs need more room.
  max_len=4096
  [ "$t" = fuzz_save ] && max_len=32768
  log="$work/$t/log.txt"
  echo "== $t: ${seconds}s"
  # New inputs go to the run's own folder (the first one named); the kept ones are only read.
  # shellcheck disable=SC2086
  "$exe" -max_total_time="$seconds" -max_len="$max_len" "${common[@]}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    ${ZV_FUZZ_ARGS:-} "$corpus" "${seeds[@]}" >"$log" 2>&1
  rc=$?
  grep -E "^(Done |stat::number_of_executed_units|stat::peak_rss_mb)" "$log" | sed "s/^/   /"
  found="$(ls -A "$artifacts")"
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    echo "   $t FAILED (exit $rc); log: $log"
    for a in $found; do echo "   input: $artifacts/$a"; done
    grep -m1 -E "ERROR: |runtime error:|SUMMARY:" "$log" | sed "s/^/   /"
    failed="$failed $t"
  else
    echo "   $t: no findings ($(ls "$corpus" | wc -l) new inputs)"
  fi
  if [ "$mode" = long ]; then
    # Keep only what reaches code the kept corpus does not: libFuzzer's merge adds those inputs.
    mkdir -p "$kept"
    before=$(ls "$kept" | wc -l)
    "$exe" -merge=1 -max_len="$max_len" "${common[@]}" "$kept" "$corpus" >"$work/$t/merge.txt" 2>&1 ||
      { echo "   merge failed; log: $work/$t/merge.txt"; failed="$failed $t"; }
    echo "   corpus/$t: $before -> $(ls "$kept" | wc -l) inputs"
  fi
done

if [ -n "$failed" ]; then
  echo "findings in:$failed"
  exit 1
fi
echo "all targets ran ${seconds}s without findings"
