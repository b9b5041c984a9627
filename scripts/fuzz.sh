#!/usr/bin/env bash
# Builds the libFuzzer targets (clang `fuzz` preset, ASan + UBSan) and runs each for a fixed
# time on a copy of its seed corpus, so the corpus in the repository never grows. A crash, a
# leak, a hang, a broken promise (abort) or a target that does not start fails the run; the
# input that did it is kept under build/fuzz/findings/.
#   scripts/fuzz.sh                      every target, 25 s each
#   scripts/fuzz.sh -t 600 NAME...       the named targets, 600 s each
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=25
if [ "${1:-}" = -t ]; then seconds=$2; shift 2; fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillon-ccache}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzzers

findings=$PWD/build/fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
while IFS=$'\t' read -r name binary corpus; do
  [ -n "$name" ] || continue
  if (($# > 0)) && [[ " $* " != *" $name "* ]]; then continue; fi
  mkdir -p "$work/$name"
  if [ -d "$corpus" ]; then cp -r "$corpus/." "$work/$name/"; fi
  log="$findings/$name.log"
  # -timeout: one input running this long is a hang. The working copy takes what it finds.
  if "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" "$work/$name" >"$log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs," \
      "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)"
  else
    status=1
    echo "fuzz $name: FAILED (log: $log)"
    grep -E 'ERROR|SUMMARY|Test unit written|abort|runtime error' "$log" | head -20 || tail -20 "$log"
  fi
done <build/fuzz/fuzzers.list
exit $status
