#!/usr/bin/env bash
# Sets up the machine, then builds and runs the test suite in the default, ASan+UBSan, TSan,
# GCC -O0 (with ASan+UBSan) and clang builds, then runs every fuzz target for a fixed time
# (scripts/fuzz.sh). Exits non-zero if any build, test or fuzz run fails.
#   scripts/test.sh            all five builds and the fuzz targets
#   scripts/test.sh default    only the named presets
#
# What each build compiles and runs (CTest labels: e2e = end to end on a private PipeWire,
# gui = the panel's Qt tests):
#   default, asan, clang   everything, every test
#   tsan                   everything but the panel, every test it builds
#   debug                  everything but the panel and benchmarks; unit and driver tests
#                          only: at -O0 the panel and end-to-end tests take the longest and
#                          find nothing the asan build (the same sanitizers, optimised) does not
# With CI=true a test that cannot run here (no PipeWire, session bus or display) fails
# instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

presets=("$@")
if ((${#presets[@]} == 0)); then presets=(default asan tsan debug clang fuzz); fi
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillon-ccache}"
# Relative paths let every clone of the project share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=5G
export QT_QPA_PLATFORM=offscreen

# CTest selection per preset (none: every test).
declare -A selection=(
  [debug]='-LE ^(e2e|gui|package)$'
)

# End-to-end tests talk to a private PipeWire. Each build's tests get a fresh one, so no
# session-manager state (restored volumes, default nodes) carries over between them.
pipewire=0
if [ -x scripts/pipewire-session.sh ]; then
  # shellcheck source=/dev/null
  source scripts/pipewire-session.sh
  pipewire=1
  trap 'quillon_pipewire_stop 2>/dev/null || true' EXIT
fi

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

status=0
reran=()    # "preset: test" for each test that passed only on its second run
timings=()  # one line per preset
for preset in "${presets[@]}"; do
  started=$SECONDS
  # The fuzz targets: ASan+UBSan, a fixed time each on a copy of their corpus.
  if [ "$preset" = fuzz ]; then
    echo "=== fuzz targets"
    scripts/fuzz.sh || status=1
    timings+=("fuzz: $(minutes $((SECONDS - started)))")
    echo "=== fuzz took ${timings[-1]#*: }"
    continue
  fi
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  built=$SECONDS
  # shellcheck disable=SC2206
  filter=(${selection[$preset]:-})
  echo "=== $preset tests ${filter[*]:-(all)}"
  if ((pipewire)); then quillon_pipewire_start; fi
  if ! ctest --preset "$preset" -j "$jobs" "${filter[@]}"; then
    # Recording through a real audio server on a shared two-core machine now and then loses a
    # cycle. An end-to-end test that failed gets one more run; any other failure stands.
    failed=$(ctest --preset "$preset" -N --rerun-failed | awk '/Test +#/ { print $3 }' | sort)
    e2e=$(ctest --preset "$preset" -N -L e2e | awk '/Test +#/ { print $3 }' | sort)
    unit=$(comm -23 <(echo "$failed") <(echo "$e2e"))
    if [ -n "$unit" ] || ! ctest --preset "$preset" --rerun-failed --output-on-failure; then
      status=1
    else
      for test in $failed; do reran+=("$preset: $test"); done
      echo "=== $preset: passed when run again: $(echo $failed)"
    fi
  fi
  if ((pipewire)); then quillon_pipewire_stop; fi
  timings+=("$preset: $(minutes $((SECONDS - started))) (build $(minutes $((built - started))), tests $(minutes $((SECONDS - built))))")
  echo "=== $preset took ${timings[-1]#*: }"
done

echo "=== time per build"
printf '  %s\n' "${timings[@]}"
echo "=== tests that passed only on their second run: ${#reran[@]}"
if ((${#reran[@]} > 0)); then printf '  %s\n' "${reran[@]}"; fi
echo "=== total $(minutes "$SECONDS")"
exit $status
