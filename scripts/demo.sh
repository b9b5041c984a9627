#!/usr/bin/env bash
# The suite's main job on its embedded default: runs the tools that are built.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/default
out=${QUILLON_DEMO_DIR:-out/demo}
mkdir -p "$out"

ran=0
if [ -x "$bin/tools/quillonctl" ] && [ -x "$bin/driver/linux/sonavexd" ]; then
  scripts/demo-daemon.sh "$bin" "$out"
  ran=1
elif [ -x "$bin/tools/quillon-render" ]; then
  "$bin/tools/quillon-gen" --layout 7.1 --seconds 4 "$out/clip-7.1.wav"
  "$bin/tools/quillon-render" --surround on "$out/clip-7.1.wav" "$out/clip-headphones.wav"
  echo "demo: wrote $out/clip-headphones.wav (what the headset would play)"
  ran=1
fi
if [ -x "$bin/protocol/quillon-protocol-dump" ]; then
  "$bin/protocol/quillon-protocol-dump"
  ran=1
fi
[ "$ran" = 1 ] || echo "demo: nothing to run yet"
