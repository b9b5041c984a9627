#!/usr/bin/env bash
# Whether the headsets' volumes hold across the disruptions sonavexd rides out: on a private
# PipeWire with two stand-in headsets (noise playing into both virtual sinks), each round
# gives both headsets a new volume, makes the first's sink anew in a random speaker
# configuration, then either unplugs and plugs the second headset ("replug") or restarts
# the audio servers less than a second after a last volume change ("restart"). Both
# volumes, as the mixers show them, must read the same afterwards.
#   bench/volume_hold.sh [ROUNDS] [replug|restart|both] [BUILD_DIR]
# Each round prints one line; the last line is the verdict. The session's logs (the session
# manager's with its restore messages: WIREPLUMBER_DEBUG=3) are kept when a volume moved.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
rounds=${1:-10}
kind=${2:-both}
build=$(realpath "${3:-build/default}")
case $kind in replug | restart | both) ;; *) echo "volume_hold: replug, restart or both"; exit 2 ;; esac
for program in driver/linux/sonavexd tools/quillonctl tools/quillon-gen; do
  [ -x "$build/$program" ] || { echo "volume_hold: $build/$program is not built"; exit 1; }
done
# shellcheck source=bench/bench_session.sh
source bench/bench_session.sh
bench_need volume_hold pw-play pactl
bench_pipewire_start volume_hold
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-volume-hold.XXXXXX")
export XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
ctl=$build/tools/quillonctl
first=$QUILLON_HEADSET_SINK second=${QUILLON_HEADSET_SINK}_2
sockets=$XDG_RUNTIME_DIR/quillon
daemon="" pids=() moved=0
finish() {
  local p
  for p in "${pids[@]}" $daemon; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}" $daemon; do wait "$p" 2>/dev/null; done
  if ((moved > 0)); then
    cp -r "$QUILLON_PW_DIR/log" "$work/pipewire-logs" 2>/dev/null
    echo "volume_hold: logs kept in $work"
  fi
  quillon_pipewire_stop
  ((moved > 0)) || rm -rf "$work"
}
trap finish EXIT

second_module=
plug_second() {
  second_module=$(pactl load-module module-null-sink sink_name="$second" \
    sink_properties=device.description=Test-Headset-2 channels=2 \
    channel_map=front-left,front-right rate=48000)
}
served() { "$ctl" -d "$sockets/$1" get speakers >/dev/null 2>&1; }
both_served() { served "$first" && served "$second"; }
volume() { "$ctl" -d "$sockets/$1" get volume 2>/dev/null || echo none; }
set_volume() { "$ctl" -d "$sockets/$1" set volume "$2" >/dev/null; }
random_volume() {  # a volume from 10 to 99 other than $1
  local v
  until v=$((10 + RANDOM % 90)) && [ "$v" != "${1:-}" ]; do :; done
  echo "$v"
}

plug_second
"$build/driver/linux/sonavexd" --device "$first" --device "$second" 2>>"$work/sonavexd.log" &
daemon=$!
wait_for 20 both_served || { echo "volume_hold: the headsets are not served"; exit 1; }
"$build/tools/quillon-gen" --layout 7.1 --seconds 30 --kind noise --level -30 "$work/7.1.wav" >/dev/null
for sink in "$first" "$second"; do
  (while :; do pw-play --target "quillon_sonavex.$sink" "$work/7.1.wav" >/dev/null 2>&1; sleep 0.5; done) &
  pids+=($!)
done
sleep 2

for round in $(seq "$rounds"); do
  disruption=$kind
  [ "$kind" = both ] && disruption=$( ((round % 2)) && echo replug || echo restart)
  "$ctl" -d "$sockets/$first" set speakers "$(printf '%s\n' 0x3 0x3F 0x60F 0xFF 0x63F | shuf -n 1)" >/dev/null
  sleep 1
  set_volume "$first" "$(random_volume)"
  set_volume "$second" "$(random_volume)"
  if [ "$disruption" = restart ]; then
    # The session manager writes what it keeps a second after the last change: a server
    # restart sooner than that finds its older copy.
    sleep 2
    set_volume "$first" "$(random_volume "$(volume "$first")")"
  fi
  sleep 0.3
  before="$(volume "$first") $(volume "$second")"
  if [ "$disruption" = replug ]; then
    pactl unload-module "$second_module"
    sleep 3
    plug_second
  else
    quillon_pipewire_stop_servers
    quillon_pipewire_start_servers 2>/dev/null
    pactl list short sinks | awk '{print $2}' | grep -qx "$second" || plug_second
  fi
  wait_for 20 both_served || echo "volume_hold: round $round: the headsets are not served again"
  sleep 2
  after="$(volume "$first") $(volume "$second")"
  verdict=held
  [ "$before" = "$after" ] || { verdict=MOVED; moved=$((moved + 1)); }
  printf 'round %2d %-7s volumes (first second) before %-6s after %-6s %s\n' \
    "$round" "$disruption" "$before" "$after" "$verdict"
done
if ((moved == 0)); then
  echo "VERDICT: PASS ($rounds rounds, every volume held)"
else
  echo "VERDICT: FAIL ($moved of $rounds rounds moved a volume)"
  exit 1
fi
