#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs it on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillon-ccache}"
# Relative paths let every clone of the project share the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec scripts/demo.sh
