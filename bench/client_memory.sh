#!/usr/bin/env bash
# sonavexd's memory as playback clients come and go, on a private PipeWire.
#   bench/client_memory.sh [CLIENTS] [BUILD_DIR]
#
# One stand-in headset served by sonavexd; CLIENTS (default 100) short pw-play clients, one
# after the other, into its virtual sink, cycling through mono, stereo, 5.1 and 7.1 clips at
# 48 and 44.1 kHz. It prints sonavexd's anonymous resident memory (RssAnon) before the first
# client, after the first and every CLIENT_MEMORY_STEP (default 10) clients, and the growth
# per client from the first client on (the first one brings the PipeWire buffers and the
# data thread). The last line is the verdict: growth of at most 4 KB per client passes.
#
# A sanitizer build (asan, debug presets) keeps freed memory in quarantine and grows by a
# few hundred KB per client until the quarantine is full; measure the default build, or run
# such a build with ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
clients=${1:-100}
build=$(realpath "${2:-build/default}")
step=${CLIENT_MEMORY_STEP:-10}
for program in driver/linux/sonavexd tools/quillon-gen; do
  [ -x "$build/$program" ] || { echo "client_memory: $build/$program is not built"; exit 1; }
done
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need client_memory pw-play pactl
bench_pipewire_start client_memory
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-client-memory.XXXXXX")
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
sink=$QUILLON_HEADSET_SINK
daemon=
cleanup() {
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon"
  quillon_pipewire_stop
  rm -rf "$work"
}
trap cleanup EXIT

clips=()
for layout in mono stereo 5.1 7.1; do
  for rate in 48000 44100; do
    "$build/tools/quillon-gen" --layout "$layout" --rate "$rate" --seconds 0.3 --kind noise \
      --level -30 "$work/$layout-$rate.wav" >/dev/null || exit 1
    clips+=("$work/$layout-$rate.wav")
  done
done

"$build/driver/linux/sonavexd" --device "$sink" >"$work/sonavexd.log" 2>&1 &
daemon=$!
served() { pactl list short sinks | awk '{print $2}' | grep -qx "quillon_sonavex.$sink"; }
for _ in $(seq 200); do served && break; sleep 0.05; done
served || { echo "client_memory: sonavexd did not serve $sink"; cat "$work/sonavexd.log"; exit 1; }
sleep 1

anon_kb() { awk '/^RssAnon/ { print $2 }' "/proc/$daemon/status"; }
play() { pw-play --target "quillon_sonavex.$sink" "${clips[$(($1 % ${#clips[@]}))]}" >/dev/null 2>&1; }

echo "clients  RssAnon"
printf '%7d  %7d kB\n' 0 "$(anon_kb)"
play 0
first=$(anon_kb)
printf '%7d  %7d kB\n' 1 "$first"
for ((i = 2; i <= clients; i++)); do
  play "$i"
  ((i % step == 0 || i == clients)) && printf '%7d  %7d kB\n' "$i" "$(anon_kb)"
done
kill -0 "$daemon" 2>/dev/null || { echo "client_memory: sonavexd ended"; cat "$work/sonavexd.log"; exit 1; }
last=$(anon_kb)
awk -v d=$((last - first)) -v n=$((clients > 1 ? clients - 1 : 1)) \
  'BEGIN { printf "growth after the first client: %d kB over %d clients, %.2f kB per client\n", d, n, d / n }'
if ((last - first <= 4 * (clients - 1))); then
  echo "VERDICT: PASS"
else
  echo "VERDICT: FAIL (sonavexd grows with every client)"
  exit 1
fi
