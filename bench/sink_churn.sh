#!/usr/bin/env bash
# What sonavexd keeps from sinks it has made and destroyed: on a private PipeWire with two
# stand-in headsets, 7.1 noise plays into both virtual sinks while the speaker
# configuration of each goes round 0x3, 0x3F, 0x60F, 0xFF, 0x63F, ROUNDS times; every
# change makes the headset's sink anew under playback. The daemon's anonymous memory
# (RssAnon) and descriptors are read after the first round (the baseline: every layout has
# been made once) and after the last, each time once nothing plays any more and the sinks
# have gone idle, so that links alive at that moment count for nothing.
#   bench/sink_churn.sh [BUILD_DIR] [ROUNDS] [SONAVEXD]
# SONAVEXD (default BUILD_DIR's) lets two builds of the daemon be compared. The last line is
# the verdict: anonymous memory may grow by at most 2 MB after the baseline (what the
# allocator keeps for reuse), descriptors not at all.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
rounds=${2:-8}
if ! [[ $rounds =~ ^[0-9]+$ ]] || ((rounds < 2)); then
  echo "sink_churn: ROUNDS must be 2 or more (the first round is the baseline), not '$rounds'" >&2
  exit 2
fi
sonavexd=$(realpath "${3:-$build/driver/linux/sonavexd}")
ctl=$build/tools/quillonctl
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need sink_churn pw-play pactl
bench_pipewire_start sink_churn
work=$(mktemp -d)
daemon= players=()
stop_players() {
  local p
  for p in "${players[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${players[@]}"; do wait "$p" 2>/dev/null; done
  players=()
}
trap 'stop_players; [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon"
  quillon_pipewire_stop; rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
first=$QUILLON_HEADSET_SINK second=${QUILLON_HEADSET_SINK}_2
sockets=$XDG_RUNTIME_DIR/quillon
pactl load-module module-null-sink sink_name="$second" \
  sink_properties=device.description=Test-Headset-2 channels=2 \
  channel_map=front-left,front-right rate=48000 >/dev/null
"$build/tools/quillon-gen" --layout 7.1 --seconds 4 --kind noise --level -30 "$work/clip.wav" \
  >/dev/null
"$sonavexd" --device "$first" --device "$second" 2>>"$work/sonavexd.log" &
daemon=$!
wait_for 10 test -S "$sockets/$first" -a -S "$sockets/$second" ||
  { echo "sink_churn: the headsets were not served"; cat "$work/sonavexd.log"; exit 1; }

start_players() {
  local sink
  for sink in "$first" "$second"; do
    (while :; do pw-play --target "quillon_sonavex.$sink" "$work/clip.wav" >/dev/null 2>&1; done) &
    players+=($!)
  done
}

# "anon fds" of the daemon once nothing plays and the sinks have had time to go idle.
quiet_sample() {
  stop_players
  sleep 8
  echo "$(awk '/^RssAnon/ { print $2 }' "/proc/$daemon/status") $(ls "/proc/$daemon/fd" | wc -l)"
}

round() {
  local config sink
  for config in 0x3 0x3F 0x60F 0xFF 0x63F; do
    for sink in "$first" "$second"; do "$ctl" -d "$sockets/$sink" set speakers "$config" >/dev/null; done
    sleep 1.5
  done
}

start_players
round
read -r anon0 fds0 < <(quiet_sample)
printf 'after round %2d: RssAnon %6d kB, %3d descriptors (baseline)\n' 1 "$anon0" "$fds0"
for ((r = 2; r <= rounds; r++)); do
  start_players
  round
  if ((r == rounds)); then
    read -r anon fds < <(quiet_sample)
  else
    anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$daemon/status") fds=$(ls "/proc/$daemon/fd" | wc -l)
  fi
  printf 'after round %2d: RssAnon %6d kB, %3d descriptors%s\n' "$r" "$anon" "$fds" \
    "$( ((r == rounds)) && echo ' (idle)' || echo ' (playing)')"
done
kill -0 "$daemon" 2>/dev/null || { echo "VERDICT: FAIL (sonavexd ended)"; exit 1; }
growth=$((anon - anon0)) extra=$((fds - fds0))
rebuilds=$(((rounds - 1) * 10))
summary="$rebuilds sink rebuilds under playback after the baseline: RssAnon ${growth} kB, descriptors ${extra}"
if ((growth <= 2048 && extra <= 0)); then
  echo "VERDICT: PASS ($summary)"
else
  echo "VERDICT: FAIL ($summary)"
  exit 1
fi
