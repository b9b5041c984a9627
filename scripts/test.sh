#!/usr/bin/env bash
# Sets up the machine, then builds and runs the whole test suite in the default,
# ASan+UBSan, TSan, GCC -O0 (with ASan+UBSan) and clang builds, then runs every fuzz target
# for a fixed time (scripts/fuzz.sh). Exits non-zero if any build, test or fuzz run fails.
#   scripts/test.sh            all five builds and the fuzz targets
#   scripts/test.sh default    only the named presets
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

# End-to-end tests talk to a private PipeWire. Each build's tests get a fresh one, so no
# session-manager state (restored volumes, default nodes) carries over between them.
pipewire=0
if [ -x scripts/pipewire-session.sh ]; then
  # shellcheck source=/dev/null
  source scripts/pipewire-session.sh
  pipewire=1
  trap 'quillon_pipewire_stop 2>/dev/null || true' EXIT
fi

status=0
for preset in "${presets[@]}"; do
  # The fuzz targets: ASan+UBSan, a fixed time each on a copy of their corpus.
  if [ "$preset" = fuzz ]; then
    echo "=== fuzz targets"
    scripts/fuzz.sh || status=1
    continue
  fi
  echo "=== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset tests"
  if ((pipewire)); then quillon_pipewire_start; fi
  if ! ctest --preset "$preset" -j "$jobs"; then
    # Recording through a real audio server on a shared two-core machine now and then loses a
    # cycle. An end-to-end test that failed gets one more run; any other failure stands.
    failed=$(ctest --preset "$preset" -N --rerun-failed | awk '/Test +#/ { print $3 }' | sort)
    e2e=$(ctest --preset "$preset" -N -L e2e | awk '/Test +#/ { print $3 }' | sort)
    unit=$(comm -23 <(echo "$failed") <(echo "$e2e"))
    if [ -n "$unit" ] || ! ctest --preset "$preset" --rerun-failed --output-on-failure; then
      status=1
    else
      echo "=== $preset: passed when run again: $(echo $failed)"
    fi
  fi
  if ((pipewire)); then quillon_pipewire_stop; fi
done
exit $status
