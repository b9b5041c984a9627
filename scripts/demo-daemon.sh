#!/usr/bin/env bash
# The suite on its embedded default: sonavexd serves a virtual headset, a generated 7.1 clip
# plays through it while quillonctl changes the settings and a second quillonctl watches,
# and what the headset would hear is written next to the clip.
#   scripts/demo-daemon.sh BUILD_DIR OUT_DIR
set -euo pipefail
bin=${1:-build/default}
out=${2:-out/demo}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# A private socket directory, so the demo never meets a daemon already running.
run=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
chmod 0700 "$run"
daemon=
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$run XDG_STATE_HOME=$run/state

ctl() { "$bin/tools/quillonctl" "$@"; }

"$bin/tools/quillon-gen" --layout 7.1 --seconds 4 "$out/clip-7.1.wav"
echo "demo: generated $out/clip-7.1.wav (4 s, 7.1, a tone of its own pitch on each channel)"

"$bin/driver/linux/sonavexd" --virtual --play "$out/clip-7.1.wav" --quit-after-play \
  --output "$out/clip-headphones.wav" 2>"$run/sonavexd.log" &
daemon=$!
for _ in $(seq 100); do
  [ -S "$run/quillon/virtual-headset" ] && break
  sleep 0.05
done
ctl list

ctl watch --count 2 >"$run/watch.txt" 2>"$run/watch.err" &
watcher=$!
for _ in $(seq 100); do
  grep -q watching "$run/watch.err" 2>/dev/null && break
  sleep 0.05
done

echo "demo: driver $(ctl get version); equalizer bands $(ctl get eq-bands)"
sleep 1
ctl set dolby 1
echo "demo: virtual surround on"
sleep 1
ctl set eq-bands 4,3,2,0,0,0,1,2,3,4
echo "demo: equalizer curve 4,3,2,0,0,0,1,2,3,4"
sleep 0.5
echo "demo: active channels $(ctl get channel-mask)"

wait "$watcher" || true
watcher=
echo "demo: what a second client heard:"
sed 's/^/  /' "$run/watch.txt"
wait "$daemon" || true
daemon=
echo "demo: wrote $out/clip-headphones.wav (what the headset would play)"
